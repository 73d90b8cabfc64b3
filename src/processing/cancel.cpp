/*
 * Cancels a meeting's full processing, and builds and serializes the record of a failed one. A
 * cancel decides under the processing slot's lock whether the meeting is the running job or a
 * queued one. A running job is flagged and then waited for once the lock is released; a queued one
 * has its rows taken back by the store. Both ways end by reading the meeting again. A failure
 * record is worked out from the one stored stage, which settles the state of the other two.
 */
#include "processing/cancel.h"

#include <nlohmann/json.hpp>

#include "base/folder_fd.h"
#include "processing/stages.h"
#include "recording_files/recording_files.h"
#include "store/status_transitions.h"

namespace sorvenda::processing {

namespace {

using Kind = ProcessingCommandError::Kind;

// Position of a stage in the order the full work runs them, so that two stages can be compared as
// earlier or later.
int stage_index(ProcessingStage stage) {
    switch (stage) {
        case ProcessingStage::Transcription:
            return 0;
        case ProcessingStage::SpeakerAttribution:
            return 1;
        case ProcessingStage::Minutes:
            return 2;
    }
    return 0;
}

}  // namespace

std::expected<store::MeetingRecord, ProcessingCommandError> cancel_meeting_processing(
    const ProcessingContext& context, std::int64_t meeting_id) {
    std::shared_ptr<ProcessingJob> running;
    {
        // Held for the whole decision: the hand-over to the next queued meeting takes this lock
        // too, so the job found here cannot leave the slot in between.
        auto slot = context.processing_slot->lock();
        if (*slot && (*slot)->job && (*slot)->job->kind.is_full() &&
            (*slot)->job->meeting_id == meeting_id) {
            ProcessingJob& job = *(*slot)->job;
            {
                std::scoped_lock lock(job.mutex);
                // The full work holds this same mutex while it completes the meeting, so a cancel
                // comes either before the completion or after it, not halfway.
                if (job.state.completed)
                    return std::unexpected(ProcessingCommandError::of(Kind::JustFinished));
                // Only the first request waits for the job's end; a second answers at once.
                if (!job.state.cancelling)
                    running = (*slot)->job;
                job.state.cancelling = true;
                mark_cancel_requested(job);
            }
        } else {
            auto meeting = store::read_meeting(context.store, meeting_id);
            if (!meeting)
                return std::unexpected(ProcessingCommandError::store(meeting.error()));
            // A missing meeting gets NotActive here as well, and so does one whose minutes are
            // being rebuilt unless it is queued.
            if (!*meeting || (*meeting)->status != store::MeetingStatus::Queued)
                return std::unexpected(ProcessingCommandError::of(Kind::NotActive));
            if (auto cancelled = store::cancel_processing_rows(context.store, meeting_id);
                !cancelled)
                return std::unexpected(ProcessingCommandError::store(cancelled.error()));
        }
    }
    // Waited for outside the slot's lock: the ending job takes it to hand over the queue.
    if (running)
        wait_until_ended(*running);
    // Read through the kept moves: if the store refused the cancel at the job's end, the meeting
    // still reads as taken back.
    return read_meeting_for_command(context.store, *context.unwritten_moves, meeting_id);
}

std::expected<std::optional<ProcessingFailure>, store::StoreError> processing_failure_record(
    const store::MeetingStore& store, std::int64_t meeting_id, store::UnwrittenMoves* kept) {
    auto stored =
        kept ? kept->read_failure(store, meeting_id) : store::read_failure(store, meeting_id);
    if (!stored)
        return std::unexpected(stored.error());
    if (!*stored)
        return std::nullopt;
    // recording_kept stays at its default here; the look at the disk is meeting_recording_kept.
    ProcessingFailure failure{.meeting_id = meeting_id,
                              .stage = (*stored)->stage,
                              .reason = (*stored)->reason,
                              .transcript_saved = (*stored)->transcribed,
                              .stages = {}};
    // A failure in SpeakerAttribution (1) gives Transcription (0) as Done at 1.0,
    // SpeakerAttribution as Failed at 0.0 and Minutes (2) as Pending at 0.0.
    const int failed = stage_index(failure.stage);
    for (ProcessingStage stage : {ProcessingStage::Transcription,
                                  ProcessingStage::SpeakerAttribution, ProcessingStage::Minutes}) {
        const int index = stage_index(stage);
        if (index < failed)
            failure.stages.push_back({stage, StageState::Done, 1.0f});
        else if (index == failed)
            failure.stages.push_back({stage, StageState::Failed, 0.0f});
        else
            failure.stages.push_back({stage, StageState::Pending, 0.0f});
    }
    return failure;
}

bool meeting_recording_kept(const std::filesystem::path& data_dir,
                            const std::filesystem::path& named, std::int64_t meeting_id) {
    if (gone_data_folder(data_dir, named))
        return false;
    auto folder =
        recording_files::open_meeting_folder(recording_files::meeting_folder(data_dir, meeting_id));
    if (!folder)
        return false;
    const auto own = recording_files::voice_wav_file_name(recording_files::Voice::Own);
    // Looked up through the opened folder; a directory or other special entry under the voice's
    // file name does not count as a recording.
    return base::look_at_entry(folder->get(), own).kind == base::EntryKind::Regular;
}

nlohmann::ordered_json serialize_processing_failure(const ProcessingFailure& failure) {
    nlohmann::ordered_json out;
    out["meeting_id"] = failure.meeting_id;
    out["stage"] = store::processing_stage_text(failure.stage);
    out["reason"] = failure.reason;
    out["transcript_saved"] = failure.transcript_saved;
    out["recording_kept"] = failure.recording_kept;
    out["stages"] = nlohmann::ordered_json::array();
    for (const auto& stage : failure.stages)
        out["stages"].push_back(serialize_stage_progress(stage));
    return out;
}

}  // namespace sorvenda::processing
