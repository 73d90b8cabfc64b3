// What the store's file layer does with the files SQLite opens by name beside the database, against
// the real unix layer, real files and another process.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "store/db.h"
#include "store/meetings.h"
#include "store/store.h"
#include "testing/limits.h"
#include "testing/temp_dir.h"

extern char** environ;

namespace sorvenda::store {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using sorvenda::testing::read_file_bytes;
using sorvenda::testing::TempDir;
using sorvenda::testing::write_file_bytes;

// Whether the sqlite3 shell, another process, is granted BEGIN EXCLUSIVE on `db` at once; none when
// the shell cannot be run.
std::optional<bool> exclusive_granted_elsewhere(const fs::path& db) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    std::string name = db.string();
    char shell[] = "sqlite3";
    char sql[] = "BEGIN EXCLUSIVE; COMMIT;";
    char* argv[] = {shell, name.data(), sql, nullptr};
    pid_t pid = 0;
    const int spawned = posix_spawnp(&pid, "sqlite3", &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0)
        return std::nullopt;
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) == 127)
        return std::nullopt;
    return WEXITSTATUS(status) == 0;
}

MeetingStore open_store_at(const fs::path& db) {
    auto conn = open_store(db);
    if (!conn)
        throw std::runtime_error(conn.error().message());
    return MeetingStore(std::move(*conn));
}

