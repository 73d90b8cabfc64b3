/*
 * Checks what opening a store does to a file and how the open store behaves: the tables and
 * columns of a new file, the upgrade of an old one, the indexes behind the common reads, error
 * texts, rollback, locking between threads and connections, strict column reads and the record of
 * changed meetings. The shape of a fresh file is the yardstick, since an upgraded file must end up
 * with the same columns. Most tests use the fixture's store_, while those about new and old files
 * open their own in temporary folders. Where another program is imitated, a second connection
 * writes to the same file.
 */
#include <gtest/gtest.h>

#include <sqlite3.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "store/kept.h"
#include "store/meetings.h"
#include "store/settings.h"
#include "store/speaker_names.h"
#include "store_fixture.h"

#include "testing/other_sqlite.h"

namespace sorvenda::store {
namespace {

using testing::StoreTest;

std::vector<std::string> columns_of(MeetingStore& store, const std::string& table) {
    auto r = store.locked([&](Connection& c) {
        return from_db(c.query<std::string>("PRAGMA table_info(" + table + ")",
                                            [](Row& row) { return row.text(1); }));
    });
    return r ? *r : std::vector<std::string>{};
}

// The rowid order of sqlite_master is the order in which the tables were made. SQLite's own
// tables, such as the one behind AUTOINCREMENT, are left out by name.
std::vector<std::string> tables_of(MeetingStore& store) {
    auto r = store.locked([&](Connection& c) {
        return from_db(
            c.query<std::string>("SELECT name FROM sqlite_master WHERE type = 'table' AND name NOT "
                                 "LIKE 'sqlite_%' ORDER BY rowid",
                                 [](Row& row) { return row.text(0); }));
    });
    return r ? *r : std::vector<std::string>{};
}

// The order counts: the test of a new database compares this list entry by entry with the order of
// creation, so a new table belongs where the store makes it.
const std::vector<std::string> kTables = {
    "meetings", "transcript_lines", "stage_segments", "stage_voice_spans", "speaker_names",
    "settings", "minutes", "custom_formats", "exported_files", "auto_save_failures",
    "speaker_merges", "dictionary_entries", "bookmarks", "done",
    // The lines' text index and its own tables.
    "line_text_pending", "line_text_build", "line_text_count", "line_text_index",
    "line_text_index_data", "line_text_index_idx", "line_text_index_config"};

// The lists are compared with their order, so a column added in the middle of a table fails here
// just as a missing one does.
TEST_F(StoreTest, NewDatabaseHasEveryTableAndColumnInOrder) {
    EXPECT_EQ(tables_of(store_), kTables);
    EXPECT_EQ(columns_of(store_, "meetings"),
              (std::vector<std::string>{"id", "title", "started_at", "duration_seconds", "status",
                                        "failed_stage", "failure_reason", "queued_seq",
                                        "transcribed", "scheduled_at", "minutes_reached", "form",
                                        "completed_at", "voice_people", "voice_grouped"}));
    EXPECT_EQ(columns_of(store_, "minutes"),
              (std::vector<std::string>{"meeting_id", "format", "body", "created_at", "hand_edited",
                                        "revision"}));
    EXPECT_EQ(columns_of(store_, "transcript_lines"),
              (std::vector<std::string>{"meeting_id", "position", "start_ms", "end_ms", "speaker",
                                        "text", "original_text", "minutes_basis", "minutes_ack",
                                        "minutes_tidied"}));
}

// The stored completion time is 99, not the 15 that start plus duration would give, so a second
// opening that filled the time in again would be noticed.
TEST_F(StoreTest, OpeningAgainChangesNothing) {
    sql("INSERT INTO meetings (title, started_at, duration_seconds, status, completed_at)"
        " VALUES ('a', 10, 5, 'completed', 99)");
    const auto before = columns_of(store_, "meetings");
    MeetingStore again = open();
    EXPECT_EQ(columns_of(again, "meetings"), before);
    auto completed = again.locked([](Connection& c) {
        return from_db(c.query_one<std::int64_t>("SELECT completed_at FROM meetings",
                                                 [](Row& r) { return r.int64(0); }));
    });
    ASSERT_TRUE(completed && *completed);
    EXPECT_EQ(**completed, 99);
}

// An old database: the tables as the first version made them.
void make_old_database(const std::filesystem::path& path) {
    // The file is written through a separate SQLite connection, so nothing of the store's own
    // set-up can run on it. It has three tables and lacks columns such as status, form and
    // revision. The single meeting gets id 1, which the rows for minutes and lines refer to.
    sqlite3* db = nullptr;
    ASSERT_EQ(sorvenda::testing::open_other_sqlite(path, &db), SQLITE_OK);
    const char* old = R"sql(
        CREATE TABLE meetings (id INTEGER PRIMARY KEY AUTOINCREMENT, title TEXT NOT NULL,
                               started_at INTEGER NOT NULL, duration_seconds INTEGER NOT NULL);
        CREATE TABLE minutes (meeting_id INTEGER PRIMARY KEY, format TEXT NOT NULL, body TEXT NOT NULL,
                              created_at INTEGER NOT NULL);
        CREATE TABLE transcript_lines (meeting_id INTEGER NOT NULL, position INTEGER NOT NULL,
                              start_ms INTEGER NOT NULL, end_ms INTEGER NOT NULL, speaker TEXT NOT NULL,
                              text TEXT NOT NULL, PRIMARY KEY (meeting_id, position));
        INSERT INTO meetings (title, started_at, duration_seconds) VALUES ('old', 1700000000, 3600);
        INSERT INTO minutes VALUES (1, 'standard', '{}', 5);
        INSERT INTO transcript_lines VALUES (1, 0, 0, 10, 'own', 'こんにちは');
    )sql";
    ASSERT_EQ(sqlite3_exec(db, old, nullptr, nullptr, nullptr), SQLITE_OK);
    // The connection is closed before the store opens the file, so no lock is left on it.
    sqlite3_close(db);
}

// An upgraded file and a new one are opened side by side and compared table by table.
TEST(OpenStore, MigratesAnOldDatabaseToTheSameShape) {
    sorvenda::testing::TempDir fresh_dir, old_dir;
    make_old_database(old_dir / "sorvenda.sqlite3");
    auto fresh = open_store(fresh_dir / "sorvenda.sqlite3");
    auto old = open_store(old_dir / "sorvenda.sqlite3");
    ASSERT_TRUE(fresh && old);
    MeetingStore f(std::move(*fresh)), o(std::move(*old));
    // Only the number of tables is compared, since the old file made its three tables in an order
    // of its own. The loop then checks each table by name.
    EXPECT_EQ(tables_of(o).size(), kTables.size());
    for (const auto& t : kTables)
        EXPECT_EQ(columns_of(o, t), columns_of(f, t)) << t;

    // Each table holds one row, so the join needs no condition. Joining with || gives NULL as soon
    // as one part is NULL, so the expected text also shows that the added columns received real
    // defaults. Only original_text may be NULL, hence its IFNULL.
    auto row = o.locked([](Connection& c) {
        return from_db(c.query_one<std::string>(
            "SELECT m.status || ',' || m.form || ',' || m.transcribed || m.minutes_reached || "
            "m.voice_grouped"
            " || ',' || n.revision || n.hand_edited || ',' || IFNULL(l.original_text, 'null')"
            " FROM meetings m, minutes n, transcript_lines l",
            [](Row& r) { return r.text(0); }));
    });
    ASSERT_TRUE(row && *row);
    // The parts are the status, the form, three flags at 0, then revision and hand_edited at 0,
    // and no original text.
    EXPECT_EQ(**row, "recorded,online,000,00,null");
}

// The list and the start-up scans read an index, on a new file and on an old one that gained
// its indexes at open: no scan of the whole table, no sort of the whole list.
TEST(OpenStore, MeetingReadsUseIndexesOnNewAndOldFiles) {
    sorvenda::testing::TempDir fresh_dir, old_dir;
    make_old_database(old_dir / "sorvenda.sqlite3");
    for (const auto& path : {fresh_dir / "sorvenda.sqlite3", old_dir / "sorvenda.sqlite3"}) {
        // Opening is what adds the indexes to the old file, so the plans must be asked for after
        // it.
        auto conn = open_store(path);
        ASSERT_TRUE(conn) << path;
        MeetingStore store(std::move(*conn));
        // Column 3 of EXPLAIN QUERY PLAN holds the readable description of a step; the steps are
        // joined into one text for searching.
        const auto plan = [&](const std::string& query) {
            auto rows = store.locked([&](Connection& c) {
                return from_db(c.query<std::string>("EXPLAIN QUERY PLAN " + query,
                                                    [](Row& row) { return row.text(3); }));
            });
            std::string all;
            // A failed query turns into the word "failed", which contains none of the expected
            // index names, so the test fails and prints it.
            for (const auto& row : rows ? *rows : std::vector<std::string>{"failed"})
                all += row + "; ";
            return all;
        };
        const std::string list = plan(
            "SELECT id, title, started_at, duration_seconds, status, scheduled_at, form "
            "FROM meetings ORDER BY started_at DESC, id DESC");
        // Reading along the index already gives the wanted order. A "TEMP B-TREE" step would mean
        // that SQLite sorts the rows itself.
        EXPECT_NE(list.find("USING INDEX meetings_by_start"), std::string::npos) << list;
        EXPECT_EQ(list.find("TEMP B-TREE"), std::string::npos) << list;
        for (const std::string query : {
                 "SELECT id FROM meetings WHERE status = 'recording' ORDER BY id",
                 "SELECT id FROM meetings WHERE status = 'queued' ORDER BY id",
                 "SELECT id FROM meetings WHERE status = 'recorded' AND form = 'file' "
                 "ORDER BY started_at DESC, id DESC",
                 "SELECT id, completed_at FROM meetings "
                 "WHERE status = 'completed' AND completed_at IS NOT NULL ORDER BY id",
             }) {
            const std::string found = plan(query);
            // SEARCH means that SQLite goes straight to the matching rows, where SCAN would walk
            // through all of them. The index name is checked apart from this, so that a plan with
            // "USING COVERING INDEX" passes as well.
            EXPECT_NE(found.find("SEARCH meetings USING"), std::string::npos)
                << query << ": " << found;
            EXPECT_NE(found.find("INDEX meetings_by_status"), std::string::npos) << found;
        }
    }
}

// A completed meeting without a completion time gets its start plus its duration: 1700000000 +
// 3600 = 1700003600. A recorded meeting stays without one, and a time already stored, here 7, is
// not recomputed.
TEST_F(StoreTest, CompletedMeetingsWithoutTimeGetOneAtOpen) {
    sql("INSERT INTO meetings (title, started_at, duration_seconds, status) VALUES"
        " ('a', 1700000000, 3600, 'completed'), ('b', 100, 5, 'recorded');"
        "INSERT INTO meetings (title, started_at, duration_seconds, status, completed_at) VALUES"
        " ('c', 100, 5, 'completed', 7)");
    // The second opening is the step under test, because the rows were added after store_ had been
    // opened.
    MeetingStore again = open();
    auto times = again.locked([](Connection& c) {
        return from_db(
            c.query<std::string>("SELECT IFNULL(completed_at, 'null') FROM meetings ORDER BY id",
                                 [](Row& r) { return r.text(0); }));
    });
    ASSERT_TRUE(times);
    EXPECT_EQ(*times, (std::vector<std::string>{"1700003600", "null", "7"}));
}

TEST(OpenStore, FileThatIsNotADatabaseFails) {
    sorvenda::testing::TempDir dir;
    // The file must not be empty, since SQLite takes an empty file for a new database and would
    // open it without complaint.
    sorvenda::testing::write_file_bytes(dir / "sorvenda.sqlite3", std::string(4096, 'x'));
    auto r = open_store(dir / "sorvenda.sqlite3");
    ASSERT_FALSE(r);
    // The trouble is reported as one of SQLite, with its own wording after the store's sentence,
    // and not as trouble with the folder.
    EXPECT_EQ(r.error().kind(), StoreError::Kind::Sqlite);
    EXPECT_EQ(r.error().message(), "会議の保存先を扱えません: file is not a database");
}

TEST_F(StoreTest, FailedTransactionLeavesNothingBehind) {
    // The trigger lets the first insert through and refuses the second, so there is something to
    // roll back when the transaction fails.
    sql("CREATE TRIGGER refuse BEFORE INSERT ON bookmarks WHEN NEW.at_ms = 2"
        " BEGIN SELECT RAISE(ABORT, 'refused'); END;");
    // Returning the error from the callback is what makes the transaction roll back; the row with
    // 1 was already inserted by then.
    auto r = store_.transaction([](Transaction& tx) -> std::expected<void, StoreError> {
        for (int at : {1, 2}) {
            auto done = from_db(tx.conn().execute("INSERT INTO bookmarks VALUES (1, ?1)", at));
            if (!done)
                return std::unexpected(done.error());
        }
        return {};
    });
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "会議の保存先を扱えません: refused");
    EXPECT_EQ(count("bookmarks"), 0);
    // The connection is usable again, outside any transaction.
    EXPECT_TRUE(store_.locked(
        [](Connection& c) { return from_db(c.execute("INSERT INTO bookmarks VALUES (1, 1)")); }));
    EXPECT_EQ(count("bookmarks"), 1);
}

