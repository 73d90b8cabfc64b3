// The connections beside the store's: kept between uses, given back at rest, and their reads
// beside another program that commits without pause (the sqlite3 shell, a real process).
#include <gtest/gtest.h>

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <filesystem>
#include <numeric>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include <sqlite3.h>

#include "base/unique_fd.h"
#include "store/completed_minutes.h"
#include "store/connections.h"
#include "store/line_candidates.h"
#include "store/meetings.h"
#include "store/store.h"
#include "store/transcript_lines.h"
#include "testing/other_sqlite.h"
#include "testing/temp_dir.h"
#include "testing/wait.h"

// POSIX leaves the declaration of environ to the program. It is passed on so that the shell runs
// with the test's own environment.
extern char** environ;

namespace sorvenda::store {
namespace {

namespace fs = std::filesystem;
using sorvenda::testing::TempDir;

// Throws on failure because gtest's ASSERT macros cannot be used in a function that returns a
// value; gtest reports the exception as a failed test.
MeetingStore open_store_at(const fs::path& db) {
    auto conn = open_store(db);
    if (!conn)
        throw std::runtime_error(conn.error().message());
    return MeetingStore(std::move(*conn));
}

// The sqlite3 shell on `db`, fed one short write after another on its input, each its own
// transaction, until it is stopped.
class CommitsWithoutPause {
  public:
    // Sets up the pipe, the shell and the feeding thread in that order. If the pipe or the spawn
    // fails, pid_ stays 0 and no thread starts, which running() then reports.
    explicit CommitsWithoutPause(const fs::path& db) {
        int fds[2];
        // Close-on-exec keeps the pipe's own descriptors out of the shell. If it inherited the
        // write end, it would never see its input end.
        if (::pipe2(fds, O_CLOEXEC) != 0)
            return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        // The copy made on descriptor 0 does not carry the close-on-exec flag, so the shell keeps
        // it as its standard input.
        posix_spawn_file_actions_adddup2(&actions, fds[0], 0);
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        // argv wants writable strings, hence a local copy of the path and a char array for the
        // name instead of literals.
        std::string name = db.string();
        char shell[] = "sqlite3";
        char* argv[] = {shell, name.data(), nullptr};
        const int spawned = posix_spawnp(&pid_, "sqlite3", &actions, nullptr, argv, environ);
        posix_spawn_file_actions_destroy(&actions);
        ::close(fds[0]);
        // posix_spawnp returns the error number itself, and pid_ is unspecified after a failure,
        // so it is set back to 0.
        if (spawned != 0) {
            pid_ = 0;
            ::close(fds[1]);
            return;
        }
        // Must be set before the thread starts, since the thread writes to it without a lock.
        input_ = fds[1];
        feeder_ = std::thread([this] {
            // A write after the shell ended fails instead of ending the test.
            sigset_t pipe_signal;
            // The mask belongs to this thread alone. With SIGPIPE blocked, a write to a dead shell
            // fails with EPIPE, write_all gives false and the loop below ends.
            sigemptyset(&pipe_signal);
            sigaddset(&pipe_signal, SIGPIPE);
            pthread_sigmask(SIG_BLOCK, &pipe_signal, nullptr);
            // Its own writes wait their turn too, as a careful program's do.
            write_all(".timeout " + std::to_string(sorvenda::testing::other_sqlite_wait_ms()) +
                      "\n");
            std::string writes;
            for (int n = 0; n < 64; ++n)
                writes += "INSERT INTO outside_notes (note) VALUES ('外から');\n";
            // A full pipe blocks the write until the shell has read on, so the feeder runs no
            // faster than the shell commits.
            while (!stop_.load() && write_all(writes)) {
            }
        });
    }
    // The order matters: raise the flag, end the shell, join the feeder, and only then close the
    // input, so the thread never writes to a closed or reused descriptor.
    ~CommitsWithoutPause() {
        stop_.store(true);
        if (input_ >= 0) {
            // Ends a write the feeder is blocked in, and the shell at its input's end.
            ::kill(pid_, SIGTERM);
        }
        if (feeder_.joinable())
            feeder_.join();
        if (input_ >= 0)
            ::close(input_);
        if (pid_ > 0) {
            int status = 0;
            // Collects the ended shell, so that it is really gone before the next start opens the
            // file. A wait broken off by a signal is repeated.
            while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
            }
        }
    }
    bool running() const { return pid_ > 0; }

