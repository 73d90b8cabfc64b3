// The harness as a real child process, driven over real HTTP on 127.0.0.1.

#include <fcntl.h>
#include <httplib.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "audio_import/audio_files.h"
#include "commands/harness_database.h"
#include "commands/harness_process.h"
#include "context/assets.h"
#include "testing/other_sqlite.h"
#include "testing/temp_dir.h"
#include "update/feed_server.h"
#include "update/test_signer.h"

namespace {

using Json = nlohmann::ordered_json;
using sorvenda::testing::HarnessProcess;
using sorvenda::testing::kToken;
using sorvenda::testing::pulse_unreachable;
using sorvenda::testing::TempDir;
using sorvenda::testing::write_file_bytes;

// Starts a harness child process per fixture test on a data folder of its own and checks it from
// outside: by its HTTP replies, the rows in its database, its files and its exit code. SetUp reads
// the port from the child's first line and keeps one client; invoke sends a command, resolved adds
// the demand for a 200, and import_wav and the tests build on both. Derived fixtures fill
// harness_args_ in their constructors, because SetUp starts the process. Two tests without the
// fixture start their harness themselves. Recording tests skip themselves when the PulseAudio
// server cannot be reached.
struct Reply {
    // After invoke, -1 means that no HTTP answer came; the body then holds httplib's error text,
    // so a failed assertion still shows the cause.
    int status = 0;
    std::string body;
};

class HarnessTest : public ::testing::Test {
  protected:
    // A failed ASSERT in here keeps gtest from running the test body, so the tests may use client_
    // without checking it.
    void SetUp() override {
        // The child's environment is fixed once it runs, so it gets the path of this file up
        // front; import_wav rewrites the content later to change what is picked.
        write_file_bytes(hook_file_, "");
        harness_ = std::make_unique<HarnessProcess>(
            std::map<std::string, std::string>{
                {"SORVENDA_DATA_DIR", data_dir_.string()},
                {"SORVENDA_PICK_AUDIO_FILE", hook_file_.string()},
            },
            harness_args_);
        const auto line = harness_->first_line();
        ASSERT_TRUE(line) << "the harness printed no first line";
        const std::string prefix = "listening on 127.0.0.1:";
        ASSERT_TRUE(line->starts_with(prefix)) << *line;
        client_ =
            std::make_unique<httplib::Client>("127.0.0.1", std::stoi(line->substr(prefix.size())));
        // A command that hangs ends as a reply of -1 after 20 seconds without data instead of
        // blocking the test run.
        client_->set_read_timeout(20, 0);
    }

    // The arguments go out as raw JSON text, so a test can send values of a wrong type; the token
    // can be replaced to test refusals.
    Reply invoke(const std::string& command, const std::string& args = "{}",
                 const std::string& token = kToken) {
        httplib::Headers headers{{"Authorization", "Bearer " + token}};
        auto res = client_->Post(("/invoke/" + command).c_str(), headers, args, "application/json");
        // Only a transport failure lands here. A refusal such as 422 or 401 is an answer and keeps
        // its own status and body.
        if (!res)
            return Reply{-1, httplib::to_string(res.error())};
        return Reply{res->status, res->body};
    }
    // The resolved value; fails the test on anything else.
    Json resolved(const std::string& command, const std::string& args = "{}") {
        const auto reply = invoke(command, args);
        // EXPECT lets the call go on after a wrong status, so the caller still gets the parsed
        // body, for example the rejection string of a 422.
        EXPECT_EQ(reply.status, 200) << command << ": " << reply.body;
        // With exceptions off, a body that is not JSON becomes a discarded value here instead of
        // throwing.
        return Json::parse(reply.body, nullptr, false);
    }

