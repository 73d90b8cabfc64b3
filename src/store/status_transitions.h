#pragma once
// Guarded moves of a meeting through its processing life cycle (schedule, queue, run, fail,
// cancel), and the reads the processing side needs for them.
//
// Every move is one UPDATE that names the status or statuses it may leave. A move answers
// `changed`: true when exactly one row changed; false when the meeting was not in an expected
// status (or is missing) and nothing was written. False is no error: the meeting moved on, and
// two threads racing to move the same meeting cannot both succeed. Every database error is
// `StoreError` `Sqlite`.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "store/meetings.h"
#include "store/processing_stage.h"
#include "store/store.h"

namespace sorvenda::store {

// Recorded or scheduled → scheduled at `scheduled_at`; also moves an existing schedule.
std::expected<bool, StoreError> mark_scheduled(const MeetingStore& store, std::int64_t meeting_id,
                                               std::int64_t scheduled_at);
// Scheduled → recorded, the time cleared.
std::expected<bool, StoreError> clear_schedule(const MeetingStore& store, std::int64_t meeting_id);
// `expected` → queued at the end of the queue (first come, first served); `scheduled_at` stays.
// Only recorded, scheduled and failed are accepted; any other expected status answers false
// without touching the database.
std::expected<bool, StoreError> mark_queued(const MeetingStore& store, std::int64_t meeting_id,
                                            MeetingStatus expected);
// `expected` → processing; the queue position, the schedule and the minutes mark are cleared.
// The last failure and the stage caches stay so that a retry resumes after the last finished
// stage. Only recorded, scheduled, queued and failed are accepted; any other expected status
// answers false without touching the database.
std::expected<bool, StoreError> mark_processing(const MeetingStore& store, std::int64_t meeting_id,
                                                MeetingStatus expected);
// The running job has reached the minutes stage.
std::expected<bool, StoreError> mark_minutes_reached(const MeetingStore& store,
                                                     std::int64_t meeting_id);
// Processing → failed with the stage that failed and the user-facing reason.
std::expected<bool, StoreError> mark_failed(const MeetingStore& store, std::int64_t meeting_id,
                                            ProcessingStage stage, std::string_view reason);

// Takes a processing or queued meeting back, in one transaction: to recorded when it never
// failed, else to failed with its old stage and reason. Its transcript lines go; the stage
// caches go too unless an earlier run failed after transcription. Other statuses: nothing.
std::expected<void, StoreError> cancel_processing_rows(const MeetingStore& store,
                                                       std::int64_t meeting_id);
// Start-up only: a queued meeting that came from a schedule becomes scheduled again with its old
// time; any other queued meeting is cancelled. The two steps take the lock separately.
std::expected<void, StoreError> settle_queued_meeting(const MeetingStore& store,
                                                      std::int64_t meeting_id);

// The meeting to start next: the smallest queue position, then the smallest id.
std::expected<std::optional<std::int64_t>, StoreError> read_next_queued(const MeetingStore& store);

struct DueSchedule {
    std::int64_t meeting_id = 0;
    std::int64_t scheduled_at = 0;  // Unix seconds

    bool operator==(const DueSchedule&) const = default;
};
// Scheduled meetings whose time is at or before `now`, earliest first, ties by id.
std::expected<std::vector<DueSchedule>, StoreError> read_due_scheduled(const MeetingStore& store,
                                                                       std::int64_t now);

// The stage a run of this meeting had reached: minutes once the run got there, else speaker
// attribution when a transcription result is cached, else transcription (also for a missing
// meeting). The two reads take the lock separately.
std::expected<ProcessingStage, StoreError> read_reached_stage(const MeetingStore& store,
                                                              std::int64_t meeting_id);

inline constexpr std::uint8_t kMaxVoicePeople = 16;
// The number of speakers the user gave, 1 to 16; a missing row, NULL or any other value: none.
std::expected<std::optional<std::uint8_t>, StoreError> read_voice_people(const MeetingStore& store,
                                                                         std::int64_t meeting_id);

// What the store keeps about a failed meeting.
struct StoredFailure {
    ProcessingStage stage = ProcessingStage::Transcription;
    std::string reason;        // empty when none was stored
    bool transcribed = false;  // a transcription result is cached

    bool operator==(const StoredFailure&) const = default;
};
// None when the meeting is missing or not failed.
std::expected<std::optional<StoredFailure>, StoreError> read_failure(const MeetingStore& store,
                                                                     std::int64_t meeting_id);

}  // namespace sorvenda::store