  private:
    bool write_all(const std::string& text) {
        return base::write_all(input_, std::as_bytes(std::span(text))).has_value();
    }

    // 0 means that no shell runs; the destructor and running() rely on it.
    pid_t pid_ = 0;
    int input_ = -1;
    std::atomic<bool> stop_{false};
    std::thread feeder_;
};

// The query yields an optional inside an expected, so both layers are checked. -1 stands for a
// failed read, which no real count can be.
std::int64_t outside_notes(const MeetingStore& store) {
    auto count = store.locked([](Connection& conn) {
        return from_db(conn.query_one<std::int64_t>("SELECT count(*) FROM outside_notes",
                                                    [](Row& row) { return row.int64(0); }));
    });
    return count && *count ? **count : -1;
}

// Opens the store twelve times and runs three kinds of read while the shell keeps committing to
// the same file. A start counts as answered only if all of them succeed with every row.
TEST(BesideConnections, ReadsAnswerBesideAProgramThatCommitsWithoutPause) {
    TempDir dir;
    const fs::path db = dir / "sorvenda.sqlite3";
    {
        MeetingStore store = open_store_at(db);
        // Completed meetings with minutes and lines: the ToDo list's first read reads them beside
        // the store's connection.
        ASSERT_TRUE(store.locked([](Connection& conn) {
            // Makes meetings 1 to 300, each with one task and ten lines (j = 0 to 9), so 3000
            // lines in all. The checks below rest on these numbers, and every line contains the
            // pattern searched for.
            return conn.execute_batch(R"sql(
CREATE TABLE outside_notes (note TEXT);
WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 300)
INSERT INTO meetings (id, title, started_at, duration_seconds, status, completed_at)
    SELECT i, '定例 ' || i, 1700000000 + i, 60, 'completed', 1700000100 + i FROM n;
INSERT INTO minutes (meeting_id, format, body, created_at)
    SELECT id, 'standard', '{"agenda":[],"decisions":[],"tasks":[{"what":"資料を送る",'
        || '"who":null,"due":null}],"next":[]}', 1700000200 FROM meetings;
WITH RECURSIVE p(j) AS (SELECT 0 UNION ALL SELECT j + 1 FROM p WHERE j < 9)
INSERT INTO transcript_lines (meeting_id, position, start_ms, end_ms, speaker, text)
    SELECT m.id, p.j, p.j * 1000, p.j * 1000 + 900, 'own', '資料を送ります' FROM meetings m, p;
)sql");
        }));
    }
    // Each start: the store opened, then the other program writing while its first reads run.
    constexpr int kStarts = 12;
    int answered = 0;
    for (int start = 0; start < kStarts; ++start) {
        SCOPED_TRACE(start);
        // A new store for each start makes these its first reads. It is declared before the shell,
        // so the shell is stopped before the store closes.
        MeetingStore store = open_store_at(db);
        const std::int64_t before = outside_notes(store);
        CommitsWithoutPause outside(db);
        if (!outside.running())
            GTEST_SKIP() << "no sqlite3 shell to run";
        // Waits for more than ten new notes, so the reads begin only once the other program is
        // known to be committing.
        ASSERT_TRUE(
            sorvenda::testing::wait_until([&] { return outside_notes(store) > before + 10; }));
        CompletedTasksReader reader;
        std::size_t listed = 0;
        auto read =
            reader.read(store, [&](std::span<const CompletedTasks> all) { listed = all.size(); });
        EXPECT_TRUE(read) << read.error().message();
        const std::u32string pattern = U"資料";
        const std::u32string_view patterns[] = {pattern};
        std::size_t lines = 0;
        auto counted = visit_lines_that_may_hold(
            store, patterns, [&](std::int64_t, std::string_view, std::u32string_view) { ++lines; });
        EXPECT_TRUE(counted) << counted.error().message();
        LineTextReader search_lines(store);
        std::vector<std::int64_t> ids(300);
        // Fills in 1 to 300, the ids seeded above.
        std::iota(ids.begin(), ids.end(), 1);
        std::vector<search::LineTexts> texts;
        auto searched = search_lines.read_many(ids, texts);
        EXPECT_TRUE(searched) << searched.error().message();
        const bool every_line = std::ranges::all_of(
            texts, [](const search::LineTexts& one) { return one.size() == 10; });
        // A read that succeeds but misses rows does not count. Adding up instead of stopping lets
        // the final check show how many of the 12 starts held.
        if (read && counted && searched && listed == 300 && lines == 3000 && every_line)
            ++answered;
    }
    EXPECT_EQ(answered, kStarts);
}