    // Imports a generated recording the way the page does, in two calls: the pick answers with the
    // bare file name, then the import, which carries no path itself, answers with the new meeting.
    std::int64_t import_wav(const std::string& name) {
        const auto wav = dir_ / name;
        namespace test_audio = sorvenda::audio_import::test;
        // 32,000 samples at 16,000 per second make 2 seconds, the duration that the import test
        // expects in the meeting list.
        write_file_bytes(wav, test_audio::wav_bytes(test_audio::sine(32'000, 440.0, 16000), 16000));
        write_file_bytes(hook_file_, wav.string() + "\n");
        EXPECT_EQ(resolved("pick_recording_file"), Json(name));
        const auto meeting = resolved("import_recording_file");
        EXPECT_TRUE(meeting.is_object()) << meeting.dump();
        // A meeting without an id gives -1, which a caller catches with ASSERT_GT(id, 0).
        return meeting.value("id", std::int64_t{-1});
    }

    // Rows of a one-column query on the harness's database, read after the call.
    std::vector<std::string> column(const std::string& sql) {
        // Values come back as text, so a count of none is compared with "0".
        return sorvenda::testing::query_column_text(data_dir_, sql);
    }

    // Declared first because the paths below are built from it. Members are destroyed in reverse
    // order, so the client goes first, then the harness, and the folder last.
    TempDir dir_;
    std::filesystem::path data_dir_ = dir_ / "data";
    std::filesystem::path hook_file_ = dir_ / "pick.txt";
    // To take effect, a derived fixture must fill this in its constructor, which runs before SetUp
    // starts the process.
    std::vector<std::string> harness_args_;  // after the token
    std::unique_ptr<HarnessProcess> harness_;
    std::unique_ptr<httplib::Client> client_;
};

// On a new folder the list is an empty array, while a recording or take that does not exist is a
// JSON null and not a rejection.
TEST_F(HarnessTest, EmptyCoreAnswersItsListAndStatusAndStopsCleanly) {
    EXPECT_EQ(resolved("list_meetings"), Json::array());
    EXPECT_EQ(resolved("recording_status"), Json(nullptr));
    EXPECT_EQ(resolved("take_stopped"), Json(nullptr));
    EXPECT_EQ(harness_->stop(), std::optional<int>(0));
}

// One program per data folder: a second harness on the folder of a stopped one ends by itself and
// leaves what the first one is busy with as it is.
TEST_F(HarnessTest, ASecondHarnessOnTheSameDataFolderEndsAndTouchesNothing) {
    const auto id = import_wav("a.wav");
    const auto folder = data_dir_ / "meetings" / std::to_string(id);
    // A meeting as the first harness's job holds it: processing, with its work folder.
    sqlite3* db = nullptr;
    ASSERT_EQ(sorvenda::testing::open_other_sqlite(data_dir_ / "sorvenda.sqlite3", &db), SQLITE_OK);
    const std::string update =
        "UPDATE meetings SET status = 'processing' WHERE id = " + std::to_string(id);
    EXPECT_EQ(sqlite3_exec(db, update.c_str(), nullptr, nullptr, nullptr), SQLITE_OK);
    // Closed before the second harness starts, so that no connection of the test plays a part in
    // its refusal.
    sqlite3_close(db);
    std::filesystem::create_directories(folder / "work");
    // The content is a marker: a start that cleaned up work folders or reset the meeting would
    // show in the checks below.
    write_file_bytes(folder / "work" / "own_voice.clean.wav", "in use");

    // A stopped process cannot answer or change anything, so the second harness has to be refused
    // without its help, and changes made meanwhile are not the first one's.
    ASSERT_EQ(kill(harness_->pid(), SIGSTOP), 0);
    {
        // Only EXPECT is used in this block: an ASSERT would return early and leave the first
        // harness stopped, without the SIGCONT below.
        HarnessProcess second({{"SORVENDA_DATA_DIR", data_dir_.string()}});
        EXPECT_EQ(second.first_line(), std::nullopt);
        EXPECT_EQ(second.end(0), std::optional<int>(1));  // signal 0: waits for its own end
    }
    ASSERT_EQ(kill(harness_->pid(), SIGCONT), 0);
    EXPECT_EQ(column("SELECT status FROM meetings WHERE id = " + std::to_string(id)),
              std::vector<std::string>{"processing"});
    EXPECT_EQ(sorvenda::testing::read_file_bytes(folder / "work" / "own_voice.clean.wav"),
              "in use");
    // The first harness still answers after being continued, so the refused start did not disturb
    // it.
    EXPECT_EQ(resolved("recording_status"), Json(nullptr));
}

// Nothing done to the files in the folder frees it while the first harness runs.
TEST_F(HarnessTest, ASecondHarnessIsRefusedAlsoWhenALockFileIsRemovedOrReplaced) {
    const auto lock_file = data_dir_ / "sorvenda.lock";
    // Refused means that no listening line is printed and that the process ends by itself with
    // code 1.
    const auto second_refused = [&] {
        HarnessProcess second({{"SORVENDA_DATA_DIR", data_dir_.string()}});
        EXPECT_EQ(second.first_line(), std::nullopt);
        EXPECT_EQ(second.end(0), std::optional<int>(1));
    };
    std::filesystem::remove(lock_file);
    second_refused();
    // The file now at this name is not the one that was there when the first harness started, so a
    // lock on that old file alone could not refuse the second one.
    write_file_bytes(lock_file, "");
    second_refused();
    EXPECT_EQ(resolved("recording_status"), Json(nullptr));
    EXPECT_EQ(harness_->stop(), std::optional<int>(0));
}

// A FIFO where SQLite looks for a hot journal: the start ends by itself instead of waiting for a
// writer for ever, and leaves the FIFO.
TEST_F(HarnessTest, AFifoAtTheJournalsNameEndsTheStartAndStays) {
    EXPECT_EQ(resolved("list_meetings"), Json::array());  // the database has its tables
    // The first harness must be gone before the next start; otherwise that start would be refused
    // for the folder being in use, and the FIFO would not be tested.
    ASSERT_EQ(harness_->stop(), std::optional<int>(0));
    const auto journal = data_dir_ / "sorvenda.sqlite3-journal";
    // Opening a FIFO for reading blocks until somebody opens it for writing, and nobody does here.
    ASSERT_EQ(mkfifo(journal.c_str(), 0600), 0);
    HarnessProcess again({{"SORVENDA_DATA_DIR", data_dir_.string()}});
    EXPECT_EQ(again.first_line(), std::nullopt);
    EXPECT_EQ(again.end(0), std::optional<int>(1));
    // The start may not clear the way by deleting what it finds at that name.
    EXPECT_TRUE(std::filesystem::is_fifo(journal));
}

TEST_F(HarnessTest, ImportedMeetingIsNamedRenamedAndDeleted) {
    const auto id = import_wav("週次定例.wav");
    ASSERT_GT(id, 0);
    // Doubled braces are fmt's escape for single ones: id 7 gives {"meetingId":7}.
    const auto by_id = fmt::format(R"({{"meetingId":{}}})", id);

    const auto list = resolved("list_meetings");
    ASSERT_EQ(list.size(), 1u) << list.dump();
    // The title is the file name without its ".wav".
    EXPECT_EQ(list[0]["title"], "週次定例");
    EXPECT_EQ(list[0]["duration_seconds"], 2);
    EXPECT_EQ(column("SELECT title FROM meetings"), std::vector<std::string>{"週次定例"});

    const auto name = resolved("meeting_name", by_id);
    // Only the presence of the name in the reply is checked, which leaves the reply's shape open.
    EXPECT_NE(name.dump().find("週次定例"), std::string::npos) << name.dump();

    // The new title has spaces around it. What becomes of them is not fixed here: the test asks
    // that the reply, the database row and a later get_meeting agree on one title.
    const auto renamed =
        resolved("rename_meeting", fmt::format(R"({{"meetingId":{},"title":"  月例会  "}})", id));
    EXPECT_EQ(renamed["id"], id);
    EXPECT_EQ(column(fmt::format("SELECT title FROM meetings WHERE id = {}", id)),
              std::vector<std::string>{renamed["title"].get<std::string>()});
    EXPECT_EQ(resolved("get_meeting", by_id)["title"], renamed["title"]);

    EXPECT_EQ(resolved("delete_meeting", by_id), Json(nullptr));
    EXPECT_EQ(column("SELECT COUNT(*) FROM meetings"), std::vector<std::string>{"0"});
    // Asking for a deleted meeting resolves to null; it is not a rejection.
    EXPECT_EQ(resolved("get_meeting", by_id), Json(nullptr));
    EXPECT_EQ(harness_->stop(), std::optional<int>(0));
}

TEST_F(HarnessTest, ImportedAudioIsServedByRange) {
    const auto id = import_wav("a.wav");
    ASSERT_GT(id, 0);
    // Both ends of a byte range are included, so 0-3 asks for four bytes, the "RIFF" that opens a
    // WAV file.
    httplib::Headers headers{{"Authorization", std::string("Bearer ") + kToken},
                             {"Range", "bytes=0-3"}};
    auto res = client_->Get(fmt::format("/meeting-audio/{}-own", id).c_str(), headers);
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 206);
    EXPECT_EQ(res->body, "RIFF");
    EXPECT_EQ(res->get_header_value("Content-Type"), "audio/wav");
    EXPECT_EQ(res->get_header_value("Content-Length"), "4");
    // httplib can write this header by itself for a range request, so a handler that set it as
    // well would send it twice.
    EXPECT_EQ(res->get_header_value_count("Content-Range"), 1u);
    // The total size after the slash is left open, as it depends on the stored file.
    EXPECT_TRUE(res->get_header_value("Content-Range").starts_with("bytes 0-3/"))
        << res->get_header_value("Content-Range");

    auto missing =
        client_->Get("/meeting-audio/999-own",
                     httplib::Headers{{"Authorization", std::string("Bearer ") + kToken}});
    ASSERT_TRUE(missing);
    // With the right token an unknown meeting is a 404; the refusal for a missing token is a 401.
    EXPECT_EQ(missing->status, 404);
}

TEST_F(HarnessTest, TheEmbeddedPageIsServedAtApp) {
    const httplib::Headers auth{{"Authorization", std::string("Bearer ") + kToken}};
    auto page = client_->Get("/app/", auth);
    ASSERT_TRUE(page);
    EXPECT_EQ(page->status, 200);
    EXPECT_EQ(page->get_header_value("Content-Type"), "text/html; charset=utf-8");
    EXPECT_NE(page->body.find("<div id=\"root\"></div>"), std::string::npos);
    const auto named = page->body.find("src=\"/assets/");
    ASSERT_NE(named, std::string::npos);
    // Skips the five characters of src=" so that the key begins at the slash and runs to the
    // closing quote: src="/assets/a.js" gives /assets/a.js.
    const auto key_start = named + 5;
    const auto key = page->body.substr(key_start, page->body.find('"', key_start) - key_start);
    auto script = client_->Get(key, auth);
    ASSERT_TRUE(script);
    EXPECT_EQ(script->status, 200) << key;
    // A missing asset must be a 404 and not fall back to the page, which a browser would then try
    // to run as a script.
    EXPECT_EQ(client_->Get("/assets/missing.js", auth)->status, 404);
}

// A client that takes brotli gets the embedded bytes as they are, and command replies are never
// compressed: the server compressing them again cost every page test seconds.
TEST_F(HarnessTest, ThePageGoesOutAsEmbeddedAndRepliesUncompressed) {
    // Otherwise httplib would unpack the body, and it could not be compared with the embedded
    // compressed bytes.
    client_->set_decompress(false);
    const httplib::Headers brotli{{"Authorization", std::string("Bearer ") + kToken},
                                  {"Accept-Encoding", "gzip, deflate, br"}};
    for (const sorvenda::context::Asset& asset : sorvenda::context::embedded_assets().entries) {
        // The page itself is requested at /app/; the other assets are requested at their own keys.
        const std::string path = asset.key == "/index.html" ? "/app/" : std::string(asset.key);
        auto reply = client_->Get(path, brotli);
        ASSERT_TRUE(reply) << path;
        EXPECT_EQ(reply->status, 200) << path;
        EXPECT_EQ(reply->get_header_value("Content-Encoding"), "br") << path;
        // Compared inside EXPECT_TRUE so that a mismatch prints the path and not two compressed
        // bodies.
        EXPECT_TRUE(reply->body ==
                    std::string_view(reinterpret_cast<const char*>(asset.brotli.data()),
                                     asset.brotli.size()))
            << path << " was not sent as embedded";
    }
    // A request that does not name brotli gets the same page unpacked, with readable markup and no
    // Content-Encoding.
    const httplib::Headers plain{{"Authorization", std::string("Bearer ") + kToken}};
    auto page = client_->Get("/app/", plain);
    ASSERT_TRUE(page);
    EXPECT_FALSE(page->has_header("Content-Encoding"));
    EXPECT_NE(page->body.find("<div id=\"root\"></div>"), std::string::npos);

    auto listed = client_->Post("/invoke/list_meetings", brotli, "{}", "application/json");
    ASSERT_TRUE(listed);
    EXPECT_EQ(listed->status, 200);
    EXPECT_FALSE(listed->has_header("Content-Encoding"));
    EXPECT_EQ(listed->body, "[]");
}

TEST_F(HarnessTest, WrongTokenIsRefusedOnEveryPath) {
    EXPECT_EQ(invoke("list_meetings", "{}", "wrong").status, 401);
    // The right token with one character more must fail too, so a comparison of only the leading
    // characters is not enough.
    EXPECT_EQ(invoke("list_meetings", "{}", std::string(kToken) + "x").status, 401);
    EXPECT_EQ(invoke("list_meetings", "{}", "e2e-token-7f3b").status, 401);
    EXPECT_EQ(invoke("list_meetings", "{}", "").status, 401);
    auto no_header = client_->Post("/invoke/list_meetings", "{}", "application/json");
    ASSERT_TRUE(no_header);
    EXPECT_EQ(no_header->status, 401);
    auto audio = client_->Get("/meeting-audio/1-own");
    ASSERT_TRUE(audio);
    EXPECT_EQ(audio->status, 401);
    // One path is under the page's folder and the other is unknown. Both give 401, so the token is
    // checked before it shows whether a path exists.
    for (const char* path : {"/app/index.html", "/elsewhere"}) {
        auto other = client_->Get(path);
        ASSERT_TRUE(other) << path;
        EXPECT_EQ(other->status, 401) << path;
    }
}

TEST_F(HarnessTest, UnknownCommandAndBadArgumentsAreRejected) {
    const auto unknown = invoke("no_such_command");
    EXPECT_EQ(unknown.status, 422);
    // A rejection is a JSON string, so the quotes are part of the body.
    EXPECT_EQ(unknown.body, R"("Command no_such_command not found")");
    // The id is sent as a string where a number is expected; only the start of the message, which
    // names the argument, is fixed.
    const auto bad_args = invoke("get_meeting", R"({"meetingId":"1"})");
    EXPECT_EQ(bad_args.status, 422);
    EXPECT_TRUE(bad_args.body.starts_with(R"("invalid args `meetingId`)")) << bad_args.body;
}

// A stop signal right after the first line, before any request, is never lost.
TEST(HarnessStop, QuickStartsAndStopsAllEndCleanly) {
    TempDir dir;
    const auto data_dir = dir / "data";
    // The cycles share one data folder, so each start also needs the harness before it to have let
    // go of the folder.
    for (int cycle = 0; cycle < 40; ++cycle) {
        HarnessProcess harness({{"SORVENDA_DATA_DIR", data_dir.string()}});
        const auto line = harness.first_line();
        ASSERT_TRUE(line && line->starts_with("listening on 127.0.0.1:")) << "cycle " << cycle;
        ASSERT_EQ(harness.stop(), std::optional<int>(0)) << "cycle " << cycle;
    }
}

// No update feed and no shipped manifest are the normal state of a plain build, not failures:
// a start and a check of updates write no line about them.
TEST(HarnessStart, APlainStartLogsNoFailure) {
    TempDir dir;
    ::testing::internal::CaptureStderr();
    {
        // Started after the capture has begun: a child inherits the redirected stderr only if it
        // is created afterwards.
        HarnessProcess harness({{"SORVENDA_DATA_DIR", (dir / "data").string()}});
        const auto line = harness.first_line();
        const std::string prefix = "listening on 127.0.0.1:";
        EXPECT_TRUE(line && line->starts_with(prefix));
        // An EXPECT with an if, not an ASSERT: an early return would leave the capture of stderr
        // open for the tests that follow.
        if (line && line->starts_with(prefix)) {
            httplib::Client client("127.0.0.1", std::stoi(line->substr(prefix.size())));
            client.set_read_timeout(20, 0);
            const auto checked = client.Post("/invoke/check_app_update",
                                             {{"Authorization", std::string("Bearer ") + kToken}},
                                             "{}", "application/json");
            EXPECT_TRUE(checked && checked->status == 200);
        }
        EXPECT_EQ(harness.stop(), std::optional<int>(0));
    }
    // Read only after the harness has ended, so that lines written while it stops are included.
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(err, "");
}

TEST_F(HarnessTest, RecordingStartsAndStopsOnTheTestPulseServer) {
    if (const auto why = pulse_unreachable())
        GTEST_SKIP() << *why;
    const auto started = invoke("start_recording");
    // The body is compared with its JSON quotes, as the command's rejection arrives.
    if (started.body == R"("Command start_recording not found")")
        GTEST_SKIP() << "start_recording is not wired yet";
    ASSERT_EQ(started.status, 200) << started.body;
    const auto meeting = Json::parse(started.body, nullptr, false);
    const auto id = meeting.value("id", std::int64_t{-1});
    ASSERT_GT(id, 0) << started.body;
    EXPECT_EQ(resolved("recording_status")["meeting_id"], id);

    // Gives the recording about a second and a half of sound, so that the file served below has
    // content.
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    const auto stopped = resolved("stop_recording", R"({"title":"録音の確認"})");
    EXPECT_EQ(stopped["id"], id) << stopped.dump();
    EXPECT_EQ(stopped["title"], "録音の確認");
    EXPECT_EQ(resolved("recording_status"), Json(nullptr));
    EXPECT_EQ(column(fmt::format("SELECT title FROM meetings WHERE id = {}", id)),
              std::vector<std::string>{"録音の確認"});
    auto audio = client_->Get(fmt::format("/meeting-audio/{}-own", id).c_str(),
                              httplib::Headers{{"Authorization", std::string("Bearer ") + kToken},
                                               {"Range", "bytes=0-3"}});
    ASSERT_TRUE(audio);
    EXPECT_EQ(audio->status, 206);
    EXPECT_EQ(audio->body, "RIFF");
    EXPECT_EQ(harness_->stop(), std::optional<int>(0));
}

// SIGTERM during a recording ends the harness as the tray's quit ends the desktop program: the
// recording is stopped as its stop button stops it, the meeting recorded at once, both files whole.
TEST_F(HarnessTest, ASigtermDuringARecordingFinishesItsFiles) {
    if (const auto why = pulse_unreachable())
        GTEST_SKIP() << *why;
    const auto started = resolved("start_recording");
    const auto id = started.value("id", std::int64_t{-1});
    ASSERT_GT(id, 0) << started.dump();
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));

    const auto signalled = std::chrono::steady_clock::now();
    EXPECT_EQ(harness_->stop(), std::optional<int>(0));
    // The clock runs from the signal to the exit, so the time for finishing both files is part of
    // the limit.
    EXPECT_LT(std::chrono::steady_clock::now() - signalled, std::chrono::seconds(30));
    // The process has ended by now, so this reads what it left on disk; nothing repairs the row in
    // between.
    EXPECT_EQ(column(fmt::format("SELECT status FROM meetings WHERE id = {}", id)),
              std::vector<std::string>{"recorded"});
    EXPECT_NE(column(fmt::format("SELECT duration_seconds FROM meetings WHERE id = {}", id)),
              std::vector<std::string>{"0"});
    for (const char* name : {"own_voice.wav", "remote_voice.wav"}) {
        const std::string bytes =
            sorvenda::testing::read_file_bytes(data_dir_ / "meetings" / std::to_string(id) / name);
        // 44 bytes is the length of a plain PCM WAV header, so a larger file holds sound as well.
        ASSERT_GT(bytes.size(), 44u) << name;
        std::uint64_t data = 0;
        // Reads the data chunk's size, four bytes at offset 40 with the lowest first: 00 7D 00 00
        // gives 0x7D00, which is 32,000. The cast to unsigned char keeps a byte from 0x80 up from
        // being extended with sign bits.
        for (int i = 0; i < 4; ++i)
            data |= std::uint64_t{static_cast<unsigned char>(bytes[40 + i])} << (8 * i);
        // The size in the header must match the bytes that follow it, as it does once a recording
        // has been properly finished.
        EXPECT_EQ(data, bytes.size() - 44) << name;
    }
}

// The rejection text of a command, as the page receives it.
std::string rejection(const std::string& body) {
    const auto text = Json::parse(body, nullptr, false);
    // A body that is not a JSON string is returned as it is, so the failed comparison shows what
    // came instead.
    return text.is_string() ? text.get<std::string>() : body;
}

TEST_F(HarnessTest, ProcessingCommandsRefuseAndAnswerAsThePageExpects) {
    EXPECT_EQ(resolved("processing_status"), Json(nullptr));
    // The people limit is checked before the meeting is looked up.
    const auto too_many = invoke("start_processing", R"({"meetingId":999,"people":17})");
    EXPECT_EQ(too_many.status, 422);
    EXPECT_EQ(rejection(too_many.body), "人数は 1 人から 16 人の間で選んでください");
    // Without "people" the call gets past the limit check and is refused for the unknown meeting
    // instead.
    const auto unknown = invoke("start_processing", R"({"meetingId":999})");
    EXPECT_EQ(rejection(unknown.body), "会議が見つかりません");
    EXPECT_EQ(rejection(invoke("cancel_processing", R"({"meetingId":999})").body),
              "この会議は整形処理中でも順番待ちでもありません");
    EXPECT_EQ(resolved("processing_failure", R"({"meetingId":999})"), Json(nullptr));
    // People before time.
    EXPECT_EQ(
        rejection(
            invoke("schedule_processing", R"({"meetingId":999,"time":"9:30","people":20})").body),
        "人数は 1 人から 16 人の間で選んでください");
    // In order: a one-digit hour, an hour and a minute just past their range, seconds added, a
    // trailing space, nothing, and full-width digits.
    for (const char* bad : {"9:30", "24:00", "23:60", "09:30:00", "09:30 ", "", "０９:３０"}) {
        const auto refused = invoke("preview_schedule", Json{{"time", bad}}.dump());
        EXPECT_EQ(rejection(refused.body), "時刻は「22:00」の形で入れてください") << bad;
    }
    for (const char* good : {"00:00", "23:59"}) {
        const auto label = resolved("preview_schedule", Json{{"time", good}}.dump());
        EXPECT_EQ(label["time"], good);
        // The day depends on the clock when the test runs, so either answer is right.
        EXPECT_TRUE(label["day"] == "today" || label["day"] == "tomorrow") << label.dump();
    }
    EXPECT_EQ(harness_->stop(), std::optional<int>(0));
}

TEST_F(HarnessTest, ImportedMeetingIsScheduledStartedAndFailsWhileTheModelsAreMissing) {
    const auto id = import_wav("処理.wav");
    ASSERT_GT(id, 0);
    const auto by_id = fmt::format(R"({{"meetingId":{}}})", id);
    const auto scheduled = resolved(
        "schedule_processing", fmt::format(R"({{"meetingId":{},"time":"03:00","people":2}})", id));
    EXPECT_EQ(scheduled["status"], "scheduled") << scheduled.dump();
    EXPECT_EQ(scheduled["scheduled"]["time"], "03:00");
    // Cancelling the reservation brings the meeting back to "recorded", which is why a second
    // cancel just below is rejected.
    EXPECT_EQ(resolved("cancel_schedule", by_id)["status"], "recorded");
    EXPECT_EQ(rejection(invoke("cancel_schedule", by_id).body),
              "この会議は、時刻を指定して整形処理する予約をしていません");
    EXPECT_EQ(rejection(invoke("retry_processing", by_id).body),
              "この会議は、整形処理が止まった状態ではありません");

    // The start answers "processing" at once; the missing models show only later, as a failure of
    // the background job.
    const auto started = resolved("start_processing", by_id);
    EXPECT_EQ(started["status"], "processing") << started.dump();
    Json failure;
    // 1,200 rounds with a pause of 50 ms wait for about a minute, plus the time of the calls. The
    // reply is null until the failure is recorded.
    for (int i = 0; i < 1200 && !failure.is_object(); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        failure = resolved("processing_failure", by_id);
    }
    ASSERT_TRUE(failure.is_object()) << "the job did not fail";
    EXPECT_EQ(failure["stage"], "transcription");
    EXPECT_EQ(
        failure["reason"],
        "AI モデルが、まだそろっていません。設定の「AI モデル」でダウンロードが終わってから、「再試行（続きから）」を押してください。");
    EXPECT_EQ(failure["transcript_saved"], false);
    EXPECT_EQ(failure["stages"][0]["state"], "failed");
    // The job leaves the slot right after recording its failure.
    Json status = resolved("processing_status");
    // The slot is polled too, as the failure can be visible a moment before the job has left it;
    // 3,000 pauses of 20 ms are again about a minute.
    for (int i = 0; i < 3000 && !status.is_null(); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        status = resolved("processing_status");
    }
    EXPECT_EQ(status, Json(nullptr));
    EXPECT_EQ(harness_->stop(), std::optional<int>(0));
}

TEST_F(HarnessTest, UpdateStatusAndInstallWithoutAnEndpoint) {
    EXPECT_EQ(resolved("app_update_status"), Json({{"kind", "not-checked"}}));
    EXPECT_EQ(invoke("install_app_update").body, R"("unavailable")");
    // A check that cannot be made is a status, not a rejection, and says that no feed is set.
    const Json failed = {{"kind", "check-failed"}, {"reason", "not-configured"}};
    EXPECT_EQ(resolved("check_app_update"), failed);
    // The status keeps the outcome of the last check, and a failed check offers nothing to
    // install.
    EXPECT_EQ(resolved("app_update_status"), failed);
    EXPECT_EQ(invoke("install_app_update").body, R"("unavailable")");
    EXPECT_EQ(harness_->stop(), std::optional<int>(0));
}

// The harness against a feed and package server of the test, with a key made here.
class HarnessUpdateTest : public HarnessTest {
  protected:
    // feed_ and key_ are members and so are built before this body runs, which makes the address
    // and the key available; the harness starts later, in SetUp.
    HarnessUpdateTest() {
        harness_args_ = {"--update-feed", feed_.feed_url(), "--update-key", key_.public_key_text()};
    }
    // Can be called again while the harness runs: the feed server belongs to the test, so the next
    // request sees the new version and signature.
    void publish(const std::string& version, const std::string& signature) {
        feed_.set_package(package_);
        feed_.announce(version, signature);
    }
    Json status() { return resolved("app_update_status"); }