TEST_F(StoreTest, ErrorTextsAndFullDisk) {
    // Code 13 is SQLite's own code for a full disk. It has nothing to do with the "os error 13"
    // further down, which is the system's number for a denied permission.
    const auto db = StoreError::sqlite({13, "database or disk is full"});
    EXPECT_TRUE(is_disk_full(db));
    EXPECT_FALSE(is_disk_full(StoreError::sqlite({5, "database is locked"})));
    // A full disk is recognized by the system's error number as well as by an error made directly
    // as storage full.
    EXPECT_TRUE(is_disk_full(StoreError::folder(base::IoError::from_errno(ENOSPC))));
    EXPECT_TRUE(is_disk_full(StoreError::folder(base::IoError::storage_full_kind("full"))));
    const auto folder = StoreError::folder(base::IoError::from_errno(EACCES));
    EXPECT_EQ(folder.message(),
              "会議の保存先のフォルダを作れません: Permission denied (os error 13)");
    // The detail leaves out the store's opening sentence and keeps only the cause.
    EXPECT_EQ(failure_detail_text(folder), "Permission denied (os error 13)");
    EXPECT_EQ(StoreError::files(base::IoError::from_errno(EACCES)).message(),
              "会議の録音のファイルを読めません: Permission denied (os error 13)");
    // An ordinary failure gives the caller's sentence with the cause in brackets. For a full disk,
    // as in the next check, the caller's third text stands alone, without a detail.
    EXPECT_EQ(store_failure_text("保存できません",
                                 StoreError::sqlite({2067, "UNIQUE constraint failed: x"}), "満杯"),
              "保存できません（詳細: UNIQUE constraint failed: x）");
    EXPECT_EQ(store_failure_text("保存できません", db, "満杯"), "満杯");
    EXPECT_EQ(StoreError::sqlite({5, "database is locked"}).debug(),
              "Sqlite(DbError { code: 5, message: \"database is locked\" })");
}