TEST(FileLayer, ANewConnectionLeavesTheLocksOfTheOpenOnesInPlace) {
    TempDir dir;
    const fs::path db = dir / "sorvenda.sqlite3";
    auto opened = open_store(db);
    ASSERT_TRUE(opened) << opened.error().message();
    Connection& conn = *opened;
    // A read under way: its shared lock keeps every other process from writing.
    ASSERT_TRUE(conn.execute_batch("BEGIN; SELECT count(*) FROM meetings;"));
    const auto before = exclusive_granted_elsewhere(db);
    if (!before)
        GTEST_SKIP() << "no sqlite3 shell to run";
    ASSERT_FALSE(*before);

    // A hard link made at the database while it is open: a new connection is refused, and the
    // refusal closes no descriptor of the file. (First: SQLite hands a later connection a
    // descriptor an earlier one left, without opening anything.)
    {
        TempDir elsewhere;
        fs::create_hard_link(db, elsewhere / "copy.sqlite3");
        EXPECT_FALSE(open_connection_beside(conn));
        EXPECT_EQ(exclusive_granted_elsewhere(db), false);
    }

    struct Case {
        const char* name;
        std::function<std::expected<Connection, DbError>()> open;
    };
    const std::vector<Case> cases = {
        {"by name", [&] { return open_connection(db.string()); }},
        {"beside", [&] { return open_connection_beside(conn); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto other = c.open();
        ASSERT_TRUE(other) << other.error().message;
        EXPECT_EQ(exclusive_granted_elsewhere(db), false);
    }
    EXPECT_TRUE(conn.execute_batch("COMMIT"));
}

TEST(FileLayer, AFifoExchangedWithAFileAtTheJournalNeverHoldsAStoreCall) {
    TempDir dir;
    const fs::path db = dir / "sorvenda.sqlite3";
    MeetingStore store = open_store_at(db);
    auto id = insert_recording_meeting(store, "定例", 1'700'000'000);
    ASSERT_TRUE(id) << id.error().message();

    const fs::path journal = dir / "sorvenda.sqlite3-journal";
    const fs::path side = dir / "side";
    // Both back in place: SQLite may have removed either as its journal.
    auto place_both = [&] {
        fs::remove(journal);
        fs::remove(side);
        ::mkfifo(journal.c_str(), 0600);
        write_file_bytes(side, "");
    };
    place_both();
    std::atomic<bool> stop{false};
    std::thread exchanger([&] {
        while (!stop.load()) {
            if (::renameat2(AT_FDCWD, journal.c_str(), AT_FDCWD, side.c_str(), RENAME_EXCHANGE) !=
                0)
                place_both();
        }
    });

    using Clock = std::chrono::steady_clock;
    std::atomic<Clock::rep> call_began{0};
    std::atomic<bool> calls_done{false};
    std::atomic<int> calls{0};
    std::thread caller([&] {
        const auto end = Clock::now() + 4s;
        for (int n = 0; Clock::now() < end && !stop.load(); ++n) {
            call_began.store(Clock::now().time_since_epoch().count());
            // Reads look for a hot journal; writes make one.
            if (n % 4 == 3)
                (void)write_meeting_title(store, *id, "定例 " + std::to_string(n));
            else
                (void)read_meetings(store);
            calls.fetch_add(1);
        }
        calls_done.store(true);
    });

    bool held = false;
    while (!calls_done.load()) {
        const auto began = Clock::time_point(Clock::duration(call_began.load()));
        if (!held && call_began.load() != 0 &&
            Clock::now() - began > sorvenda::testing::limits::wait()) {
            held = true;
            stop.store(true);
        }
        if (held) {
            // Lets an open that waits on the FIFO go, wherever the FIFO is now.
            for (const auto& path : {journal, side}) {
                const int fd = ::open(path.c_str(), O_WRONLY | O_NONBLOCK);
                if (fd >= 0)
                    ::close(fd);
            }
        }
        std::this_thread::sleep_for(5ms);
    }
    stop.store(true);
    caller.join();
    exchanger.join();
    EXPECT_FALSE(held) << "a store call waited on the FIFO";
    EXPECT_GT(calls.load(), 0);
}

TEST(FileLayer, AFifoExchangedAtACompanionLeavesNoWriteRefusedOnceItStops) {
    struct Case {
        const char* suffix;
        bool wal;  // a file another program put in WAL mode
    };
    for (const Case c :
         {Case{"-wal", false}, Case{"-journal", false}, Case{"-wal", true}, Case{"-shm", true}}) {
        SCOPED_TRACE(std::string(c.suffix) + (c.wal ? " in WAL mode" : ""));
        TempDir dir;
        const fs::path db = dir / "sorvenda.sqlite3";
        std::int64_t id = 0;
        {
            MeetingStore store = open_store_at(db);
            if (c.wal) {
                ASSERT_TRUE(store.locked([](Connection& conn) {
                    return conn.execute_batch("PRAGMA journal_mode = WAL");
                }));
            }
            auto added = insert_recording_meeting(store, "定例", 1'700'000'000);
            ASSERT_TRUE(added) << added.error().message();
            id = *added;
        }
        const fs::path companion = dir / (std::string("sorvenda.sqlite3") + c.suffix);
        const fs::path side = dir / "side";
        // Both back in place: SQLite may have removed either as its own.
        auto place_both = [&] {
            fs::remove(companion);
            fs::remove(side);
            ::mkfifo(companion.c_str(), 0600);
            write_file_bytes(side, "");
        };
        // Rounds of the exchange, each a store started while it runs and a connection beside it:
        // their first reads open the companions, and some opens are refused.
        bool refused = false;
        for (int round = 0; round < 40 && !refused; ++round) {
            SCOPED_TRACE(round);
            place_both();
            std::atomic<bool> stop{false};
            std::thread exchanger([&] {
                while (!stop.load()) {
                    if (::renameat2(AT_FDCWD, companion.c_str(), AT_FDCWD, side.c_str(),
                                    RENAME_EXCHANGE) != 0)
                        place_both();
                }
            });
            std::optional<MeetingStore> store;
            for (int attempt = 0; attempt < 20 && !store; ++attempt) {
                if (auto conn = open_store(db))
                    store.emplace(std::move(*conn));
            }
            std::optional<Connection> beside;
            for (int n = 0; n < 6 && store; ++n) {
                if (!beside) {
                    if (auto conn = store->locked(
                            [](Connection& conn) { return open_connection_beside(conn); }))
                        beside.emplace(std::move(*conn));
                }
                if (beside)
                    (void)beside->execute_batch("SELECT count(*) FROM meetings");
                (void)read_meetings(*store);
                (void)write_meeting_title(*store, id, "定例 " + std::to_string(n));
            }
            stop.store(true);
            exchanger.join();
            // The outside stops: the regular file back at the name, the FIFO gone.
            if (fs::is_fifo(fs::symlink_status(companion))) {
                if (fs::is_regular_file(fs::symlink_status(side)))
                    fs::rename(side, companion);
                else
                    fs::remove(companion);
            }
            fs::remove(side);
            if (!store)
                continue;
            auto written = write_meeting_title(*store, id, "後");
            EXPECT_TRUE(written) << written.error().message();
            refused = !written;
            if (beside) {
                auto beside_written = beside->execute_batch("UPDATE meetings SET title = '横'");
                EXPECT_TRUE(beside_written) << beside_written.error().message;
                refused = refused || !beside_written;
            }
        }
    }
}

TEST(FileLayer, AHardLinkAtACompanionIsNeverWrittenThrough) {
    for (const char* suffix : {"-journal", "-wal"}) {
        SCOPED_TRACE(suffix);
        TempDir dir;
        TempDir elsewhere;
        const fs::path db = dir / "sorvenda.sqlite3";
        {
            auto conn = open_store(db);
            ASSERT_TRUE(conn) << conn.error().message();
            // The store keeps SQLite's rollback journal; a file made elsewhere may come in WAL
            // mode.
            if (std::string(suffix) == "-wal") {
                ASSERT_TRUE(conn->execute_batch("PRAGMA journal_mode = WAL"));
            }
        }
        const fs::path outside = elsewhere / "notes.txt";
        const std::string bytes(19'600, 'n');
        write_file_bytes(outside, bytes);
        const fs::path companion = dir / (std::string("sorvenda.sqlite3") + suffix);
        fs::create_hard_link(outside, companion);

        auto conn = open_store(db);
        std::optional<MeetingStore> store;
        if (conn)
            store.emplace(std::move(*conn));
        for (int n = 0; n < 20 && store; ++n) {
            // Made again whenever SQLite took it away as its own.
            if (!fs::exists(fs::symlink_status(companion)))
                fs::create_hard_link(outside, companion);
            (void)insert_recording_meeting(*store, "定例", 1'700'000'000 + n);
        }
        store.reset();
        const std::string after = read_file_bytes(outside);
        EXPECT_TRUE(after == bytes) << "written through: " << after.size() << " bytes now";
    }
}

// While the store runs, a link put at a companion refuses each write naming the file and why;
// once it is gone, the store writes again.
TEST(FileLayer, ACompanionRefusedWhileRunningIsNamedInTheStoresText) {
    TempDir dir;
    TempDir elsewhere;
    MeetingStore store = open_store_at(dir / "sorvenda.sqlite3");
    const fs::path outside = elsewhere / "notes.txt";
    write_file_bytes(outside, "notes");
    const fs::path journal = dir / "sorvenda.sqlite3-journal";
    fs::create_hard_link(outside, journal);

    auto refused = insert_recording_meeting(store, "定例", 1'700'000'000);
    ASSERT_FALSE(refused);
    const std::string says = "会議の保存先のファイル「" + journal.string() +
                             "」は、ほかの名前でも開けるハードリンクになっているので、使えません";
    EXPECT_EQ(refused.error().message().rfind(says, 0), 0u) << refused.error().message();
    EXPECT_EQ(store_refusal_text(refused.error()), refused.error().message());
    EXPECT_EQ(store_failure_text("保存できません", refused.error(), kDiskFullSaveText),
              refused.error().message());
    // A read looks at the journal SQLite would play back first, and says the same.
    auto read = read_meetings(store);
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error().message(), refused.error().message());
    EXPECT_EQ(read_file_bytes(outside), "notes");

    fs::remove(journal);
    EXPECT_TRUE(insert_recording_meeting(store, "定例", 1'700'000'000));
    EXPECT_TRUE(read_meetings(store));
}

}  // namespace
}  // namespace sorvenda::store