TEST(BesideConnections, OneIsKeptWhileTheFileAtTheNameIsTheStores) {
    TempDir dir;
    const fs::path db = dir / "sorvenda.sqlite3";
    MeetingStore store = open_store_at(db);
    // The raw handle serves only as the connection's identity and is compared, not used, after the
    // first block gave it back.
    sqlite3* first = nullptr;
    {
        BesideConnection beside(store);
        ASSERT_NE(beside.own(), nullptr);
        first = beside.own()->raw();
    }
    {
        BesideConnection beside(store);
        ASSERT_NE(beside.own(), nullptr);
        EXPECT_EQ(beside.own()->raw(), first) << "opened again";
    }

    // Another file put at the name: the store's own connection serves, and reads what it reads.
    const fs::path other = dir / "other.sqlite3";
    { MeetingStore elsewhere = open_store_at(other); }
    // Renaming moves the name, not the open file, so the store still works on its old file while
    // the path now leads to another database.
    fs::rename(db, dir / "aside.sqlite3");
    fs::rename(other, db);
    {
        BesideConnection beside(store);
        // A connection opened or kept by name could read a different file from the store's, so
        // none is offered; read() still answers, through the store's connection.
        EXPECT_EQ(beside.own(), nullptr);
        auto count = beside.read([](Connection& conn) {
            return from_db(conn.query_one<std::int64_t>("SELECT count(*) FROM meetings",
                                                        [](Row& row) { return row.int64(0); }));
        });
        EXPECT_TRUE(count) << count.error().message();
    }
    // With the store's own file back at its name, a separate connection is offered again.
    fs::rename(db, other);
    fs::rename(dir / "aside.sqlite3", db);
    BesideConnection beside(store);
    EXPECT_NE(beside.own(), nullptr);
}

TEST(BesideConnections, OneGivenBackHoldsNoLockOfTheFile) {
    TempDir dir;
    const fs::path db = dir / "sorvenda.sqlite3";
    MeetingStore store = open_store_at(db);
    // Three rows, so that a single step below leaves the SELECT unfinished.
    for (int n = 0; n < 3; ++n)
        ASSERT_TRUE(insert_recording_meeting(store, "定例", 1'700'000'000 + n));
    {
        // Given back in the middle of its reads: a statement stepping, a transaction open.
        BesideConnection beside(store);
        ASSERT_NE(beside.own(), nullptr);
        ASSERT_TRUE(beside.begin_read());
        auto stmt = beside.own()->cached("SELECT id FROM meetings");
        ASSERT_TRUE(stmt);
        ASSERT_TRUE((*stmt)->step());
    }
    // Writes through the store once the block has ended. It would fail if the connection given
    // back still held a lock through its open statement or transaction.
    auto written = insert_recording_meeting(store, "次", 1'700'000'100);
    EXPECT_TRUE(written) << written.error().message();
}

}  // namespace
}  // namespace sorvenda::store
