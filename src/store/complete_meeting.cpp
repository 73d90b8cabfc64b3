#include "store/complete_meeting.h"

#include <algorithm>
#include <limits>
#include <string_view>

namespace sorvenda::store {
namespace {

std::int64_t time_column(std::uint64_t ms) {
    return static_cast<std::int64_t>(
        std::min<std::uint64_t>(ms, std::numeric_limits<std::int64_t>::max()));
}

}  // namespace

std::expected<bool, StoreError> complete_processing(
    const MeetingStore& store, std::int64_t meeting_id,
    const std::vector<transcript::TranscriptLine>& lines,
    const std::optional<BuiltMinutes>& minutes, std::int64_t completed_at) {
    auto completed = store.transaction([&](Transaction& tx) -> std::expected<bool, StoreError> {
        // The guard comes first, so that nothing is touched for a meeting that moved on.
        auto moved = tx.conn().execute(
            "UPDATE meetings SET status = 'completed', transcribed = 0, voice_grouped = 0,\n"
            "                    failed_stage = NULL, failure_reason = NULL, completed_at = ?2\n"
            "             WHERE id = ?1 AND status = 'processing'",
            meeting_id, completed_at);
        if (!moved)
            return std::unexpected(StoreError::sqlite(std::move(moved.error())));
        if (*moved != 1)
            return false;

        for (std::string_view cleanup : {
                 "DELETE FROM stage_segments WHERE meeting_id = ?1",
                 "DELETE FROM stage_voice_spans WHERE meeting_id = ?1",
                 "DELETE FROM transcript_lines WHERE meeting_id = ?1",
                 "DELETE FROM speaker_merges WHERE meeting_id = ?1",
             }) {
            auto deleted = tx.conn().execute(cleanup, meeting_id);
            if (!deleted)
                return std::unexpected(StoreError::sqlite(std::move(deleted.error())));
        }

        std::int64_t position = 0;
        for (const transcript::TranscriptLine& line : lines) {
            // One statement for every line: preparing it again for each of a long meeting's
            // lines cost as much as storing them.
            auto inserted = tx.conn().query_cached<bool>(
                "INSERT INTO transcript_lines (meeting_id, position, start_ms, end_ms, speaker, "
                "text)\n"
                "                 VALUES (?1, ?2, ?3, ?4, ?5, ?6)",
                [](Row&) { return true; }, meeting_id, position, time_column(line.start_ms),
                time_column(line.end_ms), transcript::format_speaker(line.speaker), line.text);
            if (!inserted)
                return std::unexpected(StoreError::sqlite(std::move(inserted.error())));
            ++position;
        }

        if (minutes) {
            // The tidied texts update the lines inserted above, so they come last.
            if (auto written = write_minutes(tx, meeting_id, *minutes); !written)
                return std::unexpected(std::move(written.error()));
            if (auto adopted = adopt_minutes_title(tx, meeting_id, *minutes); !adopted)
                return std::unexpected(std::move(adopted.error()));
            if (auto tidied = write_tidied_lines(tx, meeting_id, minutes->tidied); !tidied)
                return std::unexpected(std::move(tidied.error()));
        }
        // The meeting's many lines are indexed by the background work, not here: their insert
        // into the index cost more than the whole completion. Pending, they stay candidates of
        // every search meanwhile. Should this fail, they are indexed here as any write's.
        (void)tx.conn().query_cached<bool>(
            "DELETE FROM temp.line_text_own WHERE meeting_id = ?1", [](Row&) { return true; },
            meeting_id);
        return true;
    });
    if (completed && *completed)
        text_index_lines_left(store);
    return completed;
}

}  // namespace sorvenda::store