// Each operation's statements run together: a reader never sees half of another thread's pair.
TEST_F(StoreTest, ConcurrentOperationsNeverInterleave) {
    sql("CREATE TABLE pair (a INTEGER, b INTEGER); INSERT INTO pair VALUES (0, 0);");
    // The flag is atomic because the reader thread writes it while other threads are running; the
    // test reads it after all of them have joined.
    std::atomic<bool> torn{false};
    // Between the two updates a is one ahead of b. The lock is held for the whole callback, so no
    // other thread's statement can run in that gap.
    auto writer = [&] {
        for (int i = 0; i < 200; ++i) {
            (void)store_.locked([&](Connection& c) -> std::expected<void, StoreError> {
                (void)c.execute("UPDATE pair SET a = a + 1");
                (void)c.execute("UPDATE pair SET b = b + 1");
                return {};
            });
        }
    };
    // A failed read or a missing row counts as torn too, so the test cannot pass by reading
    // nothing.
    auto reader = [&] {
        for (int i = 0; i < 200; ++i) {
            auto same = store_.locked([](Connection& c) {
                return from_db(c.query_one<bool>("SELECT a = b FROM pair",
                                                 [](Row& r) { return r.int64(0) != 0; }));
            });
            if (!same || !*same || !**same)
                torn = true;
        }
    };
    std::thread w1(writer), w2(writer), r1(reader);
    w1.join();
    w2.join();
    r1.join();
    EXPECT_FALSE(torn);
    EXPECT_EQ(count("pair"), 1);
}

