/*
 * Brings a database file up to the tables and columns the program expects, and supplies the store
 * lock and the file checks around opening. On start the folder's files are checked first, then
 * open_store creates tables, adds columns, builds indexes and fills in old rows, and then the open
 * connection is compared with the folder's entry. MeetingStore takes that connection over, and its
 * copies share it. The text index functions only pass calls on to the keeper held in that shared
 * state.
 */
#include "store/store.h"

#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "base/folder_fd.h"
#include "store/text_index_repair.h"

namespace sorvenda::store {
namespace {

// One CREATE TABLE a table, `meetings` first and `done` last. Columns that arrive by migration
// are not declared here: `add_missing_columns` appends them, on a new file as on an old one.
constexpr const char* kSchema = R"sql(
CREATE TABLE IF NOT EXISTS meetings (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    title TEXT NOT NULL,
    started_at INTEGER NOT NULL,
    duration_seconds INTEGER NOT NULL,
    status TEXT NOT NULL DEFAULT 'recorded'
);
CREATE TABLE IF NOT EXISTS transcript_lines (
    meeting_id INTEGER NOT NULL,
    position INTEGER NOT NULL,
    start_ms INTEGER NOT NULL,
    end_ms INTEGER NOT NULL,
    speaker TEXT NOT NULL,
    text TEXT NOT NULL,
    PRIMARY KEY (meeting_id, position)
);
CREATE TABLE IF NOT EXISTS stage_segments (
    meeting_id INTEGER NOT NULL,
    voice TEXT NOT NULL,
    position INTEGER NOT NULL,
    start_ms INTEGER NOT NULL,
    end_ms INTEGER NOT NULL,
    text TEXT NOT NULL,
    PRIMARY KEY (meeting_id, voice, position)
);
CREATE TABLE IF NOT EXISTS stage_voice_spans (
    meeting_id INTEGER NOT NULL,
    position INTEGER NOT NULL,
    start_ms INTEGER NOT NULL,
    end_ms INTEGER NOT NULL,
    grp INTEGER NOT NULL,
    PRIMARY KEY (meeting_id, position)
);
CREATE TABLE IF NOT EXISTS speaker_names (
    meeting_id INTEGER NOT NULL,
    speaker TEXT NOT NULL,
    name TEXT NOT NULL,
    PRIMARY KEY (meeting_id, speaker)
);
CREATE TABLE IF NOT EXISTS settings (
    key TEXT PRIMARY KEY,
    value TEXT NOT NULL
);
CREATE TABLE IF NOT EXISTS minutes (
    meeting_id INTEGER PRIMARY KEY,
    format TEXT NOT NULL,
    body TEXT NOT NULL,
    created_at INTEGER NOT NULL
);
CREATE TABLE IF NOT EXISTS custom_formats (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    name TEXT NOT NULL,
    detail TEXT NOT NULL,
    headings TEXT NOT NULL
);
CREATE TABLE IF NOT EXISTS exported_files (
    meeting_id INTEGER NOT NULL,
    kind TEXT NOT NULL,
    path TEXT NOT NULL,
    PRIMARY KEY (meeting_id, kind)
);
CREATE TABLE IF NOT EXISTS auto_save_failures (
    meeting_id INTEGER PRIMARY KEY,
    reason TEXT NOT NULL
);
CREATE TABLE IF NOT EXISTS speaker_merges (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    meeting_id INTEGER NOT NULL,
    from_speaker TEXT NOT NULL,
    into_speaker TEXT NOT NULL,
    line_positions TEXT NOT NULL,
    from_name TEXT,
    minutes_before TEXT,
    minutes_after TEXT
);
CREATE TABLE IF NOT EXISTS dictionary_entries (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    correct TEXT NOT NULL,
    variants TEXT NOT NULL,
    enabled INTEGER NOT NULL DEFAULT 1,
    created_at INTEGER NOT NULL
);
CREATE TABLE IF NOT EXISTS bookmarks (
    meeting_id INTEGER NOT NULL,
    at_ms INTEGER NOT NULL,
    PRIMARY KEY (meeting_id, at_ms)
);
CREATE TABLE IF NOT EXISTS done (
    meeting_id INTEGER NOT NULL,
    what TEXT NOT NULL,
    done_at INTEGER NOT NULL,
    PRIMARY KEY (meeting_id, what)
);
)sql";

// Kept apart from kSchema because meetings_by_status names `form`, which the CREATE TABLE does not
// declare. Even on a new file the column exists only after add_missing_columns has run.
constexpr const char* kMeetingIndexes = R"sql(
CREATE INDEX IF NOT EXISTS meetings_by_start ON meetings (started_at);
CREATE INDEX IF NOT EXISTS meetings_by_status ON meetings (status, form);
)sql";

// `status` is also in kSchema, so only a file whose table lacks it gains it here. SQLite refuses
// to add a NOT NULL column without a non-null default, so each such entry carries one; the others
// read NULL in rows that already exist.
const std::vector<ColumnDecl> kMeetingColumns = {
    {"status", "TEXT NOT NULL DEFAULT 'recorded'"},
    {"failed_stage", "TEXT"},
    {"failure_reason", "TEXT"},
    {"queued_seq", "INTEGER"},
    {"transcribed", "INTEGER NOT NULL DEFAULT 0"},
    {"scheduled_at", "INTEGER"},
    {"minutes_reached", "INTEGER NOT NULL DEFAULT 0"},
    {"form", "TEXT NOT NULL DEFAULT 'online'"},
    {"completed_at", "INTEGER"},
    {"voice_people", "INTEGER"},
    {"voice_grouped", "INTEGER NOT NULL DEFAULT 0"},
};