    const std::string package_ = "#!/bin/false\n";
    sorvenda::update::testing::FeedServer feed_;
    sorvenda::update::testing::TestKey key_;
};

TEST_F(HarnessUpdateTest, InstallRefusalsLeaveTheStatusThatTellsWhatHappened) {
    const Json available = {{"kind", "available"}, {"version", "1.4.0"}};
    publish("1.4.0", key_.sign_for(package_, "1.4.0"));
    EXPECT_EQ(resolved("check_app_update"), available);
    // Already available: answered without asking the feed again.
    const int asked = feed_.feed_requests();
    EXPECT_EQ(resolved("check_app_update"), available);
    EXPECT_EQ(feed_.feed_requests(), asked);

    // Withdrawn meanwhile.
    publish("1.0.1", key_.sign_for(package_, "1.0.1"));
    // The install asks the feed again and finds only 1.0.1, which does not count as newer, so the
    // status falls from "available" to "up-to-date".
    const auto gone = invoke("install_app_update");
    EXPECT_EQ(gone.status, 422);
    EXPECT_EQ(gone.body, R"("gone")");
    EXPECT_EQ(status(), Json({{"kind", "up-to-date"}}));

    // Signed for another version.
    publish("1.4.0", key_.sign_for(package_, "1.3.0"));
    // The check still offers 1.4.0, since the wrong signature comes to light only when the package
    // is installed.
    EXPECT_EQ(resolved("check_app_update"), available);
    EXPECT_EQ(invoke("install_app_update").body, R"("verify")");
    EXPECT_EQ(status(),
              Json({{"kind", "install-failed"}, {"version", "1.4.0"}, {"reason", "verify"}}));

    // From a failed installation the user tries again; the package is missing now.
    publish("1.4.0", key_.sign_for(package_, "1.4.0"));
    feed_.set_package_status(404);
    // Tried from the "install-failed" status without a new check in between. The signature is
    // right this time, and the 404 fails the download.
    EXPECT_EQ(invoke("install_app_update").body, R"("download")");
    EXPECT_EQ(status(),
              Json({{"kind", "install-failed"}, {"version", "1.4.0"}, {"reason", "download"}}));

    // The harness has no executable to replace.
    feed_.set_package_status(200);
    // Download and signature are now in order, so the attempt gets as far as the last step and
    // fails there.
    EXPECT_EQ(invoke("install_app_update").body, R"("install")");
    EXPECT_EQ(status(),
              Json({{"kind", "install-failed"}, {"version", "1.4.0"}, {"reason", "install"}}));
    EXPECT_EQ(harness_->stop(), std::optional<int>(0));
}

TEST_F(HarnessUpdateTest, InstallIsBusyWhileRecording) {
    if (const auto why = pulse_unreachable())
        GTEST_SKIP() << *why;
    publish("1.4.0", key_.sign_for(package_, "1.4.0"));
    ASSERT_EQ(resolved("check_app_update"), Json({{"kind", "available"}, {"version", "1.4.0"}}));
    const auto started = invoke("start_recording");
    ASSERT_EQ(started.status, 200) << started.body;
    EXPECT_EQ(invoke("install_app_update").body, R"("busy")");
    // A refusal for being busy leaves the offer standing, so the user can install once the
    // recording is over.
    EXPECT_EQ(status(), Json({{"kind", "available"}, {"version", "1.4.0"}}));
    (void)resolved("stop_recording", R"({"title":null})");
    EXPECT_EQ(harness_->stop(), std::optional<int>(0));
}

// The harness's folder choice refuses a name that is not UTF-8, as the desktop's dialog does.
class HarnessFolderChoiceTest : public HarnessTest {
  protected:
    HarnessFolderChoiceTest() {
        // The folder really exists, so the refusal comes from its name and not from a missing
        // folder.
        std::filesystem::create_directories(folder_);
        harness_args_ = {"--folder-choice", folder_.string()};
    }
    // The byte 0xFF cannot occur in UTF-8, while Linux accepts it in a file name.
    std::filesystem::path folder_ = dir_ / "保存先\xff";
};

TEST_F(HarnessFolderChoiceTest, AFolderNameThatIsNotUtf8IsRefusedWhenChosen) {
    const auto chosen = invoke("choose_auto_save_folder");
    EXPECT_EQ(chosen.status, 422);
    // Error 84 is EILSEQ on Linux, the code for an invalid byte sequence.
    EXPECT_EQ(
        chosen.body,
        R"("フォルダを選ぶ画面を開けませんでした。もう一度試してください。続くときは、ソルベダを開き直してください。（詳細: Invalid or incomplete multibyte or wide character (os error 84)）")");
    // A refused choice leaves no setting behind.
    EXPECT_TRUE(column("SELECT value FROM settings WHERE key = 'auto_save_folder'").empty());
}

}  // namespace