// Another connection's write is under way when an operation that reads and then writes begins:
// the operation waits for it within its busy time-out instead of failing at once on the move from
// reading to writing.
TEST_F(StoreTest, AnOperationThatReadsThenWritesWaitsForAnotherWriter) {
    sql("INSERT INTO meetings (id, title, started_at, duration_seconds, status)"
        " VALUES (1, '定例', 1, 60, 'completed')");
    // A second connection is needed, because the lock inside the store only orders threads that
    // share the store's own connection.
    auto other = open_connection(db_path().string());
    ASSERT_TRUE(other);
    // BEGIN IMMEDIATE takes the write lock at once, and it is held before the committing thread
    // starts. The write below is therefore sure to meet a busy database if it begins within the
    // 300 ms.
    ASSERT_TRUE(other->execute_batch("BEGIN IMMEDIATE; INSERT INTO settings VALUES ('k', 'v');"));
    std::thread committer([&] {
        // The other writer holds its lock for a moment, far less than the 5 s time-out.
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        // EXPECT is enough here: an ASSERT in this thread would leave only the thread's function
        // and not the test.
        EXPECT_TRUE(other->execute_batch("COMMIT"));
    });
    auto named = write_speaker_name(store_, 1, transcript::Speaker::own(), std::string("田中"));
    // The thread is joined before the first ASSERT. Leaving the test early with a joinable thread
    // would end the whole program.
    committer.join();
    ASSERT_TRUE(named) << named.error().message();
    EXPECT_TRUE(*named);
    // The other connection's row is there as well, so both writes went through.
    EXPECT_EQ(count("settings"), 1);
}

}  // namespace
}  // namespace sorvenda::store