const std::vector<ColumnDecl> kMinutesColumns = {
    {"hand_edited", "INTEGER NOT NULL DEFAULT 0"},
    {"revision", "INTEGER NOT NULL DEFAULT 0"},
};

// No defaults, so lines stored before the migration hold NULL in all of these.
const std::vector<ColumnDecl> kTranscriptLineColumns = {
    {"original_text", "TEXT"},
    {"minutes_basis", "TEXT"},
    {"minutes_ack", "TEXT"},
    {"minutes_tidied", "TEXT"},
};

}  // namespace

// The change log starts watching once the connection sits in the shared state, so writes made on
// it earlier, such as those of open_store, are not in its counts.
MeetingStore::MeetingStore(Connection conn) : shared_(std::make_shared<Shared>(std::move(conn))) {
    shared_->changes.watch(shared_->conn.raw());
}

void start_text_index_build(const MeetingStore& store) {
    store.text_index().start();
}

void stop_text_index(const MeetingStore& store) {
    store.text_index().stop();
}

TextIndexProgress text_index_progress(const MeetingStore& store) {
    return store.text_index().progress();
}

void text_index_failed(const MeetingStore& store, const DbError& error) {
    store.text_index().failed(error);
}

void text_index_lines_left(const MeetingStore& store) {
    store.text_index().lines_left();
}

std::expected<void, DbError> add_missing_columns(Connection& conn, std::string_view table,
                                                 const std::vector<ColumnDecl>& columns) {
    auto names = conn.query<std::string>(fmt::format("PRAGMA table_info({})", table),
                                         [](Row& row) { return row.text(1); });
    if (!names)
        return std::unexpected(names.error());
    for (const auto& column : columns) {
        // On a new file `meetings` already has `status`, so that entry is skipped and
        // `failed_stage` is the first one added.
        if (std::find(names->begin(), names->end(), column.name) != names->end())
            continue;
        auto added = conn.execute_batch(fmt::format("ALTER TABLE {} ADD COLUMN {} {};", table,
                                                    column.name, column.declaration));
        if (!added)
            return added;
    }
    return {};
}

std::expected<void, StoreError> check_database_files(int data_folder_fd) {
    const std::string database(kDatabaseFileName);
    // The empty suffix checks the database file itself; the first refused entry ends the loop.
    for (const char* suffix : {"", "-journal", "-wal", "-shm"}) {
        if (auto refused = refused_entry_at(data_folder_fd, database + suffix))
            return std::unexpected(StoreError::refused(std::move(*refused)));
    }
    return {};
}

std::expected<void, StoreError> check_database_in_folder(const Connection& conn,
                                                         int data_folder_fd) {
    const char* name = sqlite3_db_filename(conn.raw(), "main");
    // SQLite gives a null or empty name for a database with no file behind it, such as an
    // in-memory one; both count as a mismatch.
    if (name != nullptr && *name != '\0' &&
        base::same_entry(data_folder_fd, kDatabaseFileName, std::filesystem::path(name)))
        return {};
    return std::unexpected(StoreError::sqlite(
        DbError{SQLITE_CANTOPEN, fmt::format("{}: {} is not the data folder's own",
                                             sqlite3_errstr(SQLITE_CANTOPEN), kDatabaseFileName)}));
}

// The clock is read only when the first try fails, so an uncontended lock costs no timing. The
// wait is counted before a scope of its own is made, so it does not count against that one.
// `section_` is declared after `lock_` and therefore ends while the mutex is still held.
MeetingStore::StoreLock::StoreLock(std::mutex& mutex) : lock_(mutex, std::try_to_lock) {
    if (!lock_.owns_lock()) {
        const auto began = std::chrono::steady_clock::now();
        lock_.lock();
        count_lock_wait(std::chrono::steady_clock::now() - began);
    }
    if (!LockWaitScope::current())
        section_.emplace(kStatementLockWait);
}

std::expected<Connection, StoreError> open_store(const std::filesystem::path& path) {
    auto opened = open_connection(path.string());
    if (!opened)
        return std::unexpected(StoreError::sqlite(opened.error()));
    Connection conn = std::move(*opened);

    // Every step can be repeated: tables and indexes use IF NOT EXISTS, present columns are
    // skipped, and the UPDATE touches only NULL values. An opening that failed halfway can simply
    // be run again.
    auto step = [&]() -> std::expected<void, DbError> {
        if (auto r = conn.execute_batch(kSchema); !r)
            return r;
        if (auto r = add_missing_columns(conn, "meetings", kMeetingColumns); !r)
            return r;
        // After the columns: an old file gains `form` above. The list's order and the start-up
        // scans by status read these instead of the whole table.
        if (auto r = conn.execute_batch(kMeetingIndexes); !r)
            return r;
        // Needs `completed_at` from the step above. A completed meeting started at 1000 that
        // lasted 600 seconds gets 1600; values already set are kept.
        if (auto r = conn.execute_batch(
                "UPDATE meetings SET completed_at = started_at + duration_seconds\n"
                "             WHERE status = 'completed' AND completed_at IS NULL;");
            !r) {
            return r;
        }
        if (auto r = add_missing_columns(conn, "minutes", kMinutesColumns); !r)
            return r;
        if (auto r = add_missing_columns(conn, "transcript_lines", kTranscriptLineColumns); !r)
            return r;
        // No result is examined here, so an error it might return would not fail the opening.
        open_text_index(conn);
        return {};
    }();
    if (!step)
        return std::unexpected(StoreError::sqlite(step.error()));
    return conn;
}

}  // namespace sorvenda::store
