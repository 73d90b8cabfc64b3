/*
 * Holds status moves that the database refused, retries them as guarded updates, and meanwhile
 * lays them over what is read so callers see the meeting as already moved. keep and keep_cancel
 * put one move per meeting in a map, write drains that map, and the read methods fall back to the
 * plain store functions when nothing is kept. Writing and overlaying share mutex_, held across the
 * store access, so a move cannot leave the map between a row being fetched and being adjusted. The
 * status conditions in the SQL and in apply must stay in step, or a read would show a change that
 * the update would not make.
 */
#include "store/unwritten_moves.h"

#include <type_traits>
#include <utility>

namespace sorvenda::store {
namespace {

// One kept move as its guarded update; false: the meeting has moved on, or is gone.
std::expected<bool, StoreError> write_move(const MeetingStore& store, std::int64_t meeting_id,
                                           const UnwrittenMoves::Move& move) {
    if (const auto* failure = std::get_if<UnwrittenMoves::Failure>(&move))
        return mark_failed(store, meeting_id, failure->stage, failure->reason);
    if (std::holds_alternative<UnwrittenMoves::Cancelled>(move)) {
        // Changes nothing once the meeting is neither processing nor queued.
        auto cancelled = cancel_processing_rows(store, meeting_id);
        // Passing the error on is what keeps the move in the map; write drops it on any value.
        if (!cancelled)
            return std::unexpected(std::move(cancelled.error()));
        return true;
    }
    // Failure and Cancelled have returned by now, so std::get cannot throw here.
    const auto& recorded = std::get<UnwrittenMoves::Recorded>(move);
    return store.locked([&](Connection& conn) -> std::expected<bool, StoreError> {
        // The status test makes a late replay harmless: a meeting that is no longer recording
        // matches no row. A NULL title leaves the stored one in place.
        auto changed = conn.execute(
            "UPDATE meetings SET status = 'recorded', duration_seconds = ?2,\n"
            "                    title = COALESCE(?3, title)\n"
            "             WHERE id = ?1 AND status = 'recording'",
            meeting_id, recorded.duration_seconds, recorded.title);
        if (!changed)
            return std::unexpected(StoreError::sqlite(std::move(changed.error())));
        return *changed == 1;
    });
}

}  // namespace

// The last move wins: a failure kept for a meeting that already has a kept cancel replaces that
// cancel.
void UnwrittenMoves::keep(std::int64_t meeting_id, Move move) {
    std::scoped_lock lock(mutex_);
    moves_.insert_or_assign(meeting_id, std::move(move));
    // Stored while mutex_ is still held, so the count follows the map. The release pairs with the
    // acquire in empty(), which reads it without the lock.
    count_.store(moves_.size(), std::memory_order_release);
}

void UnwrittenMoves::keep_cancel(const MeetingStore& store, std::int64_t meeting_id) {
    // This read finishes before keep takes mutex_, so the mutex is not requested under the store
    // lock.
    auto failed_before = store.locked([&](Connection& conn) {
        return from_db(conn.query_one<bool>(
            "SELECT failed_stage IS NOT NULL FROM meetings WHERE id = ?1",
            [](Row& row) { return row.int64(0) != 0; }, meeting_id));
    });
    // A failed read and a missing row both give false, so the meeting will then read as recorded
    // rather than failed.
    keep(meeting_id, Cancelled{failed_before && failed_before->value_or(false)});
}

std::expected<void, StoreError> UnwrittenMoves::write(const MeetingStore& store,
                                                      std::optional<std::int64_t> meeting_id) {
    // A move kept just after this check simply waits for the next call.
    if (empty())
        return {};
    std::scoped_lock lock(mutex_);
    std::optional<StoreError> refused;
    // The loop goes on after a refusal, so one stuck move does not hold back the others. The
    // iterator advances through erase or through the increment, not both.
    for (auto it = moves_.begin(); it != moves_.end();) {
        auto written = write_move(store, it->first, it->second);
        // This tests for a value, not for true: a false result means the guarded update no longer
        // applies, and that move leaves the map too.
        if (written) {
            // The callback runs with mutex_ held, so it must not call back into a method that
            // locks this object; std::mutex is not recursive.
            if (stop_written_ && std::holds_alternative<Recorded>(it->second))
                stop_written_(it->first);
            it = moves_.erase(it);
            continue;
        }
        // An empty optional equals no id, so without a meeting_id refusals go unreported and the
        // call succeeds even if moves remain.
        if (meeting_id == it->first)
            refused = std::move(written.error());
        ++it;
    }
    count_.store(moves_.size(), std::memory_order_release);
    if (refused)
        return std::unexpected(std::move(*refused));
    return {};
}

// Expects mutex_ to be held by the caller, and changes only the record in memory.
void UnwrittenMoves::apply(MeetingRecord& record) const {
    const auto it = moves_.find(record.id);
    if (it == moves_.end())
        return;
    // As the guarded update would move it: only from the status it leaves.
    if (std::holds_alternative<Failure>(it->second)) {
        if (record.status == MeetingStatus::Processing)
            record.status = MeetingStatus::Failed;
        return;
    }
    if (const auto* cancelled = std::get_if<Cancelled>(&it->second)) {
        // Covers the same two statuses as the cancel branch of read_failure. For example, a queued
        // meeting with failed_before set reads as failed and loses its scheduled time.
        if (record.status == MeetingStatus::Processing || record.status == MeetingStatus::Queued) {
            record.status =
                cancelled->failed_before ? MeetingStatus::Failed : MeetingStatus::Recorded;
            record.scheduled_at.reset();
        }
        return;
    }
    const auto& recorded = std::get<Recorded>(it->second);
    if (record.status != MeetingStatus::Recording)
        return;
    record.status = MeetingStatus::Recorded;
    record.duration_seconds = recorded.duration_seconds;
    // Without a given title the record keeps its own, as COALESCE does in the update.
    if (recorded.title)
        record.title = *recorded.title;
}

std::expected<std::optional<MeetingRecord>, StoreError> UnwrittenMoves::read_meeting(
    const MeetingStore& store, std::int64_t meeting_id) {
    if (empty())
        return store::read_meeting(store, meeting_id);
    // Read under the lock: a move written meanwhile would read as neither kept nor written.
    std::scoped_lock lock(mutex_);
    auto record = store::read_meeting(store, meeting_id);
    // A store error or an absent meeting passes through unchanged; only a found record is
    // overlaid.
    if (record && *record)
        apply(**record);
    return record;
}

std::expected<std::vector<MeetingRecord>, StoreError> UnwrittenMoves::read_meetings(
    const MeetingStore& store) {
    if (empty())
        return store::read_meetings(store);
    // One lock spans the whole list, so all its records are adjusted against the same set of
    // moves.
    std::scoped_lock lock(mutex_);
    auto records = store::read_meetings(store);
    if (records) {
        for (MeetingRecord& record : *records)
            apply(record);
    }
    return records;
}

std::expected<std::optional<StoredFailure>, StoreError> UnwrittenMoves::read_failure(
    const MeetingStore& store, std::int64_t meeting_id) {
    if (empty())
        return store::read_failure(store, meeting_id);
    std::scoped_lock lock(mutex_);
    const auto it = moves_.find(meeting_id);
    // A kept stop carries no failure, so the row's own answer stands.
    if (it == moves_.end() || std::holds_alternative<Recorded>(it->second))
        return store::read_failure(store, meeting_id);
    std::expected<std::optional<StoredFailure>, StoreError> failure;
    if (const auto* kept = std::get_if<Failure>(&it->second)) {
        // Stage and reason come from the kept move, while transcribed comes from the row. The kept
        // pointer stays valid because erasing needs the mutex held here.
        failure = store.locked([&](Connection& conn) {
            return from_db(conn.query_one<StoredFailure>(
                "SELECT transcribed FROM meetings WHERE id = ?1 AND status = 'processing'",
                [&](Row& row) {
                    return StoredFailure{.stage = kept->stage,
                                         .reason = kept->reason,
                                         .transcribed = row.int64(0) != 0};
                },
                meeting_id));
        });
    } else {
        // A cancel goes back to the failure the row still holds, if any.
        failure = store.locked([&](Connection& conn) {
            return from_db(conn.query_one<StoredFailure>(
                "SELECT failed_stage, failure_reason, transcribed FROM meetings\n"
                "             WHERE id = ?1 AND status IN ('processing', 'queued')\n"
                "               AND failed_stage IS NOT NULL",
                [](Row& row) {
                    // The text is held in a local because the string_view passed on below points
                    // into it.
                    const std::optional<std::string> stage = row.opt_text(0);
                    return StoredFailure{
                        .stage = processing_stage_from_text(
                            stage ? std::optional<std::string_view>(*stage) : std::nullopt),
                        .reason = row.opt_text(1).value_or(std::string()),
                        .transcribed = row.int64(2) != 0};
                },
                meeting_id));
        });
    }
    // An empty result means that the status guard did not match or, for a cancel, that no earlier
    // failure is stored. A store error skips this fallback and is returned.
    if (failure && !*failure)
        return store::read_failure(store, meeting_id);  // the row has moved on by itself
    return failure;
}

}  // namespace sorvenda::store