namespace sorvenda::store {
namespace {

using testing::StoreTest;

TEST_F(StoreTest, CheckedReadsRefuseAnotherStorageClass) {
    // The columns have no declared type, so SQLite stores the values as given and converts
    // nothing.
    sql("CREATE TABLE t (a, b); INSERT INTO t VALUES ('x', NULL);");
    auto r = store_.locked([](Connection& c) {
        return from_db(c.query_one<std::int64_t>(
            "SELECT a, b FROM t", [](Row& row) -> std::expected<std::int64_t, DbError> {
                // The NULL must read as a successful empty value. If it did not, the callback
                // would return a message of its own, and the comparison below would tell the two
                // failures apart.
                auto b = row.checked_opt_int64(1);
                if (!b || *b)
                    return std::unexpected(DbError{0, "b should read as none"});
                // This is the read that has to fail: 'x' is text, and a checked read does not turn
                // it into 0 as SQLite's own conversion would.
                return row.checked_int64(0);
            }));
    });
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(),
              "会議の保存先を扱えません: Invalid column type Text at index: 0, name: a");
}

}  // namespace
}  // namespace sorvenda::store

namespace sorvenda::store {
namespace {

using testing::StoreTest;

// A value of another storage class in a column read as text or integer fails the read.
TEST_F(StoreTest, MeetingAndSettingReadsRefuseWrongStorageClasses) {
    // Blobs are used because SQLite never converts a blob to fit a column, so they stay blobs even
    // in a column declared as text.
    sql("INSERT INTO meetings (title, started_at, duration_seconds) VALUES (x'00', 1, 2);"
        "INSERT INTO settings VALUES ('microphone', x'05');");
    auto meetings = store_.locked([](Connection& c) {
        return from_db(
            c.query<std::int64_t>("SELECT id, title, started_at, duration_seconds, status,"
                                  " scheduled_at, form FROM meetings",
                                  [](Row& row) -> std::expected<std::int64_t, DbError> {
                                      // meeting_from_row reads by position, so the query must list
                                      // the columns in this order; the index 1 in the message is
                                      // the place of title.
                                      auto m = meeting_from_row(row);
                                      if (!m)
                                          return std::unexpected(m.error());
                                      return m->id;
                                  }));
    });
    ASSERT_FALSE(meetings);
    EXPECT_EQ(meetings.error().message(),
              "会議の保存先を扱えません: Invalid column type Blob at index: 1, name: title");
    // A setting of the wrong type is an error and is not treated as a setting that was never
    // stored.
    auto setting = read_setting(store_, "microphone");
    ASSERT_FALSE(setting);
    EXPECT_EQ(setting.error().message(),
              "会議の保存先を扱えません: Invalid column type Blob at index: 0, name: value");
}

}  // namespace
}  // namespace sorvenda::store

