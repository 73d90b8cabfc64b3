/*
 * Saves and loads the results of transcription and voice grouping for one meeting. A save first
 * sets the stage's flag in an update that also demands the processing status; the number of
 * changed rows decides whether the rows are then replaced or nothing is written. A read checks the
 * flag before it looks at the rows, so leftover rows without a flag are never returned. Positions
 * are numbered from 0 on writing and restore the order on reading. Changing the number of people
 * clears the grouping flag and rows together.
 */
#include "store/stage_caches.h"

#include <limits>

namespace sorvenda::store {
namespace {

// Stored as signed 64-bit without a range check; read back leniently.
std::int64_t stored(std::uint64_t value) {
    // A value of 2^63 or more turns negative here, and time_from_column later reads it as 0.
    // Smaller values survive the round trip unchanged.
    return static_cast<std::int64_t>(value);
}
std::uint64_t time_from_column(std::int64_t value) {
    return value < 0 ? 0 : static_cast<std::uint64_t>(value);
}
std::uint32_t group_from_column(std::int64_t value) {
    // The limit is widened to 64 bits for the comparison, so nothing is cut off before the check:
    // 4294967295 is kept, 4294967296 and -1 become 0.
    if (value < 0 || value > std::numeric_limits<std::uint32_t>::max())
        return 0;
    return static_cast<std::uint32_t>(value);
}

// The flag column of a meeting: none when the meeting does not exist.
std::expected<std::optional<std::int64_t>, StoreError> read_flag(Connection& conn,
                                                                 std::string_view sql,
                                                                 std::int64_t meeting_id) {
    return from_db(conn.query_one<std::int64_t>(
        sql, [](Row& row) { return row.int64(0); }, meeting_id));
}

std::expected<void, StoreError> insert_segments(
    Connection& conn, std::int64_t meeting_id, std::string_view voice,
    const std::vector<transcript::StageSegment>& segments) {
    // Numbering restarts with each call, so the own and the remote voice both begin at 0 and a row
    // is told apart by voice and position together.
    std::int64_t position = 0;
    for (const auto& segment : segments) {
        auto inserted = conn.execute(
            "INSERT INTO stage_segments (meeting_id, voice, position, start_ms, end_ms, text)\n"
            "                 VALUES (?1, ?2, ?3, ?4, ?5, ?6)",
            meeting_id, voice, position, stored(segment.start_ms), stored(segment.end_ms),
            segment.text);
        if (!inserted)
            return std::unexpected(StoreError::sqlite(inserted.error()));
        ++position;
    }
    return {};
}

}  // namespace

std::expected<bool, StoreError> save_transcription_stage(
    const MeetingStore& store, std::int64_t meeting_id,
    const std::vector<transcript::StageSegment>& own,
    const std::vector<transcript::StageSegment>& remote) {
    return store.transaction([&](Transaction& tx) -> std::expected<bool, StoreError> {
        Connection& conn = tx.conn();
        // The update tests the status and sets the flag in one step. SQLite counts matched rows
        // even if the value stays the same, so saving again over a flag that is already 1 still
        // reports one row.
        auto marked = conn.execute(
            "UPDATE meetings SET transcribed = 1 WHERE id = ?1 AND status = 'processing'",
            meeting_id);
        if (!marked)
            return std::unexpected(StoreError::sqlite(marked.error()));
        // Nothing has been changed, so ending the transaction here writes nothing.
        if (*marked != 1)
            return false;
        // Old segments must go before the new ones are inserted, or both sets would be read back
        // mixed. The voice spans and their flag go too, so that no grouping outlives the
        // transcription it was saved with.
        for (const char* sql : {"DELETE FROM stage_segments WHERE meeting_id = ?1",
                                "DELETE FROM stage_voice_spans WHERE meeting_id = ?1",
                                "UPDATE meetings SET voice_grouped = 0 WHERE id = ?1"}) {
            if (auto done = conn.execute(sql, meeting_id); !done)
                return std::unexpected(StoreError::sqlite(done.error()));
        }
        // The voice texts matter: the reader takes exactly "own" as the own voice and anything
        // else as remote.
        if (auto done = insert_segments(conn, meeting_id, "own", own); !done)
            return std::unexpected(done.error());
        if (auto done = insert_segments(conn, meeting_id, "remote", remote); !done)
            return std::unexpected(done.error());
        return true;
    });
}

std::expected<std::optional<transcript::TranscriptionStage>, StoreError> read_transcription_stage(
    const MeetingStore& store, std::int64_t meeting_id) {
    return store.locked(
        [&](Connection& conn)
            -> std::expected<std::optional<transcript::TranscriptionStage>, StoreError> {
            auto flag =
                read_flag(conn, "SELECT transcribed FROM meetings WHERE id = ?1", meeting_id);
            if (!flag)
                return std::unexpected(flag.error());
            // The first test covers a missing meeting, the second an unfinished stage. A set flag
            // without rows passes both and gives an empty stage, which means that recognition
            // finished and found nothing.
            if (!*flag || **flag == 0)
                return std::nullopt;
            // Carries the voice along with its segment, so that one query can fill both lists.
            struct VoiceRow {
                bool own;
                transcript::StageSegment segment;
            };
            // Ordering by position within a voice is what keeps the segments in saved order, since
            // the loop below simply appends them.
            auto rows = conn.query<VoiceRow>(
                "SELECT voice, start_ms, end_ms, text FROM stage_segments\n"
                "             WHERE meeting_id = ?1 ORDER BY voice, position",
                [](Row& row) {
                    return VoiceRow{
                        row.text(0) == "own",
                        transcript::StageSegment{time_from_column(row.int64(1)),
                                                 time_from_column(row.int64(2)), row.text(3)}};
                },
                meeting_id);
            if (!rows)
                return std::unexpected(StoreError::sqlite(rows.error()));
            transcript::TranscriptionStage stage;
            for (auto& row : *rows)
                (row.own ? stage.own : stage.remote).push_back(std::move(row.segment));
            return stage;
        });
}

std::expected<bool, StoreError> save_voice_group_stage(
    const MeetingStore& store, std::int64_t meeting_id,
    const std::vector<transcript::VoiceSpan>& spans) {
    return store.transaction([&](Transaction& tx) -> std::expected<bool, StoreError> {
        Connection& conn = tx.conn();
        // Same guard as for the transcription: zero changed rows means a missing meeting or
        // another status, and the function leaves before the delete.
        auto marked = conn.execute(
            "UPDATE meetings SET voice_grouped = 1 WHERE id = ?1 AND status = 'processing'",
            meeting_id);
        if (!marked)
            return std::unexpected(StoreError::sqlite(marked.error()));
        if (*marked != 1)
            return false;
        if (auto done =
                conn.execute("DELETE FROM stage_voice_spans WHERE meeting_id = ?1", meeting_id);
            !done) {
            return std::unexpected(StoreError::sqlite(done.error()));
        }
        std::int64_t position = 0;
        for (const auto& span : spans) {
            auto inserted = conn.execute(
                "INSERT INTO stage_voice_spans (meeting_id, position, start_ms, end_ms, grp)\n"
                "                 VALUES (?1, ?2, ?3, ?4, ?5)",
                meeting_id, position, stored(span.start_ms), stored(span.end_ms),
                static_cast<std::int64_t>(span.grp));
            if (!inserted)
                return std::unexpected(StoreError::sqlite(inserted.error()));
            ++position;
        }
        return true;
    });
}

std::expected<std::optional<std::vector<transcript::VoiceSpan>>, StoreError> read_voice_group_stage(
    const MeetingStore& store, std::int64_t meeting_id) {
    return store.locked(
        [&](Connection& conn)
            -> std::expected<std::optional<std::vector<transcript::VoiceSpan>>, StoreError> {
            auto flag =
                read_flag(conn, "SELECT voice_grouped FROM meetings WHERE id = ?1", meeting_id);
            if (!flag)
                return std::unexpected(flag.error());
            if (!*flag || **flag == 0)
                return std::nullopt;
            auto spans = conn.query<transcript::VoiceSpan>(
                "SELECT start_ms, end_ms, grp FROM stage_voice_spans\n"
                "             WHERE meeting_id = ?1 ORDER BY position",
                [](Row& row) {
                    return transcript::VoiceSpan{time_from_column(row.int64(0)),
                                                 time_from_column(row.int64(1)),
                                                 group_from_column(row.int64(2))};
                },
                meeting_id);
            if (!spans)
                return std::unexpected(StoreError::sqlite(spans.error()));
            // The vector is wrapped explicitly: an empty one still says that grouping finished,
            // while none says that it did not.
            return std::optional<std::vector<transcript::VoiceSpan>>(std::move(*spans));
        });
}

std::expected<void, StoreError> write_voice_people(const MeetingStore& store,
                                                   std::int64_t meeting_id,
                                                   std::optional<std::uint8_t> people) {
    // Stays none when no number is given, so that the column is set to NULL.
    std::optional<std::int64_t> value;
    if (people)
        value = static_cast<std::int64_t>(*people);
    return store.transaction([&](Transaction& tx) -> std::expected<void, StoreError> {
        Connection& conn = tx.conn();
        // IS NOT also compares NULL: from NULL to 3 is a change, from NULL to NULL is not. With <>
        // a comparison with NULL would never match, and a first number could not be stored.
        auto changed = conn.execute(
            "UPDATE meetings SET voice_people = ?2, voice_grouped = 0\n"
            "             WHERE id = ?1 AND voice_people IS NOT ?2",
            meeting_id, value);
        if (!changed)
            return std::unexpected(StoreError::sqlite(changed.error()));
        // Zero rows means the same number or a missing meeting, and the spans stay. After a real
        // change the flag is already 0, and the rows follow in the same transaction.
        if (*changed == 1) {
            auto dropped =
                conn.execute("DELETE FROM stage_voice_spans WHERE meeting_id = ?1", meeting_id);
            if (!dropped)
                return std::unexpected(StoreError::sqlite(dropped.error()));
        }
        return {};
    });
}

}  // namespace sorvenda::store
