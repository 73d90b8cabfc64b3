/*
 * Moves meetings from one status to the next and answers what is queued, due, reached or failed. A
 * move is a single UPDATE whose WHERE names the status it may start from, so check and change
 * cannot be separated, and false means that the meeting was missing or elsewhere. Queueing keeps
 * scheduled_at, which lets settle_queued_meeting return a meeting to its schedule; otherwise it
 * falls back to the cancel. The cancel runs several statements in one transaction and uses
 * failed_stage, left from an earlier run, to choose what to keep.
 */
#include "store/status_transitions.h"

#include "store/stage_caches.h"

namespace sorvenda::store {
namespace {

// One guarded statement; changed when exactly one row changed.
template <class... Args>
std::expected<bool, StoreError> guarded_move(const MeetingStore& store, std::string_view sql,
                                             const Args&... args) {
    return store.locked([&](Connection& conn) -> std::expected<bool, StoreError> {
        auto changed = conn.execute(sql, args...);
        if (!changed)
            return std::unexpected(StoreError::sqlite(std::move(changed.error())));
        // Zero rows is an ordinary answer, not an error: the guard in the statement did not hold.
        return *changed == 1;
    });
}

// Drops the number of changed rows on purpose, because a cancel step that matches nothing is
// normal. The caller wraps the database error.
std::expected<void, DbError> run(Connection& conn, std::string_view sql, std::int64_t id) {
    auto done = conn.execute(sql, id);
    if (!done)
        return std::unexpected(std::move(done.error()));
    return {};
}

}  // namespace

std::expected<bool, StoreError> mark_scheduled(const MeetingStore& store, std::int64_t meeting_id,
                                               std::int64_t scheduled_at) {
    // Accepting 'scheduled' as well lets a new time replace the old one without clearing the
    // schedule first.
    return guarded_move(store,
                        "UPDATE meetings SET status = 'scheduled', scheduled_at = ?2\n"
                        "             WHERE id = ?1 AND status IN ('recorded', 'scheduled')",
                        meeting_id, scheduled_at);
}

std::expected<bool, StoreError> clear_schedule(const MeetingStore& store, std::int64_t meeting_id) {
    return guarded_move(store,
                        "UPDATE meetings SET status = 'recorded', scheduled_at = NULL\n"
                        "             WHERE id = ?1 AND status = 'scheduled'",
                        meeting_id);
}

std::expected<bool, StoreError> mark_queued(const MeetingStore& store, std::int64_t meeting_id,
                                            MeetingStatus expected) {
    // Refused before the database is asked. Without this, passing a completed status would match a
    // completed meeting and put it in the queue.
    if (expected != MeetingStatus::Recorded && expected != MeetingStatus::Scheduled &&
        expected != MeetingStatus::Failed) {
        return false;
    }
    // The new number is one above the highest in use, so the meeting goes to the end: with 4 and 7
    // present it gets 8, and with none it gets 1. The status must still be the one the caller saw,
    // or nothing changes.
    return guarded_move(
        store,
        "UPDATE meetings SET status = 'queued',\n"
        "                    queued_seq = (SELECT COALESCE(MAX(queued_seq), 0) + 1 FROM meetings)\n"
        "             WHERE id = ?1 AND status = ?2",
        meeting_id, meeting_status_text(expected));
}

std::expected<bool, StoreError> mark_processing(const MeetingStore& store, std::int64_t meeting_id,
                                                MeetingStatus expected) {
    // Unlike mark_queued this also accepts a queued meeting, which is how one leaves the queue for
    // its run.
    if (expected != MeetingStatus::Recorded && expected != MeetingStatus::Scheduled &&
        expected != MeetingStatus::Queued && expected != MeetingStatus::Failed) {
        return false;
    }
    // Clears the queue number, the schedule and the minutes mark, so the new run does not inherit
    // how far the last one came. The failed_stage of an earlier run stays, because
    // cancel_processing_rows depends on it.
    return guarded_move(
        store,
        "UPDATE meetings SET status = 'processing', queued_seq = NULL, scheduled_at = NULL,\n"
        "                    minutes_reached = 0\n"
        "             WHERE id = ?1 AND status = ?2",
        meeting_id, meeting_status_text(expected));
}

std::expected<bool, StoreError> mark_minutes_reached(const MeetingStore& store,
                                                     std::int64_t meeting_id) {
    // The status guard keeps a run that was cancelled meanwhile from marking the meeting.
    return guarded_move(
        store, "UPDATE meetings SET minutes_reached = 1 WHERE id = ?1 AND status = 'processing'",
        meeting_id);
}

std::expected<bool, StoreError> mark_failed(const MeetingStore& store, std::int64_t meeting_id,
                                            ProcessingStage stage, std::string_view reason) {
    // Stage and reason are set in the same statement as the status, so read_failure cannot see one
    // without the other. The stage caches are not touched and remain for a retry.
    return guarded_move(store,
                        "UPDATE meetings SET status = 'failed', failed_stage = ?2, "
                        "failure_reason = ?3\n"
                        "             WHERE id = ?1 AND status = 'processing'",
                        meeting_id, processing_stage_text(stage), reason);
}

// The result depends on failed_stage. With none, lines and caches go and the meeting is 'recorded'
// again; with 'transcription' they go too, but it returns to 'failed'; with a later stage only the
// lines go, the caches and flags stay, and it is 'failed'. In a status other than processing or
// queued no step matches, and the call still succeeds.
std::expected<void, StoreError> cancel_processing_rows(const MeetingStore& store,
                                                       std::int64_t meeting_id) {
    // The status changes last, so every condition before it sees the status before the cancel.
    // The caches survive when an earlier run failed after transcription.
    static constexpr std::string_view kSteps[] = {
        "DELETE FROM transcript_lines WHERE meeting_id = ?1 AND "
        "EXISTS (SELECT 1 FROM meetings WHERE id = ?1 AND status IN "
        "('processing', 'queued'))",
        "DELETE FROM stage_segments WHERE meeting_id = ?1 AND "
        "EXISTS (SELECT 1 FROM meetings WHERE id = ?1\n"
        "             AND status IN ('processing', 'queued')\n"
        "             AND (failed_stage IS NULL OR failed_stage = "
        "'transcription'))",
        "DELETE FROM stage_voice_spans WHERE meeting_id = ?1 AND "
        "EXISTS (SELECT 1 FROM meetings WHERE id = ?1\n"
        "             AND status IN ('processing', 'queued')\n"
        "             AND (failed_stage IS NULL OR failed_stage = "
        "'transcription'))",
        "UPDATE meetings SET transcribed = 0, voice_grouped = 0\n"
        "             WHERE id = ?1 AND status IN ('processing', 'queued')\n"
        "               AND (failed_stage IS NULL OR failed_stage = "
        "'transcription')",
        "UPDATE meetings SET queued_seq = NULL, scheduled_at = NULL,\n"
        "                    status = CASE WHEN failed_stage IS NULL THEN "
        "'recorded' ELSE 'failed' END\n"
        "             WHERE id = ?1 AND status IN ('processing', 'queued')",
    };
    return store.transaction([&](Transaction& tx) -> std::expected<void, StoreError> {
        // The steps run in array order inside one transaction. Changing the status earlier would
        // make the conditions of the later steps miss.
        for (const std::string_view sql : kSteps) {
            if (auto done = run(tx.conn(), sql, meeting_id); !done)
                return std::unexpected(StoreError::sqlite(std::move(done.error())));
        }
        return {};
    });
}

std::expected<void, StoreError> settle_queued_meeting(const MeetingStore& store,
                                                      std::int64_t meeting_id) {
    // A meeting that was queued from a schedule still has its time and goes back to 'scheduled'.
    // One without a time changes zero rows here and is handled by the cancel below.
    auto rescheduled = guarded_move(store,
                                    "UPDATE meetings SET status = 'scheduled', queued_seq = NULL\n"
                                    "             WHERE id = ?1 AND status = 'queued' AND "
                                    "scheduled_at IS NOT NULL",
                                    meeting_id);
    if (!rescheduled)
        return std::unexpected(std::move(rescheduled.error()));
    if (*rescheduled)
        return {};
    // The cancel also acts on a processing meeting, so this function is meant for a meeting that
    // is waiting in the queue.
    return cancel_processing_rows(store, meeting_id);
}

std::expected<std::optional<std::int64_t>, StoreError> read_next_queued(const MeetingStore& store) {
    return store.locked([&](Connection& conn) {
        // The lowest queue number goes first, and the id settles a tie. An empty queue gives none,
        // and the meeting found stays queued until mark_processing moves it.
        return from_db(conn.query_one<std::int64_t>(
            "SELECT id FROM meetings WHERE status = 'queued' ORDER BY queued_seq, id LIMIT 1",
            [](Row& row) { return row.int64(0); }));
    });
}

std::expected<std::vector<DueSchedule>, StoreError> read_due_scheduled(const MeetingStore& store,
                                                                       std::int64_t now) {
    return store.locked([&](Connection& conn) {
        // The limit is inclusive: a meeting scheduled for 1000 is due when now is 1000. The
        // earliest time comes first, and reading changes no status.
        return from_db(conn.query<DueSchedule>(
            "SELECT id, scheduled_at FROM meetings\n"
            "             WHERE status = 'scheduled' AND scheduled_at <= ?1\n"
            "             ORDER BY scheduled_at, id",
            [](Row& row) {
                return DueSchedule{row.int64(0), row.int64(1)};
            },
            now));
    });
}

std::expected<ProcessingStage, StoreError> read_reached_stage(const MeetingStore& store,
                                                              std::int64_t meeting_id) {
    // The lock is taken for this one query only, so that it is free again before the cache is
    // read.
    auto reached = store.locked([&](Connection& conn) {
        return from_db(conn.query_one<bool>(
            "SELECT minutes_reached FROM meetings WHERE id = ?1",
            [](Row& row) { return row.int64(0) != 0; }, meeting_id));
    });
    if (!reached)
        return std::unexpected(std::move(reached.error()));
    // A missing meeting counts as not reached; it then has no cache either, and the answer is
    // Transcription.
    if (reached->value_or(false))
        return ProcessingStage::Minutes;
    // The cache has its own lock; ours is released by now.
    auto cached = read_transcription_stage(store, meeting_id);
    if (!cached)
        return std::unexpected(std::move(cached.error()));
    // Only the presence of the cache counts: a finished transcription without any segment still
    // gives SpeakerAttribution.
    return cached->has_value() ? ProcessingStage::SpeakerAttribution
                               : ProcessingStage::Transcription;
}

std::expected<std::optional<std::uint8_t>, StoreError> read_voice_people(const MeetingStore& store,
                                                                         std::int64_t meeting_id) {
    auto stored = store.locked([&](Connection& conn) {
        // Two optionals are nested here: the outer one is empty when there is no such meeting, the
        // inner one when the column is NULL.
        return from_db(conn.query_one<std::optional<std::int64_t>>(
            "SELECT voice_people FROM meetings WHERE id = ?1",
            [](Row& row) { return row.opt_int64(0); }, meeting_id));
    });
    if (!stored)
        return std::unexpected(std::move(stored.error()));
    if (!*stored || !**stored)
        return std::optional<std::uint8_t>{};
    // The three stars open the result, the row and the column in turn; the checks above have
    // covered all three.
    const std::int64_t people = ***stored;
    // Must come before the cast to 8 bits, which would turn a stored 257 into 1. An out-of-range
    // number is read as no number instead of as an error.
    if (people < 1 || people > kMaxVoicePeople)
        return std::optional<std::uint8_t>{};
    return std::optional<std::uint8_t>(static_cast<std::uint8_t>(people));
}

std::expected<std::optional<StoredFailure>, StoreError> read_failure(const MeetingStore& store,
                                                                     std::int64_t meeting_id) {
    return store.locked([&](Connection& conn) {
        // The status condition matters because failed_stage outlives a failure: a meeting that is
        // running again still has it, but gives none here.
        return from_db(conn.query_one<StoredFailure>(
            "SELECT failed_stage, failure_reason, transcribed FROM meetings\n"
            "             WHERE id = ?1 AND status = 'failed'",
            [](Row& row) {
                StoredFailure failure;
                // Held in a named variable because the string view passed on the next line points
                // into it.
                const std::optional<std::string> stage = row.opt_text(0);
                failure.stage = processing_stage_from_text(
                    stage ? std::optional<std::string_view>(*stage) : std::nullopt);
                // A NULL reason becomes an empty text, so the caller does not have to tell the two
                // apart.
                failure.reason = row.opt_text(1).value_or(std::string());
                failure.transcribed = row.int64(2) != 0;
                return failure;
            },
            meeting_id));
    });
}

}  // namespace sorvenda::store
