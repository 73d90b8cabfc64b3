#pragma once
// The last move of a meeting that the store refused (a full disk, mostly): a processing job's
// failure or cancel, or a stopped recording, also one the start-up's repair made. Kept in memory
// so that the meeting reads as it has moved, and written as soon as the store takes writes again;
// what is still kept when the program ends is repaired by the next start-up as an interrupted run.
//
// Thread-safe. Its lock is held around the store operations it makes (the store lock stays
// innermost) and is never taken under the store lock.

#include <atomic>
#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "store/meetings.h"
#include "store/processing_stage.h"
#include "store/status_transitions.h"
#include "store/store.h"

namespace sorvenda::store {

class UnwrittenMoves {
  public:
    // Processing → failed with the stage and the reason.
    struct Failure {
        ProcessingStage stage = ProcessingStage::Transcription;
        std::string reason;
    };
    // Recording → recorded with the duration, and the title the stop was given.
    struct Recorded {
        std::int64_t duration_seconds = 0;
        std::optional<std::string> title;
    };
    // Processing or queued → back as cancel_processing_rows takes it: to recorded, or to failed
    // with the earlier failure.
    struct Cancelled {
        bool failed_before = false;
    };
    using Move = std::variant<Failure, Recorded, Cancelled>;

    // What the store holds of a kept stop once it has taken it: `stop_written` is told each
    // meeting whose kept stop leaves (written, or its meeting moved on or gone), under this lock,
    // so that what kept the stop beside its files goes with it. Empty: nothing is told.
    explicit UnwrittenMoves(std::function<void(std::int64_t meeting_id)> stop_written = {})
        : stop_written_(std::move(stop_written)) {}

    // Keeps the move, replacing an earlier one of the meeting.
    void keep(std::int64_t meeting_id, Move move);
    // Keeps a cancel, with whether the row holds an earlier failure (none read: it holds none).
    void keep_cancel(const MeetingStore& store, std::int64_t meeting_id);

    // Writes every kept move; one the store still refuses stays, one whose meeting has moved on
    // (or is gone) is dropped. With a meeting: the error that still keeps that meeting's move.
    std::expected<void, StoreError> write(const MeetingStore& store,
                                          std::optional<std::int64_t> meeting_id = std::nullopt);

    // The meeting as the store has it, moved as a kept move says.
    std::expected<std::optional<MeetingRecord>, StoreError> read_meeting(const MeetingStore& store,
                                                                         std::int64_t meeting_id);
    // Every meeting (read_meetings' order), each moved as a kept move says.
    std::expected<std::vector<MeetingRecord>, StoreError> read_meetings(const MeetingStore& store);
    // read_failure, answered from a kept failure (or a cancel back to the earlier failure) while
    // the row has not moved yet.
    std::expected<std::optional<StoredFailure>, StoreError> read_failure(const MeetingStore& store,
                                                                         std::int64_t meeting_id);

    // Nothing kept: the store's own reads tell the whole truth.
    bool empty() const { return count_.load(std::memory_order_acquire) == 0; }

    // A queue whose next meeting the store refused to start, so that no job will hand it over:
    // kept until taken, once, by whoever takes the queue up again.
    void keep_stranded_queue() { stranded_queue_.store(true, std::memory_order_release); }
    bool take_stranded_queue() {
        return stranded_queue_.exchange(false, std::memory_order_acq_rel);
    }

  private:
    void apply(MeetingRecord& record) const;  // under mutex_

    const std::function<void(std::int64_t)> stop_written_;
    std::mutex mutex_;
    std::map<std::int64_t, Move> moves_;  // guarded by mutex_
    std::atomic<std::size_t> count_{0};   // moves_.size(), for the lock-free look
    std::atomic<bool> stranded_queue_{false};
};

}  // namespace sorvenda::store
