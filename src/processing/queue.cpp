/*
 * Moves a meeting towards processing: it starts a job when the processing slot is empty and
 * otherwise marks the meeting queued. The two request builders state which statuses may make the
 * move and which refusal the caller gets; the enqueue function applies them. Its checks, store
 * writes and job start run under one hold of the slot's lock, so no other holder of that lock can
 * fill the slot in between.
 */
#include "processing/queue.h"

#include <algorithm>

#include "base/errors.h"
#include "store/stage_caches.h"
#include "store/status_transitions.h"

namespace sorvenda::processing {

using Kind = ProcessingCommandError::Kind;

std::expected<store::MeetingRecord, ProcessingCommandError> enqueue_processing(
    const ProcessingContext& context, std::int64_t meeting_id, const EnqueueRequest& request) {
    // Only the answer is kept: the recording-slot lock is never held with the processing slot's.
    if (context.pause_source && context.pause_source())
        return std::unexpected(ProcessingCommandError::of(Kind::Recording));

    // Held until the function returns, as start_processing_job requires of its caller.
    auto slot = context.processing_slot->lock();
    // A move the store could not take yet goes first, so that this one starts from it.
    if (auto written = context.unwritten_moves->write(context.store, meeting_id); !written)
        return std::unexpected(ProcessingCommandError::store(std::move(written.error())));
    auto read = read_meeting_for_command(context.store, *context.unwritten_moves, meeting_id);
    if (!read)
        return std::unexpected(std::move(read.error()));
    store::MeetingRecord meeting = std::move(*read);
    if (std::find(request.allowed.begin(), request.allowed.end(), meeting.status) ==
        request.allowed.end()) {
        return std::unexpected(ProcessingCommandError::of(request.refusal));
    }
    // A meeting scheduled at 1000 is refused at 999 and accepted at 1000; one without a schedule
    // is never due.
    if (request.must_be_due && !(meeting.scheduled_at && *meeting.scheduled_at <= request.now))
        return std::unexpected(ProcessingCommandError::of(Kind::NotDue));
    if (!request.people.keep) {
        if (auto written =
                store::write_voice_people(context.store, meeting_id, request.people.people);
            !written) {
            return std::unexpected(ProcessingCommandError::store(written.error()));
        }
    }

    if (*slot) {
        auto queued = store::mark_queued(context.store, meeting_id, meeting.status);
        if (!queued)
            return std::unexpected(ProcessingCommandError::store(queued.error()));
        // The store worked but did not make the move, so the caller gets the request's own
        // refusal, not a store error.
        if (!*queued)
            return std::unexpected(ProcessingCommandError::of(request.refusal));
        // The record was read before the move, so the returned copy is brought up to date by hand.
        meeting.status = store::MeetingStatus::Queued;
        return meeting;
    }

    // Read before the move to processing, which clears the minutes mark.
    auto reached = store::read_reached_stage(context.store, meeting_id);
    // The mark comes before the start because a full job expects its meeting to be processing
    // already; a failed start must therefore turn it into failed below.
    auto marked = store::mark_processing(context.store, meeting_id, meeting.status);
    if (!marked)
        return std::unexpected(ProcessingCommandError::store(marked.error()));
    if (!*marked)
        return std::unexpected(ProcessingCommandError::of(request.refusal));
    auto started =
        start_processing_job(context, *slot, meeting_id, meeting.duration_seconds, JobKind::full());
    if (!started) {
        // When the reached stage could not be read, the failure is recorded at the first stage.
        const ProcessingStage stage = reached ? *reached : ProcessingStage::Transcription;
        std::string reason = base::with_io_detail("整形処理を始められません", started.error());
        if (!store::mark_failed(context.store, meeting_id, stage, reason)) {
            // The store refused the failure too, so it is kept in memory; the next enqueue of this
            // meeting writes it before reading the status, and a retry then finds the meeting
            // failed.
            context.unwritten_moves->keep(meeting_id,
                                          store::UnwrittenMoves::Failure{stage, std::move(reason)});
        }
        return std::unexpected(ProcessingCommandError::start_failed(started.error()));
    }
    meeting.status = store::MeetingStatus::Processing;
    return meeting;
}

// `now` is 0 because it is read only when `must_be_due` is set, so a scheduled meeting can be
// started before its time.
EnqueueRequest start_request(PeopleChoice people) {
    return {.allowed = {store::MeetingStatus::Recorded, store::MeetingStatus::Scheduled},
            .must_be_due = false,
            .now = 0,
            .people = people,
            .refusal = Kind::NotStartable};
}

// Accepts failed meetings only, and leaves the stored people as they are.
EnqueueRequest retry_request() {
    return {.allowed = {store::MeetingStatus::Failed},
            .must_be_due = false,
            .now = 0,
            .people = PeopleChoice::unchanged(),
            .refusal = Kind::NotFailed};
}

}  // namespace sorvenda::processing
