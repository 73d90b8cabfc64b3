// The harness, a real child process, keeps to the data folder it holds: moved away with another
// folder put in its place, replaced by a link, or named "file:…", and with a FIFO made at the
// database's journal while it runs. A stop signal during a long start-up removal ends it promptly,
// and one during the lines' text index's build leaves the store whole.

#include <httplib.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "commands/harness_client.h"
#include "commands/harness_database.h"
#include "commands/harness_process.h"
#include "commands/seeded_store.h"
#include "store/complete_meeting.h"
#include "store/store.h"
#include "store/text_index_repair.h"
#include "testing/limits.h"
#include "testing/other_sqlite.h"
#include "testing/temp_dir.h"
#include "testing/wait.h"

namespace {

namespace fs = std::filesystem;
namespace store = sorvenda::store;
using namespace std::chrono_literals;
using Json = nlohmann::ordered_json;
using sorvenda::testing::HarnessProcess;
using sorvenda::testing::query_column;
using sorvenda::testing::query_column_text;
using sorvenda::testing::TempDir;
using sorvenda::testing::wait_until;
using sorvenda::testing::write_file_bytes;
using sorvenda::transcript::Speaker;

// Far above what a loaded machine needs for one call or an orderly end, and below a hang.
const auto kAnswerLimit = sorvenda::testing::limits::wait();
constexpr auto kStopLimit = 5s;

using Reply = sorvenda::testing::HarnessReply;

const char* const kVoiceFiles[] = {"own_voice.wav", "remote_voice.wav", "own_voice.timing",
                                   "remote_voice.timing"};

// Meeting 1: completed long ago with the line "予算の話です" and its audio. Meeting 2: recorded,
// with its audio. Meeting 3: left processing by a run that ended, `work_files` files in its work
// folder (as many as a recognizer may leave).
void prepare_data_folder(const fs::path& data_dir, int work_files = 0) {
    const auto seeded = sorvenda::testing::seeded_store(
        data_dir,
        "INSERT INTO meetings (id, title, started_at, duration_seconds, status, form) VALUES"
        " (1, '週次定例', 1700000000, 600, 'processing', 'online'),"
        " (2, '未処理', 1700100000, 60, 'recorded', 'online'),"
        " (3, '途中', 1700200000, 60, 'processing', 'online');");
    ASSERT_TRUE(seeded);
    const store::MeetingStore& db = *seeded;
    const std::vector<sorvenda::transcript::TranscriptLine> lines = {
        {0, 4'000, Speaker::own(), "予算の話です", std::nullopt}};
    store::BuiltMinutes built;
    built.content.agenda = {"予算"};
    built.tidied = {"予算の話です"};
    built.created_at = 1'700'000'700;
    auto completed = store::complete_processing(db, 1, lines, built, 1'700'000'700);
    ASSERT_TRUE(completed && *completed);
    for (const char* meeting : {"1", "2", "3"}) {
        fs::create_directories(data_dir / "meetings" / meeting);
        for (const char* file : kVoiceFiles)
            write_file_bytes(data_dir / "meetings" / meeting / file, "x");
    }
    // In folders of 100 files: the work folder's link count tells, cheaply, how far a removal is.
    for (int i = 0; i < work_files / 100; ++i) {
        const fs::path part = data_dir / "meetings" / "3" / "work" / fmt::format("part-{}", i);
        fs::create_directories(part);
        for (int j = 0; j < 100; ++j)
            write_file_bytes(part / fmt::format("{}.txt", j), "");
    }
}

class FolderHarnessTest : public ::testing::Test {
  protected:
    void start(const std::string& data_dir, const std::string& working_dir = {}) {
        harness_ = std::make_unique<HarnessProcess>(
            std::map<std::string, std::string>{{"SORVENDA_DATA_DIR", data_dir}},
            std::vector<std::string>{}, working_dir);
        client_ = sorvenda::testing::connect_to_harness(*harness_);
        ASSERT_TRUE(client_);
        client_->set_read_timeout(std::chrono::duration_cast<std::chrono::seconds>(kAnswerLimit));
    }

    Reply invoke(const std::string& command, const Json& args = Json::object()) {
        return sorvenda::testing::invoke_harness(*client_, command, args.dump());
    }

    // The time SIGTERM took to end the harness; it must have exited with 0.
    std::chrono::steady_clock::duration stop_harness() {
        const auto signalled = std::chrono::steady_clock::now();
        EXPECT_EQ(harness_->stop(), std::optional<int>(0));
        return std::chrono::steady_clock::now() - signalled;
    }

    TempDir dir_;
    fs::path data_dir_ = dir_ / "data";
    std::unique_ptr<HarnessProcess> harness_;
    std::unique_ptr<httplib::Client> client_;
};

bool has_audio(const fs::path& data_dir, const char* meeting) {
    return fs::exists(data_dir / "meetings" / meeting / "own_voice.wav");
}

// What the folder now at the data folder's name is made of, and where the held one went.
struct Replacement {
    const char* name;
    bool link;  // a link to another data folder, else a copy of the held one
};

TEST_F(FolderHarnessTest, DeleteSearchAndPurgeActOnTheHeldFolderAfterItsNameIsTaken) {
    for (const Replacement r : {Replacement{"moved away, a copy put in its place", false},
                                Replacement{"moved away, a link to another folder", true}}) {
        SCOPED_TRACE(r.name);
        const fs::path data = dir_ / r.name / "data";
        const fs::path held = dir_ / r.name / "data.old";
        const fs::path other = r.link ? dir_ / r.name / "other" : data;
        prepare_data_folder(data);
        if (HasFatalFailure())
            return;
        start(data.string());
        if (HasFatalFailure())
            return;

        fs::rename(data, held);
        if (r.link) {
            prepare_data_folder(other);
            fs::create_directory_symlink(other, data);
        } else {
            fs::copy(held, data, fs::copy_options::recursive);
        }
        // The other folder's database says something else, and its meeting 1 has no audio.
        ASSERT_TRUE(query_column_text(other, "SELECT count(*) FROM meetings") ==
                    std::vector<std::string>{"3"});
        {
            auto conn = store::open_store(other / store::kDatabaseFileName);
            ASSERT_TRUE(conn);
            ASSERT_TRUE(conn->execute_batch("UPDATE transcript_lines SET text = '別の言葉';"));
        }
        for (const char* file : kVoiceFiles)
            fs::remove(other / "meetings" / "1" / file);

        const auto found = invoke("search_meetings", {{"query", "予算の話"}});
        EXPECT_EQ(found.status, 200) << found.body;
        EXPECT_NE(found.body.find(R"("text":"です")"), std::string::npos) << found.body;
        const auto other_words = invoke("search_meetings", {{"query", "別の言葉"}});
        EXPECT_EQ(other_words.body, "[]");

        EXPECT_EQ(invoke("audio_retention_preview", {{"retention", "days30"}}).body, "1");
        EXPECT_EQ(invoke("set_audio_retention", {{"retention", "days30"}}).body, "1");
        EXPECT_FALSE(has_audio(held, "1"));

        const auto deleted = invoke("delete_meeting", {{"meetingId", 2}});
        EXPECT_EQ(deleted.status, 200) << deleted.body;
        EXPECT_FALSE(fs::exists(held / "meetings" / "2"));
        EXPECT_EQ(query_column_text(held, "SELECT count(*) FROM meetings WHERE id = 2"),
                  std::vector<std::string>{"0"});

        // Nothing of the other folder was touched.
        EXPECT_TRUE(has_audio(other, "2"));
        EXPECT_TRUE(has_audio(other, "3"));
        EXPECT_EQ(query_column_text(other, "SELECT count(*) FROM meetings"),
                  std::vector<std::string>{"3"});
        EXPECT_LE(stop_harness(), kStopLimit);
    }
}

TEST_F(FolderHarnessTest, AFolderNamedFileColonIsAFolderNotAnAddress) {
    // "file:foo" beside a data folder "foo" whose meeting 3 a program is processing.
    prepare_data_folder(dir_ / "foo");
    if (HasFatalFailure())
        return;
    start("file:foo", dir_.path().string());
    if (HasFatalFailure())
        return;
    EXPECT_EQ(invoke("get_meeting", {{"meetingId", 3}}).body, "null");
    EXPECT_LE(stop_harness(), kStopLimit);
    EXPECT_EQ(query_column_text(dir_ / "foo", "SELECT status FROM meetings WHERE id = 3"),
              std::vector<std::string>{"processing"});
    EXPECT_TRUE(fs::exists(dir_ / "file:foo" / store::kDatabaseFileName));
}

TEST_F(FolderHarnessTest, AFifoAtTheJournalFailsTheCallInsteadOfHangingIt) {
    prepare_data_folder(data_dir_);
    if (HasFatalFailure())
        return;
    start(data_dir_.string());
    if (HasFatalFailure())
        return;
    const fs::path journal = data_dir_ / "sorvenda.sqlite3-journal";
    // Made once the index's work at the start has no journal of its own there.
    ASSERT_TRUE(sorvenda::testing::wait_until([&] { return mkfifo(journal.c_str(), 0600) == 0; }));

    // Right after a start the index's own work may hold the write lock a moment, and a read
    // then takes no journal for a hot one: asked again until a read looks at the journal. Each
    // answers in time, none hangs.
    Reply refused;
    sorvenda::testing::wait_until([&] {
        const auto sent = std::chrono::steady_clock::now();
        refused = invoke("get_meeting", {{"meetingId", 2}});
        EXPECT_LE(std::chrono::steady_clock::now() - sent, kAnswerLimit);
        return refused.status != 200;
    });
    EXPECT_EQ(refused.status, 422) << refused.body;
    // Named by the data folder's own path, with why it is refused.
    EXPECT_TRUE(refused.body.starts_with(
        "\"会議の保存先のファイル「" +
        (fs::canonical(data_dir_) / "sorvenda.sqlite3-journal").string() +
        "」が、ふつうのファイルではない（名前付きパイプやデバイスなど）ので、使えません。"))
        << refused.body;

    // Once the FIFO is gone the store answers again, and a stop signal ends the harness.
    fs::remove(journal);
    const auto read = invoke("get_meeting", {{"meetingId", 2}});
    EXPECT_EQ(read.status, 200) << read.body;
    ASSERT_TRUE(sorvenda::testing::wait_until([&] { return mkfifo(journal.c_str(), 0600) == 0; }));
    EXPECT_LE(stop_harness(), kStopLimit);
}

TEST_F(FolderHarnessTest, AStopSignalEndsALongStartUpRemovalAndTheNextStartFinishesIt) {
    prepare_data_folder(data_dir_, 100'000);
    if (HasFatalFailure())
        return;
    const fs::path work = data_dir_ / "meetings" / "3" / "work";
    // The folders still in the work folder.
    const auto folders_left = [&]() -> long {
        struct stat st {};
        return ::lstat(work.c_str(), &st) == 0 ? static_cast<long>(st.st_nlink) - 2 : 0;
    };
    harness_ = std::make_unique<HarnessProcess>(
        std::map<std::string, std::string>{{"SORVENDA_DATA_DIR", data_dir_.string()}});
    // The removal is under way: the harness is still starting.
    ASSERT_TRUE(wait_until([&] { return folders_left() < 1'000; },
                           sorvenda::testing::limits::processing_wait(), 1ms));
    EXPECT_LE(stop_harness(), kStopLimit);
    harness_.reset();
    ASSERT_GT(folders_left(), 0) << "the removal was not cut short by the stop";
    // Left for the next start, which finishes the removal and the repair.
    EXPECT_EQ(query_column_text(data_dir_, "SELECT status FROM meetings WHERE id = 3"),
              std::vector<std::string>{"processing"});

    start(data_dir_.string());
    if (HasFatalFailure())
        return;
    EXPECT_FALSE(fs::exists(work));
    EXPECT_EQ(query_column_text(data_dir_, "SELECT status FROM meetings WHERE id = 3"),
              std::vector<std::string>{"failed"});
    EXPECT_LE(stop_harness(), kStopLimit);
}

// A database as an earlier version left it, before the lines' text index: `meetings` meetings of
// `lines_each` lines, written by plain SQLite.
void write_store_before_index(const fs::path& path, int meetings, int lines_each) {
    sqlite3* db = nullptr;
    ASSERT_EQ(sorvenda::testing::open_other_sqlite(path, &db), SQLITE_OK);
    const std::string sql = fmt::format(
        "CREATE TABLE meetings (id INTEGER PRIMARY KEY AUTOINCREMENT, title TEXT NOT NULL,"
        " started_at INTEGER NOT NULL, duration_seconds INTEGER NOT NULL,"
        " status TEXT NOT NULL DEFAULT 'recorded');"
        "CREATE TABLE transcript_lines (meeting_id INTEGER NOT NULL, position INTEGER NOT NULL,"
        " start_ms INTEGER NOT NULL, end_ms INTEGER NOT NULL, speaker TEXT NOT NULL,"
        " text TEXT NOT NULL, PRIMARY KEY (meeting_id, position));"
        "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < {0})"
        " INSERT INTO meetings (id, title, started_at, duration_seconds, status)"
        " SELECT i, '定例 ' || i, 1700000000 + i * 3600, 600, 'completed' FROM n;"
        "WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < {0} * {1} - 1)"
        " INSERT INTO transcript_lines"
        " SELECT i / {1} + 1, i % {1}, i * 1000, i * 1000 + 900, 'own',"
        " '来週の予算を決めましょう ' || i FROM n;",
        meetings, lines_each);
    char* error = nullptr;
    const int ran = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error);
    EXPECT_EQ(ran, SQLITE_OK) << (error != nullptr ? error : "");
    sqlite3_free(error);
    sqlite3_close(db);
}

TEST_F(FolderHarnessTest, AStopSignalDuringTheTextIndexBuildLeavesTheStoreWhole) {
    // Enough lines that the build is still going when the signal comes.
    const fs::path made = dir_ / "made.sqlite3";
    write_store_before_index(made, 200, 1'000);
    if (HasFatalFailure())
        return;
    // The descriptor the folder's lock freed goes to whatever opens next: not every end shows it.
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(fmt::format("round {}", round));
        const fs::path data = dir_ / fmt::format("data-{}", round);
        const fs::path log = dir_ / fmt::format("log-{}.txt", round);
        fs::create_directories(data);
        fs::copy_file(made, data / store::kDatabaseFileName);
        harness_ = std::make_unique<HarnessProcess>(
            std::map<std::string, std::string>{{"SORVENDA_DATA_DIR", data.string()}},
            std::vector<std::string>{}, std::string{}, log.string());
        ASSERT_TRUE(sorvenda::testing::connect_to_harness(*harness_));
        // The build has written its first batch, and goes on.
        ASSERT_TRUE(wait_until([&] {
            const auto next = query_column(data, "SELECT next_meeting FROM line_text_build");
            return next.size() == 1 && next[0] && *next[0] != "-9223372036854775808";
        }));
        EXPECT_LE(stop_harness(), kStopLimit);
        harness_.reset();

        const std::string logged = sorvenda::testing::read_file_bytes(log);
        EXPECT_EQ(logged.find("disk I/O error"), std::string::npos) << logged;
        EXPECT_EQ(logged.find("あとで続けます"), std::string::npos) << logged;
        EXPECT_FALSE(fs::exists(data / "sorvenda.sqlite3-journal"));

        // The next start finds the file and its index sound, and the build goes on.
        auto conn = store::open_store(data / store::kDatabaseFileName);
        ASSERT_TRUE(conn) << conn.error().message();
        const auto checked = conn->query_one<std::string>(
            "PRAGMA integrity_check", [](store::Row& row) { return row.text(0); });
        ASSERT_TRUE(checked && *checked);
        EXPECT_EQ(**checked, "ok");
        ASSERT_TRUE(conn->execute_batch("BEGIN"));
        const auto sound = store::text_index_sound(*conn);
        ASSERT_TRUE(conn->execute_batch("COMMIT"));
        ASSERT_TRUE(sound) << sound.error().message;
        EXPECT_TRUE(*sound);
    }
}

// A data folder the user may not write (made by another user): the start says which file, why
// and what to do. Root writes every folder whatever its modes, so the harness runs as another
// user, as a user who is not root meets it.
TEST(HarnessStartTest, ADataFolderTheUserMayNotWriteSaysWhichFileAndWhatToDo) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "starting the harness as another user needs root";
    const fs::path setpriv = "/usr/bin/setpriv";
    if (!fs::exists(setpriv))
        GTEST_SKIP() << "no setpriv to start the harness as another user";
    // The other user must reach the folder: the tests' own temporary folder may be closed to
    // others (make test keeps one of mode 0700), /tmp is open to everyone.
    char made[] = "/tmp/sorvenda-other-user.XXXXXX";
    ASSERT_NE(::mkdtemp(made), nullptr);
    const fs::path top = made;
    const auto removed =
        std::unique_ptr<const fs::path, void (*)(const fs::path*)>(&top, [](const fs::path* path) {
            std::error_code ignored;
            fs::remove_all(*path, ignored);
        });
    const fs::path data = top / "data";
    fs::create_directories(data);
    fs::permissions(top, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                             fs::perms::others_read | fs::perms::others_exec);
    fs::permissions(data, fs::status(top).permissions());
    const std::string command = fmt::format(
        "{} --reuid=65534 --regid=65534 --clear-groups env HOME={} SORVENDA_DATA_DIR={} {} --token "
        "t 2>&1",
        setpriv.string(), top.string(), data.string(), SORVENDA_HARNESS_PATH);
    FILE* pipe = ::popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::string out;
    char buffer[512];
    while (std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe))
        out.append(buffer, n);
    const int status = ::pclose(pipe);
    if (out.find("setpriv:") != std::string::npos)
        GTEST_SKIP() << "the harness cannot be started as another user: " << out;
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << status;
    EXPECT_EQ(out.substr(0, out.find('\n')),
              "start of the core failed: 会議の保存先を扱えません: unable to open database file。会"
              "議の保存先のファイル「" +
                  (fs::canonical(data) / store::kDatabaseFileName).string() +
                  "」に書き込む権限が、いまのユーザーにありません。持ち主か権限を直して書き込めるよ"
                  "うにするか、環境変数 SORVENDA_DATA_DIR で書き込めるフォルダをデータフォルダに選"
                  "んでから、もう一度起動してください。")
        << out;
    EXPECT_TRUE(fs::is_empty(data));
}

}  // namespace
