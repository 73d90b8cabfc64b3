/*
 * Carries a meeting from its recordings to recognised segments, voice spans, transcript lines and
 * minutes, and then writes its completion. run_transcription_stage leaves its segments in the
 * store, where run_speaker_stage and build_transcript_lines read them back, so it has to go first;
 * spans, lines and built minutes are handed on by the caller. Segments and spans already in the
 * store are used again instead of being made anew. The job's state is shared with other threads,
 * and this code writes its stage, progress and completion with job.mutex held. A stage that cannot
 * go on returns the outcome that ends the run.
 */
#include "processing/stages.h"

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <limits>
#include <system_error>
#include <utility>

#include <fmt/format.h>

#include "base/folder_fd.h"
#include "base/unicode.h"
#include "meeting_core/meeting/meeting_title.h"
#include "meeting_core/minutes/content.h"
#include "meeting_core/transcript/assembly.h"
#include "processing/dictionary_seam.h"
#include "recording_files/recording_files.h"
#include "store/complete_meeting.h"
#include "store/kept_dictionary.h"
#include "store/meetings.h"
#include "store/stage_caches.h"
#include "store/status_transitions.h"

namespace sorvenda::processing {

namespace {

using ports::Voice;
using transcript::StageSegment;
using transcript::VoiceSpan;

// At least one whole 16-bit sample.
constexpr bool has_sample(std::uint64_t data_bytes) {
    // A single stray byte is half a sample and counts as empty, in step with the division by 2 in
    // transcription_shares and run_speaker_stage.
    return data_bytes >= 2;
}

// The length of a file in the meeting's folder, not followed when a link and a file that is not
// regular refused (EINVAL), never opened.
std::expected<std::uint64_t, base::IoError> file_length_at(int folder_fd, std::string_view name) {
    const base::Entry entry = base::look_at_entry(folder_fd, name);
    if (entry.kind == base::EntryKind::Missing)
        return std::unexpected(base::IoError::from_errno(ENOENT));
    if (entry.kind != base::EntryKind::Regular)
        return std::unexpected(base::IoError::from_errno(EINVAL));
    return entry.length;
}

JobOutcome transcription_failure(std::string reason) {
    return JobOutcome::failed(ProcessingStage::Transcription, std::move(reason));
}
JobOutcome speaker_failure(std::string reason) {
    return JobOutcome::failed(ProcessingStage::SpeakerAttribution, std::move(reason));
}

// Brings the progress to the end of a finished pass, even if the port's last report stopped short
// of it. The clamp is there because the shares are rounded floats whose sum can come out slightly
// above 1. Takes job.mutex, so it must not be called with that lock held.
void raise_transcription(ProcessingJob& job, float offset, float scale) {
    std::scoped_lock lock(job.mutex);
    raise_progress(job.state.transcription_progress, std::clamp(offset + scale, 0.0f, 1.0f));
}

constexpr std::string_view kFilesUnreadable = "録音のファイルを読めません";

// One voice's recording as the transcription stage reads it.
struct VoiceRecording {
    Voice voice;
    std::filesystem::path wav{};
    // Derived from the file's length on disk through wav_data_bytes, without opening the file; it
    // decides both whether the voice is recognised and how large its share of the progress is.
    std::uint64_t data_bytes = 0;
    std::vector<ports::TimingRecord> timing{};
};

// Both recordings' lengths, then both timing files, own before remote, from the meeting's folder
// open as `folder_fd`; the first that cannot be read fails the stage.
std::expected<std::array<VoiceRecording, 2>, JobOutcome> read_recordings(
    const std::filesystem::path& meeting_folder, int folder_fd) {
    std::array<VoiceRecording, 2> recordings{{{.voice = Voice::Own}, {.voice = Voice::Remote}}};
    for (auto& recording : recordings) {
        recording.wav = recording_files::voice_wav_path(meeting_folder, recording.voice);
        auto length =
            file_length_at(folder_fd, recording_files::voice_wav_file_name(recording.voice));
        if (!length)
            return std::unexpected(
                transcription_failure(failure_text(kFilesUnreadable, length.error())));
        recording.data_bytes = recording_files::wav_data_bytes(*length);
    }
    for (auto& recording : recordings) {
        auto timing = recording_files::read_timing_file_at(folder_fd, recording.voice);
        if (!timing)
            return std::unexpected(
                transcription_failure(failure_text(kFilesUnreadable, timing.error())));
        recording.timing = std::move(*timing);
    }
    return recordings;
}

// Made inside the meeting's folder open as `folder_fd`: a "work" entry that is no real folder is
// refused.
std::optional<JobOutcome> make_work_folder(int folder_fd) {
    // None is the good result here, the reverse of the functions around it that return an expected
    // value: the caller returns whatever it gets, if there is something.
    auto made = base::open_folder_at(folder_fd, "work", base::FolderOpen::CreateMissing);
    if (made)
        return std::nullopt;
    return transcription_failure(
        failure_text("整形処理の作業用のフォルダを作れません", made.error()));
}

// The echo-cleaned own voice in `work`, made within the first `share` of the progress.
std::expected<std::filesystem::path, JobOutcome> remove_echo(
    const StageContext& context, ProcessingJob& job, const VoiceRecording& own,
    const VoiceRecording& remote, const std::filesystem::path& work, float share) {
    // Written inside "work", so remove_work_folder_below takes it away together with the folder;
    // the recording itself is only an input.
    auto cleaned = work / "own_voice.clean.wav";
    TranscriptionReporter reporter(job, 0.0f, share);
    auto removed = context.ports.echo_remover->remove_echo(own.wav, remote.wav, own.timing,
                                                           remote.timing, cleaned, reporter);
    if (!removed)
        return std::unexpected(
            outcome_of_work_error(removed.error(), ProcessingStage::Transcription));
    return cleaned;
}

// What one voice's pass recognises, and its part of the transcription progress.
struct VoicePass {
    // For the own voice this can be the echo-cleaned file, while data_bytes and share are still
    // those of the original recording.
    std::filesystem::path wav;
    std::uint64_t data_bytes = 0;
    float share = 0;
};

// The pass's segments, its share filled from `offset` on; no segments, and no call of the port,
// for a voice without a sample.
std::expected<std::vector<StageSegment>, JobOutcome> recognise_voice(const StageContext& context,
                                                                     ProcessingJob& job,
                                                                     const VoicePass& pass,
                                                                     float offset) {
    // Leaving early loses no progress: fewer than two bytes make zero samples, so the share of
    // such a voice is 0 as well.
    if (!has_sample(pass.data_bytes))
        return std::vector<StageSegment>{};
    // Handed on by the name any process of the user's can open: the held folder's own name under
    // /proc serves this process and its children only.
    auto wav = base::outside_path(pass.wav);
    if (!wav)
        return std::unexpected(transcription_failure(failure_text(kFilesUnreadable, wav.error())));
    TranscriptionReporter reporter(job, offset, pass.share);
    auto segments = context.ports.transcriber->transcribe(*wav, reporter);
    if (!segments)
        return std::unexpected(
            outcome_of_work_error(segments.error(), ProcessingStage::Transcription));
    raise_transcription(job, offset, pass.share);
    return std::move(*segments);
}

std::optional<JobOutcome> save_segments(const StageContext& context, const ProcessingJob& job,
                                        const std::vector<StageSegment>& own,
                                        const std::vector<StageSegment>& remote) {
    auto saved = store::save_transcription_stage(context.store, job.meeting_id, own, remote);
    if (!saved)
        return transcription_failure(
            failure_text("文字起こしの結果を保存できません", saved.error()));
    // False is not a store error: the meeting's status had changed and nothing was kept. The run
    // has to end here, because the speaker stage would find no transcription, return no spans and
    // let an empty result pass for a finished one.
    if (!*saved) {
        return transcription_failure(
            "会議が整形処理中ではなくなっていたので、文字起こしを保存しませんでした");
    }
    return std::nullopt;
}

}  // namespace

// Works from the opened folder's descriptor rather than from a path, so the removal stays in the
// folder that was opened even if its path comes to mean something else meanwhile. If the folder
// cannot be opened, nothing is removed.
void remove_work_folder_below(const std::filesystem::path& meeting_folder) {
    if (auto folder = recording_files::open_meeting_folder(meeting_folder))
        (void)base::remove_tree_at(folder->get(), "work");
}

std::string failure_text(std::string_view sentence, const store::StoreError& error) {
    return store::store_failure_text(sentence, error, kDiskFullRetryText);
}

// A full disk replaces the whole sentence, since what the user has to do is then the same
// whichever step met it; other errors are added to the sentence as detail.
std::string failure_text(std::string_view sentence, const base::IoError& error) {
    if (base::is_disk_full_io(error))
        return std::string(kDiskFullRetryText);
    return base::with_io_detail(sentence, error);
}

// Tells three cases apart: the folder is there (none), it was moved (the path it had at the
// start), or it was removed (its last known path). An answer that leaves the matter open counts as
// there, so that a job does not blame a missing folder for some other failure.
std::optional<std::string> gone_data_folder(const std::filesystem::path& data_dir,
                                            const std::filesystem::path& started_at) {
    struct stat st {};
    if (::stat(data_dir.c_str(), &st) == 0) {
        // A folder that is held open can still be examined after its removal, so a successful stat
        // proves little by itself; a link count of zero shows that it has been removed.
        if (st.st_nlink > 0) {
            // There, unless it was moved away from where the user keeps it.
            auto now = base::outside_path(data_dir);
            // A move is reported only when both paths are known and differ. If the present path
            // cannot be found out, the folder counts as being in its place.
            if (!started_at.empty() && now && *now != started_at)
                return started_at.string();
            return std::nullopt;
        }
    } else if (errno != ENOENT) {
        // An error such as a denied permission does not show that the folder is gone; only ENOENT
        // goes on to the naming below.
        return std::nullopt;
    }
    // A held folder's name under /proc reads as its last path with " (deleted)" after it.
    std::error_code ec;
    // Works when data_dir is a link, as a held folder's name under /proc is. An ordinary path that
    // no longer exists cannot be read as one, and is then itself the name to give.
    std::string named = std::filesystem::read_symlink(data_dir, ec).string();
    if (ec)
        return data_dir.string();
    constexpr std::string_view kDeleted = " (deleted)";
    // "/home/u/data (deleted)" becomes "/home/u/data". One suffix at most is cut.
    if (named.ends_with(kDeleted))
        named.resize(named.size() - kDeleted.size());
    return named;
}

std::string data_folder_gone_text(std::string_view folder) {
    return fmt::format(
        "データフォルダ「{}」が整形処理の途中で削除されたか、ほかの場所へ移されたので、この会議の"
        "録音も文字起こしの結果も、もう読めません。ごみ箱やバックアップにあれば元の場所に戻してか"
        "ら、ソルベダを開き直してください。",
        folder);
}

// With 100 s of own voice and 98 s of remote voice, echo removal weighs 0.02 * 100 = 2 s and the
// total is 200 s, which gives shares of 0.01, 0.5 and 0.49. With no remote voice there is no echo
// to remove, and the own voice has the whole 1.0.
TranscriptionShares transcription_shares(std::uint64_t own_data_bytes,
                                         std::uint64_t remote_data_bytes) {
    constexpr auto kSampleRate = static_cast<double>(recording_files::kSampleRateHz);
    const double own_seconds = static_cast<double>(own_data_bytes / 2) / kSampleRate;
    const double remote_seconds = static_cast<double>(remote_data_bytes / 2) / kSampleRate;
    const bool echo_runs = has_sample(own_data_bytes) && has_sample(remote_data_bytes);
    const double echo_seconds = echo_runs ? 0.02 * own_seconds : 0.0;
    // Never zero, so that two empty voices divide to shares of 0 rather than NaN.
    const double total = std::max(own_seconds + echo_seconds + remote_seconds,
                                  std::numeric_limits<double>::epsilon());
    return {.echo_runs = echo_runs,
            .echo = static_cast<float>(echo_seconds / total),
            .own = static_cast<float>(own_seconds / total),
            .remote = static_cast<float>(remote_seconds / total)};
}

std::optional<JobOutcome> run_transcription_stage(const StageContext& context, ProcessingJob& job,
                                                  const std::filesystem::path& meeting_folder) {
    auto cached = store::read_transcription_stage(context.store, job.meeting_id);
    if (!cached)
        return transcription_failure(
            failure_text("保存した文字起こしを読めません", cached.error()));
    // Segments from an earlier run end the stage before the folder is even opened, so a repeated
    // job spends no time on echo removal or recognition.
    if (*cached)
        return std::nullopt;

    // Opened once, without following a link: a meeting folder that is one counts as missing.
    auto folder = recording_files::open_meeting_folder(meeting_folder);
    if (!folder)
        return transcription_failure(failure_text(kFilesUnreadable, folder.error()));
    // Lengths and timing are read before the work folder is made and before the long calls, so an
    // unreadable file fails the stage at once and not after the recognition.
    auto recordings = read_recordings(meeting_folder, folder->get());
    if (!recordings)
        return recordings.error();
    if (auto failed = make_work_folder(folder->get()))
        return failed;
    const auto work = meeting_folder / "work";
    const auto& [own, remote] = *recordings;
    const TranscriptionShares shares = transcription_shares(own.data_bytes, remote.data_bytes);

    // Pause and cancel are looked at here and again before each voice. Nothing has been saved by
    // then, so a cancelled run leaves no half transcription for a later run to take as complete.
    if (wait_while_paused(job) == WaitResult::Cancelled)
        return JobOutcome::cancelled();
    // Stays the raw recording when echo removal does not run, that is, when either voice is
    // without a sample.
    std::filesystem::path own_voice = own.wav;
    if (shares.echo_runs) {
        auto cleaned = remove_echo(context, job, own, remote, work, shares.echo);
        if (!cleaned)
            return cleaned.error();
        own_voice = std::move(*cleaned);
    }

    // Each voice's pass fills its share, from where the one before it ended.
    const std::array<VoicePass, 2> passes{
        {{own_voice, own.data_bytes, shares.own}, {remote.wav, remote.data_bytes, shares.remote}}};
    // Index 0 is the own voice and 1 the remote one, in the order of `passes`; save_segments below
    // relies on it.
    std::array<std::vector<StageSegment>, 2> segments;
    // With shares of 0.01, 0.5 and 0.49, the own pass fills 0.01 to 0.51 and the remote pass 0.51
    // to 1.0.
    float offset = shares.echo;
    for (std::size_t i = 0; i < passes.size(); ++i) {
        if (wait_while_paused(job) == WaitResult::Cancelled)
            return JobOutcome::cancelled();
        auto recognised = recognise_voice(context, job, passes[i], offset);
        if (!recognised)
            return recognised.error();
        segments[i] = std::move(*recognised);
        offset += passes[i].share;
    }
    // Both voices go to the store in one call after the last pass. If the second pass fails, the
    // first one's segments are dropped, and the next run recognises both again.
    return save_segments(context, job, segments[0], segments[1]);
}

std::expected<std::vector<VoiceSpan>, JobOutcome> run_speaker_stage(
    const StageContext& context, ProcessingJob& job, const std::filesystem::path& meeting_folder) {
    auto cached = store::read_voice_group_stage(context.store, job.meeting_id);
    if (!cached)
        return std::unexpected(
            speaker_failure(failure_text("保存した声の区間を読めません", cached.error())));
    if (*cached) {
        // Nothing will report progress for a cached result, so it is set to its end here.
        std::scoped_lock lock(job.mutex);
        raise_progress(job.state.speaker_progress, 1.0f);
        return std::move(**cached);
    }
    auto transcription = store::read_transcription_stage(context.store, job.meeting_id);
    if (!transcription) {
        return std::unexpected(
            speaker_failure(failure_text("保存した文字起こしを読めません", transcription.error())));
    }
    if (!*transcription)
        return std::vector<VoiceSpan>{};
    auto meeting = store::read_meeting(context.store, job.meeting_id);
    if (!meeting)
        return std::unexpected(speaker_failure(failure_text("会議を読めません", meeting.error())));
    // An imported file has a single voice, kept as the own one, and that is the one to group; in
    // other meetings only the remote voice is grouped. build_transcript_lines makes the same
    // choice by the same test, and the two must stay in step, or the spans would be matched
    // against the other voice's segments.
    const bool imported = *meeting && (*meeting)->form == store::MeetingForm::File;
    const Voice voice = imported ? Voice::Own : Voice::Remote;
    const auto& segments = imported ? (*transcription)->own : (*transcription)->remote;
    // Spans serve only to give segments a group, so without segments the grouper is not called and
    // the recording is not looked at.
    if (segments.empty())
        return std::vector<VoiceSpan>{};

    const auto wav = recording_files::voice_wav_path(meeting_folder, voice);
    auto folder = recording_files::open_meeting_folder(meeting_folder);
    // A folder that cannot be opened is turned into the same error type as an unreadable length,
    // so the one check below covers both.
    auto length = folder
                      ? file_length_at(folder->get(), recording_files::voice_wav_file_name(voice))
                      : std::unexpected(folder.error());
    if (!length)
        return std::unexpected(speaker_failure(failure_text(kFilesUnreadable, length.error())));
    if (recording_files::wav_data_bytes(*length) / 2 == 0)
        return std::vector<VoiceSpan>{};
    auto people = store::read_voice_people(context.store, job.meeting_id);
    if (!people)
        return std::unexpected(
            speaker_failure(failure_text("声で分ける人数を読めません", people.error())));
    // One person leaves nothing to tell apart. No spans are saved for this, so a later run with
    // another number is not answered from the cache. A missing number is passed to the grouper as
    // it is and means automatic.
    if (*people && **people == 1)
        return std::vector<VoiceSpan>{};

    // The grouper gets a path that other processes can open too, for the same reason as the
    // transcriber in recognise_voice.
    auto outside = base::outside_path(wav);
    if (!outside)
        return std::unexpected(speaker_failure(failure_text(kFilesUnreadable, outside.error())));
    SpeakerReporter reporter(job);
    auto spans = context.ports.voice_grouper->group_voices(*outside, *people, reporter);
    if (!spans)
        return std::unexpected(
            outcome_of_work_error(spans.error(), ProcessingStage::SpeakerAttribution));
    // Saved before the stage reports its end, so full progress is not shown for spans that could
    // not be kept.
    auto saved = store::save_voice_group_stage(context.store, job.meeting_id, *spans);
    if (!saved)
        return std::unexpected(
            speaker_failure(failure_text("声の区間を保存できません", saved.error())));
    reporter.report(1.0f);
    return std::move(*spans);
}

std::expected<std::optional<std::vector<transcript::TranscriptLine>>, store::StoreError>
build_transcript_lines(const store::MeetingStore& store, std::int64_t meeting_id,
                       const std::filesystem::path& meeting_folder,
                       const std::vector<VoiceSpan>& spans) {
    auto cached = store::read_transcription_stage(store, meeting_id);
    if (!cached)
        return std::unexpected(cached.error());
    // No cached transcription gives none, which is different from a cached one without segments:
    // that goes on to the assembly.
    if (!*cached)
        return std::nullopt;
    auto meeting = store::read_meeting(store, meeting_id);
    if (!meeting)
        return std::unexpected(meeting.error());
    const transcript::TranscriptionStage& stage = **cached;

    // An imported meeting returns before the timing files are read, so it does not need them.
    // groups[i] belongs to stage.own[i], so both must keep the same order and length.
    if (*meeting && (*meeting)->form == store::MeetingForm::File) {
        std::vector<std::optional<std::uint32_t>> groups;
        groups.reserve(stage.own.size());
        for (const auto& segment : stage.own)
            groups.push_back(transcript::group_of_line(segment, spans));
        return transcript::lines_from_one_voice(stage.own, groups);
    }

    auto own_timing = recording_files::read_timing_file(
        recording_files::timing_file_path(meeting_folder, Voice::Own));
    if (!own_timing)
        return std::unexpected(store::StoreError::files(own_timing.error()));
    auto remote_timing = recording_files::read_timing_file(
        recording_files::timing_file_path(meeting_folder, Voice::Remote));
    if (!remote_timing)
        return std::unexpected(store::StoreError::files(remote_timing.error()));

    // One entry for each remote segment, in the same order. The own voice gets no groups here,
    // because run_speaker_stage did not group it.
    std::vector<std::optional<std::uint32_t>> groups;
    groups.reserve(stage.remote.size());
    for (const auto& segment : stage.remote)
        groups.push_back(transcript::group_of_line(segment, spans));
    // Each recording has a timing file of its own, so each needs its own lookup from a position in
    // the recording to the capture clock. The two functions below hold the lookups by reference,
    // which therefore have to live until the lines are built.
    const recording_files::ClockLookup own_lookup(*own_timing);
    const recording_files::ClockLookup remote_lookup(*remote_timing);
    const transcript::CaptureClockAt own_clock = [&](std::uint64_t p) { return own_lookup.at(p); };
    const transcript::CaptureClockAt remote_clock = [&](std::uint64_t p) {
        return remote_lookup.at(p);
    };
    return transcript::lines_from_two_voices(stage.own, stage.remote, groups, own_clock,
                                             remote_clock);
}

std::expected<std::optional<store::BuiltMinutes>, JobOutcome> run_minutes_stage(
    const StageContext& context, ProcessingJob& job,
    const std::vector<transcript::TranscriptLine>& lines) {
    // Leaves before the meeting is marked as having reached this stage, so an empty transcript
    // neither changes the store nor calls the model.
    if (lines.empty())
        return std::optional<store::BuiltMinutes>{};
    // Recorded before the model is called, so that the mark is there even if making the minutes
    // then fails or is cancelled.
    if (auto marked = store::mark_minutes_reached(context.store, job.meeting_id); !marked) {
        return std::unexpected(
            JobOutcome::failed(ProcessingStage::Minutes,
                               failure_text("整形処理の段を記録できません", marked.error())));
    }
    auto built = make_minutes(context.store, context.ports, job, lines, minutes::MinutesSpec{});
    if (!built)
        return std::unexpected(built.error());
    return std::optional<store::BuiltMinutes>(std::move(*built));
}

std::expected<store::BuiltMinutes, JobOutcome> make_minutes(
    const store::MeetingStore& store, const ports::ServicePorts& ports, ProcessingJob& job,
    const std::vector<transcript::TranscriptLine>& lines, const minutes::MinutesSpec& spec) {
    {
        // Held only for this assignment. The pause wait and the model call can take long, and a
        // cancel request needs the same mutex.
        std::scoped_lock lock(job.mutex);
        job.state.stage = ProcessingStage::Minutes;
    }
    if (wait_while_paused(job) == WaitResult::Cancelled)
        return std::unexpected(JobOutcome::cancelled());
    // The matcher every reader of the store shares, built again only when the entries changed.
    auto matcher = store::kept_dictionary_matcher(store);
    if (!matcher) {
        return std::unexpected(JobOutcome::failed(
            ProcessingStage::Minutes, failure_text("辞書を読めません", matcher.error())));
    }
    std::vector<ports::SpeakerLine> speaker_lines = collect_corrected_lines(lines, **matcher);
    // A copy of the corrected texts, one for each speaker line and in the same order, that is
    // returned with the minutes made from them.
    std::vector<std::string> tidied;
    tidied.reserve(speaker_lines.size());
    for (const auto& line : speaker_lines)
        tidied.push_back(line.text);

    const std::int32_t utc_offset = ports.clock->utc_offset();
    // A title is asked for only while the meeting still has its default one, so a name the user
    // chose is not up for replacement. If the meeting cannot be read, the minutes are made without
    // asking; that is no reason to fail the stage.
    bool want_title = false;
    if (auto meeting = store::read_meeting(store, job.meeting_id); meeting && *meeting)
        want_title =
            meeting::is_default_title((*meeting)->title, (*meeting)->started_at, utc_offset);

    MinutesReporter reporter(job);
    auto content =
        ports.minutes_model->run_minutes_llm_job(speaker_lines, spec, want_title, reporter);
    if (!content)
        return std::unexpected(outcome_of_work_error(content.error(), ProcessingStage::Minutes));

    std::optional<std::string> title;
    // The title is moved out of the content, so that it is returned in one place only. Trimming
    // comes before the cut, so three leading spaces and 120 characters give the first 100 of those
    // characters. A proposal of nothing but spaces counts as no title.
    if (auto proposed = std::exchange(content->meeting_title, std::nullopt)) {
        const std::string_view cut = base::cut_to_chars(base::trim_unicode(*proposed), 100);
        if (!cut.empty())
            title = std::string(cut);
    }
    minutes::attach_chosen_format(*content, spec);
    {
        std::scoped_lock lock(job.mutex);
        raise_progress(job.state.minutes_progress, 1.0f);
    }
    // created_at is read here, after the model has finished, while utc_offset is the value read
    // before the call and used for the title test.
    return store::BuiltMinutes{.content = std::move(*content),
                               .tidied = std::move(tidied),
                               .title = std::move(title),
                               .created_at = ports.clock->now(),
                               .utc_offset = utc_offset,
                               .format = spec.detail};
}

JobOutcome complete_meeting(ProcessingJob& job, const std::scoped_lock<std::mutex>& /*held*/,
                            const store::MeetingStore& store,
                            const std::vector<transcript::TranscriptLine>& lines,
                            const std::optional<store::BuiltMinutes>& built,
                            const ports::ServicePorts& ports) {
    // Tested under the lock the caller holds: a cancel made before this point ends the run with
    // nothing written, and a later one has to wait until the completion is decided.
    if (job.cancel_requested.load())
        return JobOutcome::cancelled();
    const std::int64_t completed_at = ports.clock->now();
    // Lines and minutes go to the store in one call; an empty `built` completes the meeting with a
    // transcript alone.
    auto completed = store::complete_processing(store, job.meeting_id, lines, built, completed_at);
    if (!completed) {
        return JobOutcome::failed(
            ProcessingStage::SpeakerAttribution,
            failure_text("できあがった文字起こしを書き込めません", completed.error()));
    }
    if (!*completed) {
        return JobOutcome::failed(
            ProcessingStage::SpeakerAttribution,
            "会議が整形処理中ではなくなっていたので、文字起こしを保存しませんでした");
    }
    // Set only once the store has accepted the completion, and still under the caller's lock, so
    // whoever takes the mutex next sees either an unfinished job or one whose result is stored.
    job.state.completed = true;
    return JobOutcome::done();
}

}  // namespace sorvenda::processing
