/*
 * Keeps the names of a meeting's speakers and joins or parts two speakers in the database. Plain
 * reads run under the store's lock, while the writes go through completed_meeting_transaction
 * together with the value to answer when the meeting is not completed. A merge reads the old
 * lines, name and minutes first, then changes them and records the earlier state in
 * speaker_merges. The undo loads the record with the highest id, reverses those steps and deletes
 * it, so stacked merges come apart newest first. Updates compare speaker keys as exact text,
 * whereas reads parse them leniently.
 */
#include "store/speaker_names.h"

#include <algorithm>
#include <limits>
#include <utility>

#include <nlohmann/json.hpp>

#include "base/strict_json.h"
#include "meeting_core/minutes/content.h"
#include "store/meetings.h"
#include "store/minutes_rows.h"

namespace sorvenda::store {
namespace {

using transcript::Speaker;

std::expected<transcript::SpeakerNames, StoreError> speaker_names_on(Connection& conn,
                                                                     std::int64_t meeting_id) {
    // The key leaves the query as raw text and is parsed in the loop below, where an unreadable
    // one files its name under the remote speaker.
    auto rows = from_db(conn.query_cached<std::pair<std::string, std::string>>(
        "SELECT speaker, name FROM speaker_names WHERE meeting_id = ?1",
        [](Row& row) { return std::pair(row.text(0), row.text(1)); }, meeting_id));
    if (!rows)
        return std::unexpected(std::move(rows.error()));
    transcript::SpeakerNames names;
    // Bound by reference so that the name can be moved out of the row instead of copied; the rows
    // are not used afterwards.
    for (auto& [key, name] : *rows)
        transcript::set_speaker_name_entry(names, speaker_from_key(key), std::move(name));
    return names;
}

// The name upsert shared by naming and by the undo of a merge.
std::expected<void, StoreError> put_speaker_name(Transaction& tx, std::int64_t meeting_id,
                                                 std::string_view key, std::string_view name) {
    // The conflict target is the pair of meeting and speaker, so a second name replaces the first:
    // storing "A" and then "B" for one speaker leaves a single row with "B".
    auto written = tx.conn().execute(
        "INSERT INTO speaker_names (meeting_id, speaker, name) VALUES (?1, ?2, ?3)\n"
        "                 ON CONFLICT(meeting_id, speaker) DO UPDATE SET name = excluded.name",
        meeting_id, key, name);
    if (!written)
        return db_failure(written);
    return {};
}

std::expected<void, StoreError> delete_speaker_name(Transaction& tx, std::int64_t meeting_id,
                                                    std::string_view key) {
    // Deleting a name that is not there changes zero rows and still succeeds, so callers need not
    // check first whether the speaker had one.
    auto deleted = tx.conn().execute(
        "DELETE FROM speaker_names WHERE meeting_id = ?1 AND speaker = ?2", meeting_id, key);
    if (!deleted)
        return db_failure(deleted);
    return {};
}

// The body after the merge: every ToDo owned by `from` now belongs to `into`.
std::expected<std::string, StoreError> merged_body(std::string_view body, Speaker from,
                                                   Speaker into) {
    // The body is parsed and written out again, so the result is newly produced text even when no
    // task changes owner. The undo later compares the stored minutes with exactly this text.
    auto content = minutes_from_body(body, 0);
    if (!content)
        return std::unexpected(std::move(content.error()));
    for (minutes::MinutesTask& task : content->tasks) {
        // A task without an owner, or with an owner that is not a speaker, fails one of the first
        // two tests and stays as it is. They must come before the comparison, which dereferences
        // both.
        if (task.who && task.who->speaker() && *task.who->speaker() == from)
            task.who = minutes::TaskOwner::of_speaker(into);
    }
    return from_db(minutes_body_json(*content));
}

// Zero-based place of line_positions in the SELECT of unmerge_speaker_rows (id 0, from_speaker 1,
// into_speaker 2). It must follow a change of that column order, or conversion errors name the
// wrong column.
constexpr int kLinePositionsColumn = 3;

// Reads back the JSON array that a merge stored. One bad element fails the whole list, and since
// the undo calls this before its first write, it stops with nothing moved.
std::expected<std::vector<std::int64_t>, StoreError> positions_from_column(std::string_view text) {
    auto fail = [](std::string_view detail) {
        return std::unexpected(
            StoreError::sqlite(column_conversion_error(kLinePositionsColumn, detail)));
    };
    auto json = base::parse_json_strict(text);
    if (!json)
        return fail(json.error().message);
    if (!json->is_array())
        return fail("line positions are not a JSON array");
    std::vector<std::int64_t> positions;
    positions.reserve(json->size());
    for (const auto& item : *json) {
        // Unsigned must be tested first, because the library's is_number_integer is true for
        // unsigned numbers too. In the other order 9223372036854775808 would skip the range check
        // and turn negative; here it is refused, while 9223372036854775807 passes.
        if (item.is_number_unsigned()) {
            const auto value = item.get<std::uint64_t>();
            if (value > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
                return fail("a line position is out of range");
            positions.push_back(static_cast<std::int64_t>(value));
        } else if (item.is_number_integer()) {
            // Only negative integers get here, and those the parser holds as signed 64-bit
            // already, so no range check is needed. A number such as 2.0 is a float and falls to
            // the error below.
            positions.push_back(item.get<std::int64_t>());
        } else {
            return fail("a line position is not an integer");
        }
    }
    return positions;
}

// One speaker_merges row as the undo needs it. It is filled by position, so the fields must stay
// in the order of the SELECT in unmerge_speaker_rows.
struct MergeRecord {
    std::int64_t id = 0;
    // Both keys stay raw text rather than parsed speakers, so the undo writes and compares exactly
    // what the merge stored.
    std::string from_speaker;
    std::string into_speaker;
    std::string line_positions;
    // None means that the merged speaker had no name at the time of the merge, not that reading it
    // failed.
    std::optional<std::string> from_name;
    // The two minutes texts are stored together: both are none when the meeting had no minutes
    // body at the merge.
    std::optional<std::string> minutes_before;
    std::optional<std::string> minutes_after;
};

}  // namespace

// The fallback cannot be turned back: formatting its result gives the remote key, not the text
// that was stored. Code that must hit a particular row should therefore use the raw text.
Speaker speaker_from_key(std::string_view key) {
    return transcript::parse_speaker(key).value_or(Speaker::remote());
}

std::expected<transcript::SpeakerNames, StoreError> read_speaker_names(const MeetingStore& store,
                                                                       std::int64_t meeting_id) {
    return store.locked([&](Connection& conn) { return speaker_names_on(conn, meeting_id); });
}

std::expected<std::optional<std::string>, StoreError> read_speaker_name(Transaction& tx,
                                                                        std::int64_t meeting_id,
                                                                        std::string_view key) {
    // The outer result carries a database failure, the inner optional tells a missing row from a
    // stored name. It runs on the caller's transaction, so a merge can read the name and then
    // delete it without another write between.
    return from_db(tx.conn().query_one<std::string>(
        "SELECT name FROM speaker_names WHERE meeting_id = ?1 AND speaker = ?2",
        [](Row& row) { return row.text(0); }, meeting_id, key));
}

std::expected<bool, StoreError> write_speaker_name(const MeetingStore& store,
                                                   std::int64_t meeting_id, Speaker speaker,
                                                   const std::optional<std::string>& name) {
    return completed_meeting_transaction(
        store, meeting_id, false, [&](Transaction& tx) -> std::expected<bool, StoreError> {
            const std::string key = transcript::format_speaker(speaker);
            // Only an absent name deletes the row; an empty string counts as a name here and would
            // be stored.
            auto written = name ? put_speaker_name(tx, meeting_id, key, *name)
                                : delete_speaker_name(tx, meeting_id, key);
            if (!written)
                return std::unexpected(std::move(written.error()));
            // True says that the meeting was completed, not that a row changed: clearing a name
            // that never existed also ends here.
            return true;
        });
}

std::expected<std::vector<Speaker>, StoreError> read_speakers(const MeetingStore& store,
                                                              std::int64_t meeting_id) {
    auto speakers = store.locked([&](Connection& conn) {
        return from_db(conn.query_cached<Speaker>(
            "SELECT DISTINCT speaker FROM transcript_lines WHERE meeting_id = ?1",
            [](Row& row) { return speaker_from_key(row.text(0)); }, meeting_id));
    });
    if (!speakers)
        return std::unexpected(std::move(speakers.error()));
    // Distinct key texts can still read as one speaker (an unaccepted key reads as remote).
    std::ranges::sort(*speakers);
    // This drops equal neighbours only, so it depends on the sort above. It returns the leftover
    // tail, which the next line cuts off: a sorted A, A, B keeps A, B and loses one element.
    auto duplicates = std::ranges::unique(*speakers);
    speakers->erase(duplicates.begin(), duplicates.end());
    return std::move(*speakers);
}

std::expected<bool, StoreError> speaker_has_lines(Transaction& tx, std::int64_t meeting_id,
                                                  Speaker speaker) {
    // EXISTS yields one row holding 0 or 1, even for an unknown meeting. The comparison uses the
    // formatted key, so a line whose key merely falls back to remote when read is not counted.
    auto exists = from_db(tx.conn().query_one<bool>(
        "SELECT EXISTS (SELECT 1 FROM transcript_lines WHERE meeting_id = ?1 AND speaker = ?2)",
        [](Row& row) { return row.int64(0) != 0; }, meeting_id,
        transcript::format_speaker(speaker)));
    if (!exists)
        return std::unexpected(std::move(exists.error()));
    return exists->value_or(false);
}

std::expected<MergeOutcome, StoreError> merge_speaker_rows(const MeetingStore& store,
                                                           std::int64_t meeting_id, Speaker from,
                                                           Speaker into) {
    // Without this check a merge of a speaker into itself would leave the lines in place but
    // delete the speaker's own name further down.
    if (from == into)
        return MergeOutcome::NothingToMerge;
    return completed_meeting_transaction(
        store, meeting_id, MergeOutcome::NotCompleted,
        [&](Transaction& tx) -> std::expected<MergeOutcome, StoreError> {
            // Both speakers are checked before the first write, so leaving here with
            // NothingToMerge changes nothing.
            for (Speaker speaker : {from, into}) {
                auto has = speaker_has_lines(tx, meeting_id, speaker);
                if (!has)
                    return std::unexpected(std::move(has.error()));
                if (!*has)
                    return MergeOutcome::NothingToMerge;
            }

            const std::string from_key = transcript::format_speaker(from);
            const std::string into_key = transcript::format_speaker(into);
            auto positions = tx.conn().query<std::int64_t>(
                "SELECT position FROM transcript_lines WHERE meeting_id = ?1 AND speaker = ?2\n"
                "                 ORDER BY position",
                [](Row& row) { return row.int64(0); }, meeting_id, from_key);
            if (!positions)
                return db_failure(positions);
            auto from_name = read_speaker_name(tx, meeting_id, from_key);
            if (!from_name)
                return std::unexpected(std::move(from_name.error()));
            // Read ahead of the update for the same reason: this is the text that the undo
            // restores. An empty inner optional means that there is no body to rewrite.
            auto minutes_before = read_minutes_body(tx, meeting_id);
            if (!minutes_before)
                return std::unexpected(std::move(minutes_before.error()));

            auto moved = tx.conn().execute(
                "UPDATE transcript_lines SET speaker = ?3 WHERE meeting_id = ?1 AND speaker = ?2",
                meeting_id, from_key, into_key);
            if (!moved)
                return db_failure(moved);
            // Comes after the name was read for the record. The name of `into`, if there is one,
            // is left alone.
            if (auto dropped = delete_speaker_name(tx, meeting_id, from_key); !dropped)
                return std::unexpected(std::move(dropped.error()));

            std::optional<std::string> minutes_after;
            if (*minutes_before) {
                auto body = merged_body(**minutes_before, from, into);
                if (!body)
                    return std::unexpected(std::move(body.error()));
                // The revision rises with the body, here and in the undo, and never goes back: a
                // merge at revision 4 gives 5, and its undo gives 6 with the old text.
                auto updated = tx.conn().execute(
                    "UPDATE minutes SET body = ?2, revision = revision + 1 WHERE meeting_id = ?1",
                    meeting_id, *body);
                if (!updated)
                    return db_failure(updated);
                // Keeps the very text that was just written, because the undo recognises untouched
                // minutes by comparing against it.
                minutes_after = std::move(*body);
            }

            // Written in the same transaction as the changes it describes, so neither can be
            // stored without the other.
            auto recorded = tx.conn().execute(
                "INSERT INTO speaker_merges\n"
                "                 (meeting_id, from_speaker, into_speaker, line_positions, from_name,\n"
                "                  minutes_before, minutes_after)\n"
                "             VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7)",
                meeting_id, from_key, into_key, minutes::positions_json(*positions), *from_name,
                *minutes_before, minutes_after);
            if (!recorded)
                return db_failure(recorded);
            return MergeOutcome::Merged;
        });
}

std::expected<UnmergeOutcome, StoreError> unmerge_speaker_rows(const MeetingStore& store,
                                                               std::int64_t meeting_id) {
    return completed_meeting_transaction(
        store, meeting_id, UnmergeOutcome::NotCompleted,
        [&](Transaction& tx) -> std::expected<UnmergeOutcome, StoreError> {
            // The highest id is the newest merge. After A into B and then B into C, C must give
            // back B's lines first; undoing A first would look for its lines under B and find
            // none.
            auto record = tx.conn().query_one<MergeRecord>(
                "SELECT id, from_speaker, into_speaker, line_positions, from_name,\n"
                "                        minutes_before, minutes_after\n"
                "                 FROM speaker_merges WHERE meeting_id = ?1 ORDER BY id DESC LIMIT 1",
                [](Row& row) {
                    return MergeRecord{row.int64(0),   row.text(1),     row.text(2),
                                       row.text(3),    row.opt_text(4), row.opt_text(5),
                                       row.opt_text(6)};
                },
                meeting_id);
            if (!record)
                return db_failure(record);
            if (!*record)
                return UnmergeOutcome::NothingToUndo;
            const MergeRecord& merge = **record;

            auto positions = positions_from_column(merge.line_positions);
            if (!positions)
                return std::unexpected(std::move(positions.error()));
            // A line goes back only while it still has the receiving speaker.
            for (std::int64_t position : *positions) {
                // The last condition skips lines that were given to someone else since the merge.
                // Such an update changes zero rows, which is not treated as a failure.
                auto moved = tx.conn().execute(
                    "UPDATE transcript_lines SET speaker = ?3\n"
                    "                 WHERE meeting_id = ?1 AND position = ?2 AND speaker = ?4",
                    meeting_id, position, merge.from_speaker, merge.into_speaker);
                if (!moved)
                    return db_failure(moved);
            }

            // If the merged speaker had no name, the delete also removes one given after the
            // merge, since naming does not require that the speaker has lines.
            auto named = merge.from_name ? put_speaker_name(tx, meeting_id, merge.from_speaker,
                                                            *merge.from_name)
                                         : delete_speaker_name(tx, meeting_id, merge.from_speaker);
            if (!named)
                return std::unexpected(std::move(named.error()));

            // Minutes edited or rebuilt since the merge no longer match and stay as they are.
            if (merge.minutes_before && merge.minutes_after) {
                // The old text is compared inside the statement, so check and restore are one
                // step. When it differs, zero rows change and the undo still goes on to its end.
                auto restored = tx.conn().execute(
                    "UPDATE minutes SET body = ?2, revision = revision + 1\n"
                    "                 WHERE meeting_id = ?1 AND body = ?3",
                    meeting_id, *merge.minutes_before, *merge.minutes_after);
                if (!restored)
                    return db_failure(restored);
            }

            // Removing the record makes the merge before it the newest, ready for the next undo.
            auto deleted = tx.conn().execute("DELETE FROM speaker_merges WHERE id = ?1", merge.id);
            if (!deleted)
                return db_failure(deleted);
            return UnmergeOutcome::Undone;
        });
}

std::expected<std::optional<LastMerge>, StoreError> read_last_merge(const MeetingStore& store,
                                                                    std::int64_t meeting_id) {
    return store.locked([&](Connection& conn) {
        // Picks the row by the same order as unmerge_speaker_rows, so it shows the merge that the
        // next undo would take back.
        return from_db(conn.query_one<LastMerge>(
            "SELECT from_speaker, into_speaker FROM speaker_merges\n"
            "                 WHERE meeting_id = ?1 ORDER BY id DESC LIMIT 1",
            [](Row& row) {
                return LastMerge{speaker_from_key(row.text(0)), speaker_from_key(row.text(1))};
            },
            meeting_id));
    });
}

nlohmann::ordered_json serialize_last_merge(const LastMerge& merge) {
    // The ordered object keeps insertion order, so "from" comes out ahead of "into" as long as
    // these lines keep their order.
    nlohmann::ordered_json json = nlohmann::ordered_json::object();
    json["from"] = transcript::format_speaker(merge.from);
    json["into"] = transcript::format_speaker(merge.into);
    return json;
}

}  // namespace sorvenda::store
