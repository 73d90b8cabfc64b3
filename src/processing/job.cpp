/*
 * Runs processing jobs, one in the slot at a time, from start to hand-over. start_processing_job
 * submits the work to the runner and fills the slot; processing_thread_main then does a full run
 * (transcription, speakers, minutes) or a rebuild of the minutes alone. Afterwards it settles the
 * outcome, empties the slot and starts the next queued meeting under the slot's lock, sends the
 * notices, and marks the job ended last. Moves the store refuses go to unwritten_moves, and
 * take_up_queue later retries a queue left standing. Once the runner is stopping, the settling and
 * the hand-over are skipped.
 */
#include "processing/job.h"

#include <cerrno>
#include <exception>
#include <string>
#include <system_error>
#include <type_traits>
#include <utility>

#include <fmt/format.h>

#include "base/log.h"
#include "processing/stages.h"
#include "recording_files/recording_files.h"
#include "store/meetings.h"
#include "store/status_transitions.h"
#include "store/transcript_lines.h"

namespace sorvenda::processing {

namespace {

constexpr base::Logger kLog{"processing"};

// A notification put together while the slot's lock may be held, to be sent after its release.
struct Notice {
    std::string title;
    std::string body;
};

// Marks a processing meeting failed; the failure notice, if any, goes into `notices`.
void mark_stage_failure(const ProcessingContext& context, std::int64_t meeting_id,
                        ProcessingStage stage, std::string_view reason,
                        std::vector<Notice>& notices);

void send_notice(const ProcessingContext& context, std::string_view title, std::string_view body) {
    if (context.ports.notifier)
        context.ports.notifier->notify(title, body);
}

// The meeting a notice names; none (the failure logged) when it cannot be read or is gone.
std::optional<store::MeetingRecord> meeting_for_notice(const ProcessingContext& context,
                                                       std::int64_t meeting_id) {
    auto meeting = store::read_meeting(context.store, meeting_id);
    if (!meeting) {
        kLog.warning("通知の会議を読めません（会議 {}）: {}", meeting_id,
                     meeting.error().message());
        return std::nullopt;
    }
    return std::move(*meeting);
}

void notify_completion(const ProcessingContext& context, std::int64_t meeting_id,
                       bool minutes_made) {
    const auto meeting = meeting_for_notice(context, meeting_id);
    if (!meeting)
        return;
    send_notice(context, "整形処理完了",
                fmt::format("「{}」の{}を読めます。", meeting->title,
                            minutes_made ? "議事録と文字起こし" : "文字起こし"));
}

void auto_save_after_job(const ProcessingContext& context, std::int64_t meeting_id) {
    // Read back from the store rather than passed in, so the full run and the rebuild can share
    // this step. A failed read only costs the automatic save; the job's outcome stands.
    auto lines = store::read_transcript_lines(context.store, meeting_id);
    if (!lines) {
        kLog.warning("自動保存の文字起こしを読めません（会議 {}）: {}", meeting_id,
                     lines.error().message());
        return;
    }
    if (context.auto_save && context.ports.clock)
        context.auto_save(context.store, *context.ports.clock, meeting_id, *lines);
}

// The early returns and guarded_work build this from an outcome alone, which leaves minutes_made
// false.
struct FullRun {
    JobOutcome outcome;
    bool minutes_made = false;
};

FullRun run_full_work(const ProcessingContext& context, ProcessingJob& job,
                      const std::filesystem::path& meeting_folder) {
    const StageContext stages{.store = context.store, .ports = context.ports};
    // A value here ends the whole run with that outcome; an empty answer lets it go on.
    if (auto ended = run_transcription_stage(stages, job, meeting_folder))
        return {*ended};
    {
        // Raised to the full value before the stage changes, so a poll that sees the next stage
        // also finds this one complete.
        std::scoped_lock lock(job.mutex);
        raise_progress(job.state.transcription_progress, 1.0f);
    }
    {
        std::scoped_lock lock(job.mutex);
        job.state.stage = ProcessingStage::SpeakerAttribution;
    }
    // Checked before the speaker stage and again before the lines are built, so a pause that began
    // during one stage holds back the next. A cancel breaks the wait and ends the run.
    if (wait_while_paused(job) == WaitResult::Cancelled)
        return {JobOutcome::cancelled()};
    auto spans = run_speaker_stage(stages, job, meeting_folder);
    if (!spans)
        return {spans.error()};
    if (wait_while_paused(job) == WaitResult::Cancelled)
        return {JobOutcome::cancelled()};

    auto lines = build_transcript_lines(context.store, job.meeting_id, meeting_folder, *spans);
    if (!lines) {
        return {JobOutcome::failed(
            ProcessingStage::SpeakerAttribution,
            failure_text("保存した文字起こしを話し手ごとに並べられません", lines.error()))};
    }
    if (!*lines) {
        return {JobOutcome::failed(ProcessingStage::SpeakerAttribution,
                                   "保存した文字起こしが見つかりません")};
    }
    auto built = run_minutes_stage(stages, job, **lines);
    if (!built)
        return {built.error()};
    // Held through the completion, because cancel_meeting_processing takes this mutex too: a
    // cancel is either noted before the meeting is completed or finds the job's completed mark
    // afterwards.
    std::scoped_lock lock(job.mutex);
    return {complete_meeting(job, lock, context.store, **lines, *built, context.ports),
            built->has_value()};
}

// Settles how a full run ended. Done needs no move of the meeting here, since complete_meeting has
// already run; a cancel or a failure still has to be written. A cancel sends no notice.
void end_full_job(const ProcessingContext& context, const ProcessingJob& job, const FullRun& run) {
    switch (run.outcome.kind) {
        case JobOutcome::Kind::Cancelled:
            if (auto r = store::cancel_processing_rows(context.store, job.meeting_id); !r) {
                kLog.error("整形処理を取り消した会議を元の状態に戻せません（会議 {}）: {}",
                           job.meeting_id, r.error().message());
                // Kept until the store takes it: meanwhile the meeting reads as taken back.
                context.unwritten_moves->keep_cancel(context.store, job.meeting_id);
            }
            break;
        case JobOutcome::Kind::Done:
            notify_completion(context, job.meeting_id, run.minutes_made);
            auto_save_after_job(context, job.meeting_id);
            break;
        case JobOutcome::Kind::Failed:
            record_stage_failure(context, job.meeting_id, run.outcome.failure.stage,
                                 run.outcome.failure.reason);
            break;
    }
}

// Works from the stored transcript lines, so neither the recording nor the earlier stages are
// needed. A failure is returned as an outcome and leaves the meeting's status alone.
JobOutcome run_rebuild_work(const ProcessingContext& context, ProcessingJob& job,
                            const minutes::MinutesSpec& spec) {
    auto lines = store::read_transcript_lines(context.store, job.meeting_id);
    if (!lines)
        return JobOutcome::failed(ProcessingStage::Minutes,
                                  failure_text("文字起こしを読めません", lines.error()));
    if (lines->empty())
        return JobOutcome::failed(ProcessingStage::Minutes,
                                  "文字起こしが空なので、議事録を作れません");
    auto built = make_minutes(context.store, context.ports, job, *lines, spec);
    if (!built)
        return built.error();
    auto saved = store::save_rebuilt_minutes(context.store, job.meeting_id, *built);
    if (!saved)
        return JobOutcome::failed(ProcessingStage::Minutes,
                                  failure_text("議事録を保存できません", saved.error()));
    // The save can succeed as a call and still answer false, in which case the new minutes were
    // not stored; that counts as a failure too.
    if (!*saved)
        return JobOutcome::failed(ProcessingStage::Minutes,
                                  "会議の整形処理が終わっていないので、議事録を保存しませんでした");
    return JobOutcome::done();
}

void end_rebuild(const ProcessingContext& context, const ProcessingJob& job,
                 const JobOutcome& outcome) {
    if (context.rebuild_failure) {
        // Holds the result of the latest rebuild only: a failure replaces what was there, and a
        // finished or cancelled rebuild clears it.
        context.rebuild_failure->with([&](std::optional<ports::RebuildFailure>& failure) {
            if (outcome.kind == JobOutcome::Kind::Failed) {
                // A missing data folder takes precedence over whatever reason the stage reported,
                // as in mark_stage_failure.
                const auto gone = gone_data_folder(context.data_dir, context.data_dir_named);
                failure = ports::RebuildFailure{
                    job.meeting_id, gone ? data_folder_gone_text(*gone) : outcome.failure.reason};
            } else {
                failure.reset();
            }
        });
    }
    if (outcome.kind == JobOutcome::Kind::Done)
        auto_save_after_job(context, job.meeting_id);
}

std::string unexpected_failure_text(std::string_view cause) {
    return base::with_text_detail("整形処理の途中で思いがけないことが起きて、止まりました", cause);
}

ProcessingStage current_stage(ProcessingJob& job) {
    std::scoped_lock lock(job.mutex);
    return job.state.stage;
}

// The work of the job's kind; anything thrown becomes a failure of the stage it was in.
template <class Work>
auto guarded_work(ProcessingJob& job, Work&& work) -> decltype(work()) {
    using Result = decltype(work());
    // Wraps the failure in the type the work returns: a plain JobOutcome for a rebuild, a FullRun
    // for a full job.
    auto failed = [&](std::string_view cause) {
        // The stage is read after the exception has unwound the work, so any lock the work held on
        // job.mutex is released and current_stage can take it without deadlock.
        JobOutcome outcome = JobOutcome::failed(current_stage(job), unexpected_failure_text(cause));
        if constexpr (std::is_same_v<Result, JobOutcome>)
            return outcome;
        else
            return Result{outcome};
    };
    try {
        return work();
    } catch (const std::exception& e) {
        return failed(e.what());
    } catch (...) {
        return failed("不明な例外");
    }
}

// The move to failed has three results. Written: a notice follows. Refused by the store: the
// failure is kept, and a notice follows only if the stored meeting is still processing. Answered
// false: nothing was moved, so nothing is kept or announced. Notices are only collected here,
// because start_next_queued calls this with the slot's lock held.
void mark_stage_failure(const ProcessingContext& context, std::int64_t meeting_id,
                        ProcessingStage stage, std::string_view met, std::vector<Notice>& notices) {
    // Whatever the stage met then (a file replaced, a recording unreadable), the folder's removal
    // is what happened, and nothing is left to retry from.
    const auto gone = gone_data_folder(context.data_dir, context.data_dir_named);
    const std::string reason = gone ? data_folder_gone_text(*gone) : std::string(met);
    auto marked = store::mark_failed(context.store, meeting_id, stage, reason);
    if (!marked) {
        kLog.error("整形処理が止まった会議を失敗にできません（会議 {}）: {}", meeting_id,
                   marked.error().message());
        // Kept until the store takes it: meanwhile the meeting reads failed, with this reason.
        context.unwritten_moves->keep(meeting_id,
                                      store::UnwrittenMoves::Failure{stage, std::string(reason)});
    } else if (!*marked) {
        return;
    }
    // Reads the stored row without the kept moves, so after a refused move the status below is the
    // real one and not the failure just kept.
    const auto meeting = meeting_for_notice(context, meeting_id);
    if (!meeting)
        return;
    if (!marked && meeting->status != store::MeetingStatus::Processing)
        return;  // it had moved on: the kept failure changes nothing
    if (gone) {
        notices.push_back(
            {"整形処理の失敗", fmt::format("{}：データフォルダがなくなったので、{}で止まりました。",
                                           meeting->title, stage_display_name(stage))});
        return;
    }
    notices.push_back(
        {"整形処理の失敗", fmt::format("{}：{}で止まりました。開くと続きから再試行できます。",
                                       meeting->title, stage_display_name(stage))});
}

// Starts the first queued meeting that can start into the empty slot; one that cannot is failed
// and the next is tried. A read or move the store refuses leaves the queue as it is, for a later
// try; `report_refusal` logs it.
void start_next_queued(const ProcessingContext& context, std::optional<ports::RunningJob>& slot,
                       std::vector<Notice>& notices, bool report_refusal) {
    // The loop goes round again only after the meeting has been moved from Queued to Processing
    // and then failed, so the same meeting is not picked twice. It ends with a started job, an
    // empty queue, or a move that was refused or not made.
    for (;;) {
        auto next = store::read_next_queued(context.store);
        if (!next) {
            if (report_refusal)
                kLog.warning("整形処理の順番待ちを読めません: {}", next.error().message());
            // Leaves a mark for take_up_queue; with no job running, no hand-over would come along
            // to try the queue again.
            context.unwritten_moves->keep_stranded_queue();
            return;
        }
        if (!*next)
            return;
        const std::int64_t meeting_id = **next;
        // The reached stage is read before the move to processing clears the minutes mark.
        auto reached = store::read_reached_stage(context.store, meeting_id);
        auto marked =
            store::mark_processing(context.store, meeting_id, store::MeetingStatus::Queued);
        if (!marked) {
            if (report_refusal)
                kLog.error("順番待ちの会議の整形処理を始められません（会議 {}）: {}", meeting_id,
                           marked.error().message());
            context.unwritten_moves->keep_stranded_queue();
            return;
        }
        if (!*marked)
            return;
        // Used only to name the stage if the start fails. An unreadable or absent reached stage
        // counts as the first one, Transcription.
        const ProcessingStage stage = reached ? *reached : ProcessingStage::Transcription;
        auto meeting = store::read_meeting(context.store, meeting_id);
        if (!meeting) {
            mark_stage_failure(
                context, meeting_id, stage,
                base::with_text_detail("会議を読めません", meeting.error().message()), notices);
            continue;
        }
        if (!*meeting) {
            mark_stage_failure(context, meeting_id, stage, "会議が見つかりません", notices);
            continue;
        }
        // Fills the slot on success, still under the lock the caller holds.
        auto started = start_processing_job(context, slot, meeting_id, (*meeting)->duration_seconds,
                                            JobKind::full());
        if (started)
            return;
        mark_stage_failure(context, meeting_id, stage,
                           base::with_io_detail("整形処理を始められません", started.error()),
                           notices);
    }
}

// Failure notices are collected and sent once the slot's lock is released, so that nothing the
// status poll waits for is held across a notification.
void hand_over_to_next(const ProcessingContext& context, const ProcessingJob& job,
                       std::vector<Notice>& notices) {
    // One lock covers both the emptying and the next start, so a command cannot find the slot free
    // between two jobs and put its own meeting ahead of the queue.
    auto slot = context.processing_slot->lock();
    // A job may empty the slot only while it is the one in it; otherwise it would drop another job
    // that is still running.
    if (!*slot || slot->value().job.get() != &job)
        return;
    slot->reset();
    start_next_queued(context, *slot, notices, true);
}

}  // namespace

// The caller must hold the slot's lock. The slot is written only after the runner has accepted the
// work, so on an error it stays as it was and the caller has to settle the meeting.
std::expected<void, base::IoError> start_processing_job(const ProcessingContext& context,
                                                        std::optional<ports::RunningJob>& slot,
                                                        std::int64_t meeting_id,
                                                        std::int64_t audio_seconds, JobKind kind) {
    auto job = std::make_shared<ProcessingJob>();
    job->started_at = context.ports.clock ? context.ports.clock->now() : 0;
    job->meeting_id = meeting_id;
    job->audio_seconds = audio_seconds;
    job->pause_poll = context.pause_poll;
    if (kind.is_full()) {
        auto people = store::read_voice_people(context.store, meeting_id);
        // Only a stored count of exactly 1 means that no speakers are expected. A count of 2, no
        // count at all and a failed read all leave this true.
        job->speakers_expected = !(people && *people && **people == 1);
        job->minutes_expected = true;
    } else {
        std::scoped_lock lock(job->mutex);
        job->state.stage = ProcessingStage::Minutes;
        job->minutes_expected = true;
        job->speakers_expected = false;
    }
    job->kind = std::move(kind);
    job->pause_source = context.pause_source;
    job->clock = context.ports.clock;

    const std::filesystem::path folder =
        recording_files::meeting_folder(context.data_dir, meeting_id);
    // Done before every start and again after a settled full run, so a job does not meet the
    // leftovers of an earlier one.
    remove_work_folder_below(folder);

    if (!context.runner)
        return std::unexpected(base::IoError::from_errno(ECANCELED));
    // The closure copies the context and the shared pointer, so the job stays alive for its thread
    // even after the slot has been emptied.
    auto submitted = context.runner->submit(
        [context, folder, job] { processing_thread_main(context, job, folder); });
    if (!submitted)
        return std::unexpected(submitted.error());
    // Filling the slot after the submit loses nothing even if the job ends at once: its hand-over
    // needs the slot's lock, which is held until this function has returned.
    slot = ports::RunningJob{meeting_id, std::move(job)};
    return {};
}

void processing_thread_main(const ProcessingContext& context,
                            const std::shared_ptr<ProcessingJob>& job,
                            const std::filesystem::path& meeting_folder) {
    ProcessingJob& j = *job;
    // Asked anew before each step, since a stop can arrive while the work is running. From then on
    // the meeting is left as stored, for the next start-up to settle.
    const auto ending = [&] { return context.runner && context.runner->stopping(); };
    try {
        if (j.kind.is_full() && !ending()) {
            FullRun run =
                guarded_work(j, [&] { return run_full_work(context, j, meeting_folder); });
            // stop_processing ends the work by means of a cancel request. Without this check, a
            // run cut short by the end of the program would be stored as if the user had cancelled
            // it.
            if (!ending()) {
                end_full_job(context, j, run);
                remove_work_folder_below(meeting_folder);
            }
        } else if (!ending()) {
            JobOutcome outcome =
                guarded_work(j, [&] { return run_rebuild_work(context, j, *j.kind.rebuild); });
            if (!ending())
                end_rebuild(context, j, outcome);
        }
    } catch (const std::exception& e) {
        kLog.error("整形処理の後始末ができません（会議 {}）: {}", j.meeting_id, e.what());
    } catch (...) {
        kLog.error("整形処理の後始末ができません（会議 {}）: 不明な例外", j.meeting_id);
    }
    std::vector<Notice> notices;
    // A try block of its own, so that an exception while settling this job does not prevent the
    // hand-over; the slot would otherwise stay occupied and block the queue.
    try {
        if (!ending())
            hand_over_to_next(context, j, notices);
    } catch (const std::exception& e) {
        kLog.error("整形処理の順番待ちを読めません: {}", e.what());
    } catch (...) {
        kLog.error("整形処理の順番待ちを読めません: 不明な例外");
    }
    for (const Notice& notice : notices)
        send_notice(context, notice.title, notice.body);
    {
        // Comes last, after the settling and the hand-over, so that a cancel waiting for the end
        // reads the meeting in its settled state. The flag changes under the mutex so that a
        // waiter checking it under the same mutex cannot miss the notification.
        std::scoped_lock lock(j.mutex);
        j.state.ended = true;
    }
    j.ended_changed.notify_all();
}

void stop_processing(const ProcessingContext& context) {
    if (!context.runner)
        return;
    // Must come before the cancel request: the job has to find stopping() true when the request
    // ends its work, or it would settle as cancelled and start the next queued meeting.
    context.runner->begin_stop();
    {
        // Released before runner->stop() below, because a job already in hand_over_to_next needs
        // this lock to finish.
        auto slot = context.processing_slot->lock();
        if (*slot && slot->value().job) {
            ProcessingJob& job = *slot->value().job;
            std::scoped_lock lock(job.mutex);
            mark_cancel_requested(job);
        }
    }
    context.runner->stop();
}

void take_up_queue(const ProcessingContext& context) {
    if (context.runner && context.runner->stopping())
        return;  // the end of the program: the queue is left for the next start-up to settle
    // Only a queue the store refused to hand over waits here; a running job hands its own over.
    if (!context.unwritten_moves->take_stranded_queue())
        return;
    std::vector<Notice> notices;
    {
        auto slot = context.processing_slot->lock();
        // With a job in the slot nothing is lost by leaving, since that job tries the queue when
        // it ends. If the store refuses again below, start_next_queued marks the queue as stranded
        // once more and a later call retries.
        if (*slot)
            return;
        // The refusal was logged when the hand-over met it; a retry each second stays quiet.
        start_next_queued(context, *slot, notices, false);
    }
    for (const Notice& notice : notices)
        send_notice(context, notice.title, notice.body);
}

// Sends the notices itself, so it is meant for callers that do not hold the slot's lock; under the
// lock, mark_stage_failure collects them instead.
void record_stage_failure(const ProcessingContext& context, std::int64_t meeting_id,
                          ProcessingStage stage, std::string_view reason) {
    std::vector<Notice> notices;
    mark_stage_failure(context, meeting_id, stage, reason, notices);
    for (const Notice& notice : notices)
        send_notice(context, notice.title, notice.body);
}

void fail_queued_meeting(const ProcessingContext& context, std::int64_t meeting_id,
                         std::string_view reason) {
    // The failure is placed at the stage the meeting had reached; when that is unknown or
    // unreadable it counts as Transcription, so no earlier work is shown as done.
    auto reached = store::read_reached_stage(context.store, meeting_id);
    record_stage_failure(context, meeting_id, reached ? *reached : ProcessingStage::Transcription,
                         reason);
}

}  // namespace sorvenda::processing