namespace sorvenda::store {
namespace {

using testing::StoreTest;

// A default string_view has a null data pointer, and SQLite binds a null pointer as NULL. The NOT
// NULL column would then refuse the row, so the insert succeeds only if the empty text is bound as
// text.
TEST_F(StoreTest, EmptyTextBindsAsEmptyTextNotNull) {
    sql("CREATE TABLE t (v TEXT NOT NULL);");
    auto inserted = store_.locked([](Connection& c) {
        return from_db(c.execute("INSERT INTO t VALUES (?1)", std::string_view()));
    });
    ASSERT_TRUE(inserted) << inserted.error().message();
    EXPECT_EQ(count("t"), 1);
}

// The store tells which meetings' rows of a table it wrote, one by one even where SQLite empties a
// table whole or a REPLACE removes a row, rolled-back rows and both meetings of a moved row too;
// once more rows were written than it holds, or another connection committed, it tells none.
TEST_F(StoreTest, ChangedMeetingsOfFollowedTablesAreTold) {
    constexpr Tables kMinutes = {Table::minutes};
    using Meetings = std::optional<std::vector<std::int64_t>>;
    // An error makes value() throw, which fails the test without a check at each use.
    const auto marker = [&] { return change_marker(store_, kMinutes).value(); };
    // An empty list means that no followed row was written, while nullopt means that the store
    // cannot tell, so a caller has to treat everything as changed.
    const auto since = [&](const ChangeMarker& from) {
        return changes_since(store_, kMinutes, from).value().meetings;
    };
    const ChangeMarker start = marker();
    sql("INSERT INTO meetings (id, title, started_at, duration_seconds) VALUES (7, 'a', 0, 0), "
        "(9, 'b', 0, 0);");
    // meetings is not among the followed tables, so writing to it neither moves the marker nor
    // names a meeting.
    EXPECT_EQ(marker(), start);
    EXPECT_EQ(since(start), (Meetings{std::vector<std::int64_t>{}}));
    sql("INSERT INTO minutes (meeting_id, format, body, created_at) VALUES (7, 's', '{}', 0), "
        "(9, 's', '{}', 0);"
        "UPDATE minutes SET revision = 1 WHERE meeting_id = 9;");
    EXPECT_NE(marker(), start);
    // Meeting 9 was inserted and then updated, yet it is listed once.
    EXPECT_EQ(since(start), (Meetings{{7, 9}}));

    const ChangeMarker filled = marker();
    // A DELETE without a condition lets SQLite clear the table in one go, without reporting single
    // rows to its update hook. Both meetings must be told all the same.
    sql("DELETE FROM minutes;");
    EXPECT_EQ(since(filled), (Meetings{{7, 9}}));
    EXPECT_EQ(count("minutes"), 0);

    const ChangeMarker emptied = marker();
    auto rolled_back = store_.transaction([](Transaction& tx) -> std::expected<void, StoreError> {
        if (auto r = tx.conn().execute_batch(
                "INSERT INTO minutes (meeting_id, format, body, created_at) VALUES (7, 's', '{}', "
                "0)");
            !r)
            return std::unexpected(StoreError::sqlite(r.error()));
        // The insert worked; this made-up error only forces the rollback. The table ends as it
        // began, but meeting 7 is still told and the marker has moved.
        return std::unexpected(StoreError::sqlite(DbError{1, "stop"}));
    });
    ASSERT_FALSE(rolled_back);
    EXPECT_EQ(count("minutes"), 0);
    EXPECT_NE(marker(), emptied);
    EXPECT_EQ(since(emptied), (Meetings{{7}}));

    const ChangeMarker moved = marker();
    // The table was empty before this step, so the row of meeting 7 is the only one that moves to
    // 9. A reader of either meeting would see a difference.
    sql("INSERT INTO minutes (meeting_id, format, body, created_at) VALUES (7, 's', '{}', 0);"
        "UPDATE minutes SET meeting_id = 9 WHERE meeting_id = 7;");
    EXPECT_EQ(since(moved), (Meetings{{7, 9}}));

    const ChangeMarker replaced = marker();
    // Meeting 9 already has a row from the move above, so this removes the old row and adds a new
    // one under the same id.
    sql("INSERT OR REPLACE INTO minutes (meeting_id, format, body, created_at) "
        "VALUES (9, 's', '{}', 1);");
    EXPECT_EQ(since(replaced), (Meetings{{9}}));

    // All 5000 rows go to meeting 7 and replace one another, so a single one is left. What fills
    // the record is the number of rows written, not the number of meetings.
    sql("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 5000) "
        "INSERT OR REPLACE INTO minutes (meeting_id, format, body, created_at) "
        "SELECT 7, 's', '{}', 0 FROM n;");
    // The oldest marker is used, and the writes since then no longer fit, so the answer is nullopt
    // instead of a list with gaps.
    EXPECT_EQ(since(start), std::nullopt);

    // Another connection's commit: nothing can be told of which rows it wrote.
    const ChangeMarker before_other = marker();
    {
        sqlite3* other = nullptr;
        ASSERT_EQ(sorvenda::testing::open_other_sqlite(db_path(), &other), SQLITE_OK);
        // The update has to hit existing rows, here those of meetings 7 and 9, so that the other
        // connection's commit really changes the file.
        ASSERT_EQ(sqlite3_exec(other, "UPDATE minutes SET revision = 5", nullptr, nullptr, nullptr),
                  SQLITE_OK);
        sqlite3_close(other);
    }
    // The marker does move, so a caller that only compares markers still learns that something
    // changed.
    EXPECT_NE(marker(), before_other);
    EXPECT_EQ(since(before_other), std::nullopt);
}

}  // namespace
}  // namespace sorvenda::store
