/*
 * Reads and writes the rows of the meetings table, turning them into `MeetingRecord` values and
 * their status and form to and from stored text. The work runs under the store lock, or in a
 * transaction where several deletes must stand or fall together, and database errors leave as
 * `StoreError`. The full list is read through a value kept with the store and handed out shared,
 * while `visit_meetings` steps through the same query row by row. New rows go through one insert
 * helper that can pick an id itself when SQLite's counting has run out.
 */
#include "store/meetings.h"

#include <array>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>

#include <fmt/format.h>

#include "store/kept.h"

namespace sorvenda::store {
namespace {

// A text's place here is the numeric value of its `MeetingStatus`, as both conversions below cast
// between the two, so the order must follow the enum's. The texts are also what rows store and
// what the SQL below spells out, so rewording one needs the stored rows and those queries changed
// with it.
constexpr std::array<std::string_view, 7> kStatusTexts = {
    "recording", "recorded", "scheduled", "queued", "processing", "failed", "completed"};

// Every table that holds rows of one meeting, deleted with it.
constexpr std::array<std::string_view, 10> kChildTables = {
    "transcript_lines", "stage_segments",     "stage_voice_spans", "speaker_names", "minutes",
    "exported_files",   "auto_save_failures", "speaker_merges",    "bookmarks",     "done"};

// A cached statement is reset when it is left, also on an early return, so that no read stays
// open on the connection.
struct ResetOnExit {
    Statement& stmt;
    ~ResetOnExit() { stmt.reset(); }
};

// Every id of a cached statement, its parameters bound as ?1, ?2, ….
template <class... Args>
std::expected<std::vector<std::int64_t>, DbError> cached_ids(Connection& conn, std::string_view sql,
                                                             const Args&... args) {
    auto stmt = conn.cached(sql);
    if (!stmt)
        return std::unexpected(stmt.error());
    // Made only after the error check, because it dereferences the statement. From here on each
    // way out resets it, a failed step included.
    ResetOnExit reset{**stmt};
    // The fold binds from left to right, so the first argument goes to ?1 and the second to ?2;
    // with no arguments nothing is bound.
    int index = 1;
    ((*stmt)->bind(index++, args), ...);
    std::vector<std::int64_t> ids;
    for (;;) {
        auto more = (*stmt)->step();
        if (!more)
            return std::unexpected(more.error());
        // A step that succeeds without a row is the end of the result, so a query that matches
        // nothing answers an empty list and not an error.
        if (!*more)
            return ids;
        ids.push_back((*stmt)->int64(0));
    }
}

}  // namespace

std::string_view meeting_status_text(MeetingStatus status) {
    return kStatusTexts[static_cast<std::size_t>(status)];
}

// Finds the text's place in `kStatusTexts` and casts it back. A text that is not in the table
// reads as recorded, so an unknown status does not make the row unreadable.
MeetingStatus meeting_status_from_text(std::string_view text) {
    for (std::size_t i = 0; i < kStatusTexts.size(); ++i) {
        if (kStatusTexts[i] == text)
            return static_cast<MeetingStatus>(i);
    }
    return MeetingStatus::Recorded;
}

std::string_view meeting_form_text(MeetingForm form) {
    return form == MeetingForm::File ? "file" : "online";
}

// Anything but "file" reads as online, the mirror of `meeting_form_text`, which writes anything
// but `File` as "online".
MeetingForm meeting_form_from_text(std::string_view text) {
    return text == "file" ? MeetingForm::File : MeetingForm::Online;
}

// Columns are taken by position, so a query that uses this reader must select id, title,
// started_at, duration_seconds, status, scheduled_at and form in that order.
std::expected<MeetingRecord, DbError> meeting_from_row(Row& row) {
    MeetingRecord record;
    std::string status;
    std::optional<std::int64_t> scheduled_at;
    std::string form;
    if (auto read = row.checked_columns(record.id, record.title, record.started_at,
                                        record.duration_seconds, status, scheduled_at, form);
        !read)
        return std::unexpected(std::move(read.error()));
    record.status = meeting_status_from_text(status);
    record.form = meeting_form_from_text(form);
    // A time left in the column outside the scheduled status means nothing.
    if (record.status == MeetingStatus::Scheduled)
        record.scheduled_at = scheduled_at;
    return record;
}

// A missing meeting is an empty optional inside a successful result; the error side is for a read
// that failed.
std::expected<std::optional<MeetingRecord>, StoreError> read_meeting(const MeetingStore& store,
                                                                     std::int64_t meeting_id) {
    return store.locked([&](Connection& conn) {
        return from_db(conn.query_one<MeetingRecord>(
            "SELECT id, title, started_at, duration_seconds, status, scheduled_at, form\n"
            "             FROM meetings WHERE id = ?1",
            meeting_from_row, meeting_id));
    });
}

namespace {

// The list as last read: years of meetings are listed again for every search.
struct MeetingListKeeping {
    // The table named here is what the kept list depends on. A list query that came to read
    // another table would need that table named too.
    KeptValue<std::vector<MeetingRecord>> list{{Table::meetings}};
};

}  // namespace

// Callers share one constant list and must not expect to change it. Which list object they get
// matters as well: `MeetingTextsSearch::rules_out_before_lines` keeps what it gathered for one
// shared list and gathers again when given another.
std::expected<std::shared_ptr<const std::vector<MeetingRecord>>, StoreError> read_meeting_list(
    const MeetingStore& store) {
    return store.kept<MeetingListKeeping>().list.read(store, [&] {
        return store.locked([](Connection& conn) {
            return from_db(conn.query<MeetingRecord>(kMeetingListSql, meeting_from_row));
        });
    });
}

std::expected<std::vector<MeetingRecord>, StoreError> read_meetings(const MeetingStore& store) {
    auto list = read_meeting_list(store);
    if (!list)
        return std::unexpected(std::move(list.error()));
    // Copies the whole list, so the caller may change its records without touching the shared one.
    return **list;
}

// Holds one record at a time instead of the whole list. `visit` runs with the store lock held and
// the statement open, so it should be brief. A failure part way ends the walk with an error after
// the earlier records have already been visited.
std::expected<void, StoreError> visit_meetings(const MeetingStore& store,
                                               const std::function<void(MeetingRecord&)>& visit) {
    return store.locked([&](Connection& conn) -> std::expected<void, StoreError> {
        auto stmt = conn.cached(kMeetingListSql);
        if (!stmt)
            return db_failure(stmt);
        ResetOnExit reset{**stmt};
        for (;;) {
            auto more = (*stmt)->step();
            if (!more)
                return db_failure(more);
            if (!*more)
                return {};
            auto record = meeting_from_row(**stmt);
            if (!record)
                return db_failure(record);
            // The record is built anew for each row and not used after the call, so `visit` may
            // move its strings out.
            visit(*record);
        }
    });
}

// Imports in the recorded status, latest start first; of two with the same start the higher id
// comes first, so the order is settled.
std::expected<std::vector<std::int64_t>, StoreError> read_recorded_import_ids(
    const MeetingStore& store) {
    return store.locked([&](Connection& conn) {
        return from_db(
            cached_ids(conn,
                       "SELECT id FROM meetings WHERE status = 'recorded' AND form = 'file'\n"
                       "             ORDER BY started_at DESC, id DESC"));
    });
}

// Takes the caller's transaction, so that the answer and the writes that rest on it see the same
// state.
std::expected<bool, StoreError> meeting_is_completed(Transaction& tx, std::int64_t meeting_id) {
    auto completed = from_db(tx.conn().query_one<bool>(
        "SELECT status = 'completed' FROM meetings WHERE id = ?1",
        [](Row& row) { return row.int64(0) != 0; }, meeting_id));
    if (!completed)
        return std::unexpected(std::move(completed.error()));
    // No row means the meeting does not exist, which counts as not completed.
    return completed->value_or(false);
}

std::expected<std::vector<std::int64_t>, StoreError> read_recording_meeting_ids(
    const MeetingStore& store) {
    return store.locked([&](Connection& conn) {
        return from_db(
            cached_ids(conn, "SELECT id FROM meetings WHERE status = 'recording' ORDER BY id"));
    });
}

std::expected<std::vector<std::int64_t>, StoreError> read_meeting_ids_with_status(
    const MeetingStore& store, MeetingStatus status) {
    return store.locked([&](Connection& conn) {
        return from_db(cached_ids(conn, "SELECT id FROM meetings WHERE status = ?1 ORDER BY id",
                                  meeting_status_text(status)));
    });
}

// Completed rows without a time are left out by the query, so the second column is never null when
// it is read as a plain integer.
std::expected<std::vector<CompletedTime>, StoreError> read_completed_times(
    const MeetingStore& store) {
    return store.locked([&](Connection& conn) {
        return from_db(conn.query<CompletedTime>(
            "SELECT id, completed_at FROM meetings\n"
            "             WHERE status = 'completed' AND completed_at IS NOT NULL ORDER BY id",
            [](Row& row) {
                return CompletedTime{row.int64(0), row.int64(1)};
            }));
    });
}

namespace {

// An id that a new meeting can take once SQLite's own counting has reached the top of the id range
// (a row another program wrote there, kept in the count after it is deleted): the one after the
// highest id below the top, or else the first free one. None while the counting has not reached
// the top, or when no id is free.
std::expected<std::optional<std::int64_t>, DbError> id_past_the_count(Connection& conn) {
    // Both sources are needed: the count remembers a top id whose row was deleted, and the table
    // shows one that is there now. Each falls back to 0, as the count may have no row yet and the
    // highest id of an empty table is null.
    auto reached = conn.query_one<bool>(
        "SELECT max(coalesce((SELECT seq FROM sqlite_sequence WHERE name = 'meetings'), 0),\n"
        "           coalesce((SELECT max(id) FROM meetings), 0)) = 9223372036854775807",
        [](Row& row) { return row.int64(0) != 0; });
    if (!reached)
        return std::unexpected(std::move(reached.error()));
    if (!reached->value_or(false))
        return std::nullopt;
    // With ids 1, 2, 5 and the top one, this gives 6. With the top id alone it gives 1.
    auto after_highest = conn.query_one<std::int64_t>(
        "SELECT coalesce(max(id), 0) + 1 FROM meetings\n"
        "             WHERE id > 0 AND id < 9223372036854775807",
        [](Row& row) { return row.int64(0); });
    if (!after_highest)
        return std::unexpected(std::move(after_highest.error()));
    // When the id just below the top is taken, one more is the top itself, which may be in use, so
    // the search turns to gaps lower down.
    if (*after_highest && **after_highest < std::numeric_limits<std::int64_t>::max())
        return **after_highest;
    // The smallest id whose successor is free gives the first gap: ids 1, 2 and 4 give 3. Id 1 is
    // tested apart, since a gap before the first row follows no row: ids 2 and 3 give 1. Leaving
    // out the top id keeps `m.id + 1` from overflowing.
    auto first_free = conn.query_one<std::optional<std::int64_t>>(
        "SELECT CASE WHEN NOT EXISTS (SELECT 1 FROM meetings WHERE id = 1) THEN 1\n"
        "            ELSE (SELECT min(m.id + 1) FROM meetings AS m\n"
        "                   WHERE m.id > 0 AND m.id < 9223372036854775807\n"
        "                     AND NOT EXISTS (SELECT 1 FROM meetings AS n WHERE n.id = m.id + 1))\n"
        "       END",
        [](Row& row) { return row.opt_int64(0); });
    if (!first_free)
        return std::unexpected(std::move(first_free.error()));
    // Null, when no gap was found, and no row at all both become none.
    return first_free->value_or(std::nullopt);
}

// INSERT INTO meetings (`columns`) VALUES (`values`) with `args`, answering the new id. SQLite
// refuses a new row as "database or disk is full" once its counting has reached the top of the
// id range; the row then takes an id of id_past_the_count, so that recordings and imports go on.
// A disk that is full all the same still answers so.
template <class... Args>
std::expected<std::int64_t, DbError> insert_meeting_row(Connection& conn, std::string_view columns,
                                                        std::string_view values,
                                                        const Args&... args) {
    auto inserted = conn.insert(
        fmt::format("INSERT INTO meetings ({})\n             VALUES ({})", columns, values),
        args...);
    // Only the "full" error can mean that the ids ran out; success and other errors are answered
    // as they are.
    if (inserted || !is_disk_full_db(inserted.error()))
        return inserted;
    auto id = id_past_the_count(conn);
    if (!id)
        return std::unexpected(std::move(id.error()));
    // The counting has not reached the top, or no id is free, so the first error stands.
    if (!*id)
        return inserted;
    // The id is bound after the caller's arguments, so that their own ?1, ?2 keep their meaning.
    // With three arguments the id is ?4, written first in the values but passed last.
    return conn.insert(fmt::format("INSERT INTO meetings (id, {})\n             VALUES (?{}, {})",
                                   columns, sizeof...(Args) + 1, values),
                       args..., **id);
}

}  // namespace

// The row starts with a duration of 0, which `mark_recorded` replaces. The form is not named, so
// the column's default applies.
std::expected<std::int64_t, StoreError> insert_recording_meeting(const MeetingStore& store,
                                                                 std::string_view title,
                                                                 std::int64_t started_at) {
    return store.locked([&](Connection& conn) {
        return from_db(insert_meeting_row(conn, "title, started_at, duration_seconds, status",
                                          "?1, ?2, 0, 'recording'", title, started_at));
    });
}

// An import has its duration from the start and enters as recorded, so `read_recorded_import_ids`
// finds it at once.
std::expected<std::int64_t, StoreError> insert_imported_meeting(const MeetingStore& store,
                                                                std::string_view title,
                                                                std::int64_t started_at,
                                                                std::int64_t duration_seconds) {
    return store.locked([&](Connection& conn) {
        return from_db(insert_meeting_row(conn, "title, started_at, duration_seconds, status, form",
                                          "?1, ?2, ?3, 'recorded', 'file'", title, started_at,
                                          duration_seconds));
    });
}

std::expected<void, StoreError> mark_recorded(const MeetingStore& store, std::int64_t meeting_id,
                                              std::int64_t duration_seconds,
                                              const std::optional<std::string>& title) {
    return store.locked([&](Connection& conn) -> std::expected<void, StoreError> {
        // An absent title is bound as null, and COALESCE then keeps the one in the row. An id
        // without a row updates nothing and still succeeds.
        auto updated = conn.execute(
            "UPDATE meetings SET status = 'recorded', duration_seconds = ?2,\n"
            "                    title = COALESCE(?3, title) WHERE id = ?1",
            meeting_id, duration_seconds, title);
        if (!updated)
            return std::unexpected(StoreError::sqlite(std::move(updated.error())));
        return {};
    });
}

// The status check and the update run under one hold of the lock, so no other caller of this store
// can change the status between them. A missing or recording meeting is an outcome, not an error,
// and leaves the title as it was.
std::expected<RenameOutcome, StoreError> rename_meeting_title(const MeetingStore& store,
                                                              std::int64_t meeting_id,
                                                              std::string_view title) {
    return store.locked([&](Connection& conn) -> std::expected<RenameOutcome, StoreError> {
        auto status = conn.query_one<std::string>(
            "SELECT status FROM meetings WHERE id = ?1", [](Row& row) { return row.text(0); },
            meeting_id);
        if (!status)
            return std::unexpected(StoreError::sqlite(std::move(status.error())));
        if (!*status)
            return RenameOutcome::NotFound;
        if (**status == "recording")
            return RenameOutcome::Recording;
        auto updated =
            conn.execute("UPDATE meetings SET title = ?2 WHERE id = ?1", meeting_id, title);
        if (!updated)
            return std::unexpected(StoreError::sqlite(std::move(updated.error())));
        return RenameOutcome::Changed;
    });
}

// Unlike `rename_meeting_title`, this looks at no status, so it also writes the title of a meeting
// that is recording. An unknown id changes nothing and succeeds.
std::expected<void, StoreError> write_meeting_title(const MeetingStore& store,
                                                    std::int64_t meeting_id,
                                                    std::string_view title) {
    return store.locked([&](Connection& conn) -> std::expected<void, StoreError> {
        auto updated =
            conn.execute("UPDATE meetings SET title = ?2 WHERE id = ?1", meeting_id, title);
        if (!updated)
            return std::unexpected(StoreError::sqlite(std::move(updated.error())));
        return {};
    });
}

// Removes the rows that belong to the meeting before the meeting's own, in one transaction, so
// that a meeting is not left half deleted. A new table with a `meeting_id` column has to be added
// to `kChildTables`, or its rows outlive their meeting. Deleting an id that has no rows succeeds.
std::expected<void, StoreError> delete_meeting_rows(const MeetingStore& store,
                                                    std::int64_t meeting_id) {
    return store.transaction([&](Transaction& tx) -> std::expected<void, StoreError> {
        Connection& conn = tx.conn();
        for (std::string_view table : kChildTables) {
            // The table names are our own constants; only the id is a parameter.
            std::string sql = "DELETE FROM ";
            // SQL takes parameters for values but not for table names, so the name has to be part
            // of the text.
            sql += table;
            sql += " WHERE meeting_id = ?1";
            if (auto deleted = conn.execute(sql, meeting_id); !deleted)
                return std::unexpected(StoreError::sqlite(std::move(deleted.error())));
        }
        if (auto deleted = conn.execute("DELETE FROM meetings WHERE id = ?1", meeting_id);
            !deleted) {
            return std::unexpected(StoreError::sqlite(std::move(deleted.error())));
        }
        return {};
    });
}

}  // namespace sorvenda::store
