/*
 * Keeps a meeting's minutes as one row holding a JSON body and a revision, and beside it the done
 * marks of its tasks. A mark is tied to a task by the task's exact text, so whatever replaces the
 * body must also bring the marks into line within the same transaction. Edits load the body,
 * change it and write it back with their marks; a rebuild overwrites the row, then may set the
 * meeting title and writes the tidied lines. Changes to an existing row raise its revision, which
 * lets an edit made against older minutes be turned away. Reads fetch the raw row first and parse
 * its body afterwards.
 */
#include "store/minutes_rows.h"

#include <algorithm>
#include <utility>

#include <fmt/format.h>

#include "base/strict_json.h"
#include "meeting_core/meeting/meeting_title.h"
#include "meeting_core/minutes/minutes_json.h"
#include "store/meetings.h"
#include "store/transcript_lines.h"

namespace sorvenda::store {
namespace {

using minutes::MinutesContent;

// The comparison is exact, so a task whose wording differs by one character counts as another
// task. Two tasks with equal text share one mark.
bool has_task_text(const MinutesContent& content, std::string_view what) {
    return std::ranges::any_of(content.tasks,
                               [&](const minutes::MinutesTask& task) { return task.what == what; });
}

struct DoneRow {
    std::string what;
    std::int64_t done_at = 0;
};

// Both values come from one read, so the revision compared is that of the body being edited.
struct StoredBody {
    std::string body;
    std::int64_t revision = 0;
};

// The shared procedure of the two edit writes; `make_edit` turns the stored minutes into the edit
// of the whole minutes, or none when it finds nothing to change.
template <class Make>
std::expected<MinutesWriteOutcome, StoreError> save_edit(
    const MeetingStore& store, std::int64_t meeting_id,
    std::optional<std::int64_t> expected_revision, Make&& make_edit) {
    // The load, the revision check and the write share one transaction, so no other store write
    // can come between them. Each outcome other than Saved is returned before the first write and
    // leaves the rows as they were.
    return completed_meeting_transaction(
        store, meeting_id, MinutesWriteOutcome::NotCompleted,
        [&](Transaction& tx) -> std::expected<MinutesWriteOutcome, StoreError> {
            auto stored = tx.conn().query_one<StoredBody>(
                "SELECT body, revision FROM minutes WHERE meeting_id = ?1",
                [](Row& row) -> std::expected<StoredBody, DbError> {
                    StoredBody stored;
                    if (auto read = row.checked_columns(stored.body, stored.revision); !read)
                        return std::unexpected(std::move(read.error()));
                    return stored;
                },
                meeting_id);
            if (!stored)
                return db_failure(stored);
            if (!*stored)
                return MinutesWriteOutcome::NoMinutes;
            // Without an expected revision the edit applies to whatever is stored. With one it
            // must match exactly: expecting 4 when the row is at 5 answers Stale.
            if (expected_revision && *expected_revision != (*stored)->revision)
                return MinutesWriteOutcome::Stale;

            // The 0 is the position of `body` in the select above; it only tells a conversion
            // error which column failed.
            auto content = minutes_from_body((*stored)->body, 0);
            if (!content)
                return std::unexpected(std::move(content.error()));
            std::optional<minutes::MinutesEdit> edit = make_edit(*content);
            if (!edit)
                return MinutesWriteOutcome::NotApplied;
            // An edit that does not fit the stored minutes also answers Stale, so a caller that
            // passed no revision can still get that outcome.
            auto applied = minutes::apply_minutes_edit(*content, *edit);
            if (!applied)
                return MinutesWriteOutcome::Stale;

            auto body = minutes_body_json(applied->content);
            if (!body)
                return db_failure(body);
            // Format and creation time stay as they were; only a rebuild replaces them.
            auto updated = tx.conn().execute(
                "UPDATE minutes SET body = ?2, hand_edited = 1, revision = revision + 1\n"
                "             WHERE meeting_id = ?1",
                meeting_id, *body);
            if (!updated)
                return db_failure(updated);

            // Read in full before anything is deleted, because the second loop below still needs
            // the times of marks the first loop removes.
            auto marks = tx.conn().query<DoneRow>(
                "SELECT what, done_at FROM done WHERE meeting_id = ?1",
                [](Row& row) {
                    return DoneRow{row.text(0), row.int64(1)};
                },
                meeting_id);
            if (!marks)
                return db_failure(marks);
            // This loop must come before the inserts. Run after them, it could delete a mark just
            // written, when the new text equals an old marked text that is not in `kept`.
            for (const DoneRow& mark : *marks) {
                if (std::ranges::find(applied->kept, mark.what) != applied->kept.end())
                    continue;
                auto deleted = tx.conn().execute(
                    "DELETE FROM done WHERE meeting_id = ?1 AND what = ?2", meeting_id, mark.what);
                if (!deleted)
                    return db_failure(deleted);
            }
            // A changed text keeps the time its item was first marked; a mark the new text
            // already had stays as it is.
            for (const minutes::ChangedTaskText& change : applied->changed) {
                // Looks in the list read earlier, not in the table. If "Send draft" was marked at
                // 1700 and now reads "Send final draft", the old mark is found here and the new
                // text is inserted with 1700. An item that was not marked gets no mark.
                auto mark = std::ranges::find(*marks, change.stored_what, &DoneRow::what);
                if (mark == marks->end())
                    continue;
                auto inserted = tx.conn().execute(
                    "INSERT OR IGNORE INTO done (meeting_id, what, done_at) VALUES (?1, ?2, ?3)",
                    meeting_id, change.new_what, mark->done_at);
                if (!inserted)
                    return db_failure(inserted);
            }
            return MinutesWriteOutcome::Saved;
        });
}

// At most one row: meeting_id is the table's key.
std::expected<std::optional<MinutesRow>, StoreError> read_minutes_row_on(Connection& conn,
                                                                         std::int64_t meeting_id) {
    // Formatted once, on the first call, and reused from then on; the meeting id is bound as a
    // parameter and is never part of the text.
    static const std::string sql =
        fmt::format("SELECT {} FROM minutes WHERE meeting_id = ?1", kMinutesRowColumns);
    auto rows = from_db(conn.query_cached<MinutesRow>(sql, minutes_row_from, meeting_id));
    if (!rows)
        return std::unexpected(std::move(rows.error()));
    if (rows->empty())
        return std::optional<MinutesRow>{};
    return std::optional<MinutesRow>(std::move(rows->front()));
}

}  // namespace

// The text is meant to be bound to a statement, so content that cannot be written as JSON is
// reported as a parameter conversion error, which callers pass on like other database errors.
std::expected<std::string, DbError> minutes_body_json(const MinutesContent& content) {
    auto text = minutes::minutes_body_text(content);
    if (!text)
        return std::unexpected(parameter_conversion_error(text.error().message));
    return std::move(*text);
}

namespace {

// A stored body read by `read`; what does not read is the column's conversion error.
template <class T, class Read>
std::expected<T, StoreError> read_body(std::string_view body, int column, const Read& read) {
    // `column` plays no part in the parsing; it goes only into the error, so each caller passes
    // the position `body` has in its own select.
    auto read_out = read(body);
    if (!read_out)
        return std::unexpected(
            StoreError::sqlite(column_conversion_error(column, read_out.error().message)));
    return std::move(*read_out);
}

}  // namespace

std::expected<MinutesContent, StoreError> minutes_from_body(std::string_view body, int column) {
    return read_body<MinutesContent>(body, column, minutes::deserialize_minutes_content);
}

// For callers that need the tasks alone; failures take the same form as in minutes_from_body.
std::expected<std::vector<minutes::MinutesTask>, StoreError> minutes_tasks_from_body(
    std::string_view body, int column) {
    return read_body<std::vector<minutes::MinutesTask>>(body, column,
                                                        minutes::deserialize_minutes_tasks);
}

std::expected<void, StoreError> write_minutes(Transaction& tx, std::int64_t meeting_id,
                                              const BuiltMinutes& built) {
    auto body = minutes_body_json(built.content);
    if (!body)
        return db_failure(body);
    // An update in place keeps the revision counting: a row at 7 goes to 8, and an edit still
    // expecting 7 then answers Stale. Deleting and inserting the row would lose that count.
    // Clearing hand_edited records that the new body replaces any edits made by hand. A first
    // insert names neither column, so both take the table's defaults.
    auto written = tx.conn().execute(
        "INSERT INTO minutes (meeting_id, format, body, created_at) VALUES (?1, ?2, ?3, ?4)\n"
        "             ON CONFLICT(meeting_id) DO UPDATE SET format = excluded.format,\n"
        "                 body = excluded.body, created_at = excluded.created_at,\n"
        "                 hand_edited = 0, revision = revision + 1",
        meeting_id, minutes::minutes_format_name(built.format), *body, built.created_at);
    if (!written)
        return db_failure(written);

    // A rebuild has no list of changed texts as an edit has, so a mark survives only if some new
    // task has exactly the same text. A reworded task loses its mark.
    auto marks = tx.conn().query<std::string>(
        "SELECT what FROM done WHERE meeting_id = ?1", [](Row& row) { return row.text(0); },
        meeting_id);
    if (!marks)
        return db_failure(marks);
    for (const std::string& what : *marks) {
        if (has_task_text(built.content, what))
            continue;
        auto deleted = tx.conn().execute("DELETE FROM done WHERE meeting_id = ?1 AND what = ?2",
                                         meeting_id, what);
        if (!deleted)
            return db_failure(deleted);
    }
    return {};
}

std::expected<void, StoreError> adopt_minutes_title(Transaction& tx, std::int64_t meeting_id,
                                                    const BuiltMinutes& built) {
    // A build that produced no title leaves the meeting's title alone and still succeeds.
    if (!built.title)
        return {};
    struct TitleRow {
        std::string title;
        std::int64_t started_at = 0;
    };
    auto meeting = tx.conn().query_one<TitleRow>(
        "SELECT title, started_at FROM meetings WHERE id = ?1",
        [](Row& row) {
            return TitleRow{row.text(0), row.int64(1)};
        },
        meeting_id);
    if (!meeting)
        return db_failure(meeting);
    // Only a title that is still the default for this start time and offset is replaced, so a
    // title the user chose survives a rebuild. The missing-row test must come first, since the
    // second half reads the row; a missing meeting is not an error here.
    if (!*meeting ||
        !meeting::is_default_title((*meeting)->title, (*meeting)->started_at, built.utc_offset))
        return {};
    auto updated =
        tx.conn().execute("UPDATE meetings SET title = ?2 WHERE id = ?1", meeting_id, *built.title);
    if (!updated)
        return db_failure(updated);
    return {};
}

// An empty optional means the meeting has no minutes row, as distinct from a failed read.
std::expected<std::optional<std::string>, StoreError> read_minutes_body(Transaction& tx,
                                                                        std::int64_t meeting_id) {
    return from_db(tx.conn().query_one<std::string>(
        "SELECT body FROM minutes WHERE meeting_id = ?1",
        [](Row& row) { return row.checked_text(0); }, meeting_id));
}

std::expected<bool, StoreError> save_rebuilt_minutes(const MeetingStore& store,
                                                     std::int64_t meeting_id,
                                                     const BuiltMinutes& built) {
    // Body, title and transcript lines belong to the same build, so they are written in one
    // transaction. False means the meeting is missing or not completed, and none of the three
    // steps ran.
    return completed_meeting_transaction(
        store, meeting_id, false, [&](Transaction& tx) -> std::expected<bool, StoreError> {
            if (auto written = write_minutes(tx, meeting_id, built); !written)
                return std::unexpected(std::move(written.error()));
            if (auto adopted = adopt_minutes_title(tx, meeting_id, built); !adopted)
                return std::unexpected(std::move(adopted.error()));
            if (auto tidied = write_tidied_lines(tx, meeting_id, built.tidied); !tidied)
                return std::unexpected(std::move(tidied.error()));
            return true;
        });
}

std::expected<MinutesWriteOutcome, StoreError> write_minutes_edit(
    const MeetingStore& store, std::int64_t meeting_id,
    std::optional<std::int64_t> expected_revision, const minutes::MinutesEdit& edit) {
    // The edit is already complete, so the stored minutes are ignored and NotApplied cannot come
    // from this path.
    return save_edit(store, meeting_id, expected_revision,
                     [&](const MinutesContent&) { return std::optional(edit); });
}

std::expected<MinutesWriteOutcome, StoreError> write_task_change(
    const MeetingStore& store, std::int64_t meeting_id,
    std::optional<std::int64_t> expected_revision, const minutes::TaskTarget& target,
    const std::optional<minutes::TaskChange>& change) {
    // The change to one task is worked out from the minutes just read in the transaction, not from
    // the caller's copy; when it yields no edit, the answer is NotApplied.
    return save_edit(store, meeting_id, expected_revision, [&](const MinutesContent& stored) {
        return minutes::apply_task_change(stored, target, change);
    });
}

std::expected<bool, StoreError> write_task_done(const MeetingStore& store, std::int64_t meeting_id,
                                                std::string_view what, bool done,
                                                std::int64_t done_at) {
    // Unlike the edits, this does not look at the meeting's status; it needs only a minutes row
    // that contains the task.
    return store.transaction([&](Transaction& tx) -> std::expected<bool, StoreError> {
        auto body = read_minutes_body(tx, meeting_id);
        if (!body)
            return std::unexpected(std::move(body.error()));
        if (!*body)
            return false;
        auto content = minutes_from_body(**body, 0);
        if (!content)
            return std::unexpected(std::move(content.error()));
        // Checked for unmarking as well. Without it, a mark could be stored for a text that no
        // task has.
        if (!has_task_text(*content, what))
            return false;

        auto changed =
            done ? tx.conn().execute(
                       "INSERT OR IGNORE INTO done (meeting_id, what, done_at) VALUES (?1, ?2, ?3)",
                       meeting_id, what, done_at)
                 : tx.conn().execute("DELETE FROM done WHERE meeting_id = ?1 AND what = ?2",
                                     meeting_id, what);
        if (!changed)
            return db_failure(changed);
        // Only a real change raises the revision. Marking a task at revision 5 inserts one row and
        // gives 6; marking it again is ignored, changes no row, keeps the first time and stays at
        // 6. Both calls answer true.
        if (*changed > 0) {
            auto bumped = tx.conn().execute(
                "UPDATE minutes SET revision = revision + 1 WHERE meeting_id = ?1", meeting_id);
            if (!bumped)
                return db_failure(bumped);
        }
        return true;
    });
}

std::expected<std::set<std::string>, StoreError> read_done_tasks(const MeetingStore& store,
                                                                 std::int64_t meeting_id) {
    // A meeting without marks, or one that does not exist, gives an empty set. The set is built
    // after the lock is released.
    auto texts = store.locked([&](Connection& conn) {
        return from_db(conn.query_cached<std::string>(
            "SELECT what FROM done WHERE meeting_id = ?1", [](Row& row) { return row.text(0); },
            meeting_id));
    });
    if (!texts)
        return std::unexpected(std::move(texts.error()));
    return std::set<std::string>(std::make_move_iterator(texts->begin()),
                                 std::make_move_iterator(texts->end()));
}

std::expected<MinutesRow, DbError> minutes_row_from(const Row& row) {
    MinutesRow raw;
    // Columns are read by position, so this order must match kMinutesRowColumns; a column added to
    // one must be added at the same place in the other.
    if (auto read = row.checked_columns(raw.format, raw.body, raw.created_at, raw.hand_edited,
                                        raw.revision);
        !read)
        return std::unexpected(std::move(read.error()));
    return raw;
}

std::expected<StoredMinutes, StoreError> parse_minutes_row(const MinutesRow& row) {
    // In this row shape `format` is column 0 and `body` column 1, unlike the selects above that
    // ask for the body first.
    auto content = minutes_from_body(row.body, 1);
    if (!content)
        return std::unexpected(std::move(content.error()));
    return StoredMinutes{std::move(*content), row.created_at, row.revision, row.hand_edited != 0,
                         minutes::minutes_format_from_column(row.format)};
}

std::expected<std::optional<StoredMinutes>, StoreError> read_minutes(const MeetingStore& store,
                                                                     std::int64_t meeting_id) {
    // Only the query runs under the lock. The body is parsed after it is released, so large
    // minutes do not hold up other users of the store.
    auto row =
        store.locked([&](Connection& conn) { return read_minutes_row_on(conn, meeting_id); });
    if (!row)
        return std::unexpected(std::move(row.error()));
    // No minutes is a normal answer, given as an empty optional; a body that cannot be parsed is
    // an error.
    if (!*row)
        return std::optional<StoredMinutes>{};
    auto stored = parse_minutes_row(**row);
    if (!stored)
        return std::unexpected(std::move(stored.error()));
    return std::optional<StoredMinutes>(std::move(*stored));
}

}  // namespace sorvenda::store
