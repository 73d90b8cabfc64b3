// The AI-parts commands through the harness, a real child process, against the loopback
// download server, with the manifest named by SORVENDA_AI_PARTS_MANIFEST.

#include <fcntl.h>
#include <httplib.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "ai_parts/parts_fixture.h"
#include "audio_import/audio_files.h"
#include "commands/harness_client.h"
#include "commands/harness_process.h"
#include "fakes/download_server.h"
#include "testing/limits.h"
#include "testing/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;
using sorvenda::fakes::DownloadFaults;
using sorvenda::fakes::DownloadServer;
using sorvenda::testing::read_file_bytes;
using sorvenda::testing::TempDir;
using sorvenda::testing::write_file_bytes;

using sorvenda::ai_parts::test::sha256_hex;
using sorvenda::testing::kToken;

// Declared ahead because minutes_model_file calls it before its definition.
std::string pattern(std::size_t n, unsigned seed);

// The placed language model: the fake server's script with its minutes reply, then filler up to
// `n` bytes, which the fake server reads past.
std::string minutes_model_file(std::size_t n) {
    const nlohmann::json script = {
        {"replies",
         {{{"content",
            "## 議題\n- 部品の確認\n## 決まったこと\n- なし\n## ToDo\n- なし\n## 次回\n- なし"}}}}};
    // The newline ends the script's line, so the filler starts on a line of its own.
    std::string file = script.dump() + "\n";
    // A script that already has `n` bytes or more stays whole, so the result can be longer than
    // asked. For the sizes used here, 600,000 and 6,000,000, it has exactly `n` bytes.
    if (file.size() < n)
        file += pattern(n - file.size(), 2);
    return file;
}

// Repeatable bytes: the same `n` and `seed` give the same text on every run. The 32-bit state
// wraps by unsigned arithmetic, and each step gives its top byte because the low bits of such a
// generator repeat quickly. Seed 1 steps to 1015568748, whose top byte is 60, so that text starts
// with `<`.
std::string pattern(std::size_t n, unsigned seed) {
    std::string s(n, '\0');
    std::uint32_t x = seed;
    for (auto& c : s) {
        x = x * 1664525u + 1013904223u;
        c = static_cast<char>(x >> 24);
    }
    return s;
}

// `done` is asked before the clock is, so it runs at least once and a success seen just after the
// deadline still counts. A call of `done` that blocks is not cut short. It is called repeatedly,
// so callers let it overwrite one variable with the latest answer and look at that afterwards.
bool wait_for(const std::function<bool()>& done,
              std::chrono::milliseconds limit = sorvenda::testing::limits::slow_wait()) {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > until)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

// The harness with extra environment and its client; ended with SIGTERM on destruction.
class Harness {
  public:
    explicit Harness(const std::map<std::string, std::string>& extra_env)
        : process_(extra_env), client_(sorvenda::testing::connect_to_harness(process_)) {}

    // Has to be checked before the first call: invoke_with uses the client without testing it for
    // null.
    bool ok() const { return client_ != nullptr; }

    // The exit status, or none when it ended by a signal or had to be killed.
    std::optional<int> end(int signal_number) { return process_.end(signal_number); }

    // The status and body of one call.
    std::pair<int, std::string> invoke(const std::string& command) {
        return invoke_with(command, "{}");
    }
    std::pair<int, std::string> invoke_with(const std::string& command, const std::string& args) {
        httplib::Headers headers{{"Authorization", std::string("Bearer ") + kToken}};
        auto res = client_->Post(("/invoke/" + command).c_str(), headers, args, "application/json");
        // No answer at all, such as a refused connection, becomes status -1 with the error's text,
        // so it cannot be taken for an HTTP status.
        if (!res)
            return {-1, httplib::to_string(res.error())};
        return {res->status, res->body};
    }
    // For commands expected to succeed. Another status is recorded as a failure without stopping
    // the test, and a body that is not JSON gives a discarded value instead of an exception.
    Json resolved(const std::string& command) {
        auto [status, body] = invoke(command);
        EXPECT_EQ(status, 200) << command << ": " << body;
        return Json::parse(body, nullptr, false);
    }

  private:
    // Members are built in this order and the client connects to the process, so the process comes
    // first. On destruction the client goes before the process is ended.
    sorvenda::testing::HarnessProcess process_;
    std::unique_ptr<httplib::Client> client_;
};

struct PartsHarnessTest : ::testing::Test {
    // Stays the first member: the paths below are built from it, and as members are destroyed in
    // reverse, the server is gone before the folder object is.
    TempDir dir;
    fs::path served = dir / "served";
    fs::path data = dir / "data";
    fs::path manifest_path = dir / "manifest.json";
    std::unique_ptr<DownloadServer> server;
    // The map's sorted order becomes the order of the manifest's files: the two under minutes/,
    // then the four under transcriber/. The resume test relies on it.
    std::map<std::string, std::string> files;  // path -> bytes

    void SetUp() override {
        fs::create_directories(served);
        fs::create_directories(data);
        server = std::make_unique<DownloadServer>(served);
        ASSERT_TRUE(server->ok());
    }

    // The parts the readiness and the recognition runs look at, the placed recognition program
    // the fake one; the language model in three chunks.
    void write_manifest(std::size_t model_bytes = 600'000) {
        files = {{"transcriber/sorvenda-asr/sorvenda-asr", read_file_bytes(SORVENDA_FAKE_ASR_PATH)},
                 {"transcriber/model/model.bin", pattern(200'000, 1)},
                 {"transcriber/voice/segmentation.onnx", "seg"},
                 {"transcriber/voice/embedding.onnx", "emb"},
                 {"minutes/llama/llama-server", read_file_bytes(SORVENDA_FAKE_LLAMA_PATH)},
                 {"minutes/model.gguf", minutes_model_file(model_bytes)}};
        Json list = Json::array();
        for (const auto& [path, bytes] : files) {
            fs::create_directories((served / path).parent_path());
            write_file_bytes(served / path, bytes);
            Json entry = {{"path", path}, {"sha256", sha256_hex(bytes)}, {"bytes", bytes.size()}};
            if (path == "minutes/model.gguf") {
                Json chunks = Json::array();
                // Equal thirds, with the remainder in the last chunk: 6,000,000 bytes give three
                // of 2,000,000, while 600,001 would give 200,000, 200,000 and 200,001.
                const std::size_t third = bytes.size() / 3;
                for (std::size_t i = 0, at = 0; i < 3; ++i) {
                    const std::size_t n = i < 2 ? third : bytes.size() - at;
                    const std::string piece = bytes.substr(at, n);
                    const std::string piece_path = fmt::format("minutes/model.gguf.{}", i);
                    write_file_bytes(served / piece_path, piece);
                    chunks.push_back(
                        {{"path", piece_path}, {"sha256", sha256_hex(piece)}, {"bytes", n}});
                    at += n;
                }
                // The entry keeps the hash and size of the whole file as well, so both the pieces
                // and the joined result have something to be checked against.
                entry["chunks"] = chunks;
            }
            list.push_back(entry);
        }
        const Json manifest = {{"version", 1},
                               {"baseUrl", server->base_url()},
                               {"latestUrl", server->latest_url()},
                               {"files", list}};
        write_file_bytes(manifest_path, manifest.dump());
    }

    // Every start names the same data folder, so a second harness finds what the first one left on
    // disk. The free space given here is 2^40 bytes, the figure the system check is expected to
    // report.
    std::unique_ptr<Harness> start_harness() {
        return std::make_unique<Harness>(std::map<std::string, std::string>{
            {"SORVENDA_DATA_DIR", data.string()},
            {"SORVENDA_AI_PARTS_MANIFEST", manifest_path.string()},
            {"SORVENDA_FAKE_FREE_BYTES", "1099511627776"},
            {"SORVENDA_PICK_AUDIO_FILE", (dir / "pick.txt").string()}});
    }

    // Imports a short recording and runs its processing until it completes or fails: the
    // failure record, or the meeting once it is completed.
    Json process_to_end(Harness& harness) {
        namespace test_audio = sorvenda::audio_import::test;
        const fs::path wav = dir / "meeting.wav";
        write_file_bytes(wav, test_audio::wav_bytes(test_audio::sine(32'000, 440.0, 16000), 16000));
        // The pick takes its path from this file, so it is written before pick_recording_file, and
        // the pick comes before the import.
        write_file_bytes(dir / "pick.txt", wav.string() + "\n");
        harness.resolved("pick_recording_file");
        const Json meeting = harness.resolved("import_recording_file");
        const std::string by_id = Json{{"meetingId", meeting.value("id", -1)}}.dump();
        harness.invoke_with("start_processing", by_id);
        Json failure;
        Json now;
        // Polls with invoke_with, so an answer other than 200 does not fail the test. The result
        // of the wait is not used: after a timeout the last meeting seen is returned, and the
        // caller's check for `completed` fails and prints it.
        wait_for([&] {
            failure = Json::parse(harness.invoke_with("processing_failure", by_id).second, nullptr,
                                  false);
            now = Json::parse(harness.invoke_with("get_meeting", by_id).second, nullptr, false);
            return failure.is_object() ||
                   (now.is_object() && now.value("status", "") == "completed");
        });
        return failure.is_object() ? failure : now;
    }
};

TEST_F(PartsHarnessTest, WholeDownloadToCompleteThenReadyAndUpToDate) {
    write_manifest();
    auto harness = start_harness();
    ASSERT_TRUE(harness->ok());
    const Json before = harness->resolved("get_ai_parts");
    EXPECT_EQ(before["configured"], true);
    EXPECT_EQ(before["ready"], false);
    EXPECT_EQ(before["state"], "idle");
    EXPECT_EQ(harness->resolved("pause_ai_parts"), before);  // nothing runs: unchanged

    const Json check = harness->resolved("get_system_check");
    EXPECT_EQ(check["free_bytes"], 1099511627776ULL);
    EXPECT_EQ(check["space_shortage_bytes"], 0);

    const Json started = harness->resolved("start_ai_parts");
    // Either state is right: the download runs on while the command answers and may be over by
    // then.
    EXPECT_TRUE(started["state"] == "downloading" || started["state"] == "complete")
        << started.dump();
    Json state;
    ASSERT_TRUE(wait_for([&] {
        state = harness->resolved("get_ai_parts");
        return state["state"] != "downloading";
    }));
    ASSERT_EQ(state["state"], "complete") << state.dump();
    EXPECT_EQ(state["ready"], true);
    EXPECT_EQ(state["done_bytes"], state["total_bytes"]);
    EXPECT_EQ(state["installed_version"], 1);
    for (const auto& [path, bytes] : files)
        EXPECT_EQ(read_file_bytes(data / "ai" / path), bytes) << path;
    struct stat st {};
    ASSERT_EQ(::stat((data / "ai/minutes/llama/llama-server").c_str(), &st), 0);
    // The program has to be executable to be run; the mask drops the file-type bits from the mode.
    EXPECT_EQ(st.st_mode & 0777, 0755u);

    // The gates pass now, without a restart: the placed programs transcribe, group the voices and
    // write the minutes.
    const Json ended = process_to_end(*harness);
    EXPECT_EQ(ended.value("status", ""), "completed") << ended.dump();

    // Version 1 is installed, so a published 1 is up to date and 2 asks for a newer app. An HTTP
    // error from the server is refused with 422 and a message that holds the status.
    server->set_latest(R"({"version":1})");
    EXPECT_EQ(harness->resolved("check_ai_parts_update").dump(), R"({"result":"up_to_date"})");
    server->set_latest(R"({"version":2,"notes":"x"})");
    EXPECT_EQ(harness->resolved("check_ai_parts_update").dump(),
              R"({"result":"app_update_needed","published_version":2})");
    server->set_latest(std::nullopt, 503);
    EXPECT_EQ(harness->invoke("check_ai_parts_update"),
              std::make_pair(422, Json("新しいバージョンを確かめられませんでした（HTTP "
                                       "503）。しばらくしてから、もう一度試してください。")
                                      .dump()));
    EXPECT_EQ(harness->end(SIGTERM), std::optional<int>(0));
}

// The parts are reached through the data folder the program holds: moved away, they still read
// as ready and run; removed, they read as not downloaded and the download is offered again.
TEST_F(PartsHarnessTest, PartsAreFoundInTheHeldFolderAndOfferedAgainOnceRemoved) {
    write_manifest();
    auto harness = start_harness();
    ASSERT_TRUE(harness->ok());
    const auto download_to_end = [&] {
        harness->resolved("start_ai_parts");
        Json state;
        // EXPECT and not ASSERT, which returns without a value and so does not compile in a lambda
        // that returns one.
        EXPECT_TRUE(wait_for([&] {
            state = harness->resolved("get_ai_parts");
            return state["state"] != "downloading";
        }));
        return state;
    };
    ASSERT_EQ(download_to_end()["state"], "complete");

    const fs::path moved = dir / "moved";
    // The running harness is not told of the move. The old path no longer exists, so a lookup by
    // that path would find nothing.
    fs::rename(data, moved);
    const Json after_move = harness->resolved("get_ai_parts");
    EXPECT_EQ(after_move["ready"], true) << after_move.dump();
    EXPECT_EQ(after_move["state"], "complete");
    EXPECT_EQ(after_move["installed_version"], 1);
    const Json ended = process_to_end(*harness);
    EXPECT_EQ(ended.value("status", ""), "completed") << ended.dump();

    fs::remove_all(moved / "ai");
    // Asked of the same running process: the finished download must not be remembered once its
    // files are gone.
    const Json removed = harness->resolved("get_ai_parts");
    EXPECT_EQ(removed["ready"], false);
    EXPECT_EQ(removed["state"], "idle") << removed.dump();
    EXPECT_EQ(removed["done_bytes"], 0);
    EXPECT_EQ(removed["files_done"], 0);

    const Json again = download_to_end();
    EXPECT_EQ(again["state"], "complete") << again.dump();
    EXPECT_EQ(again["ready"], true);
    for (const auto& [path, bytes] : files)
        EXPECT_EQ(read_file_bytes(moved / "ai" / path), bytes) << path;
    EXPECT_FALSE(fs::exists(data));
    EXPECT_EQ(harness->end(SIGTERM), std::optional<int>(0));
}

TEST_F(PartsHarnessTest, KilledMidDownloadResumesFromItsPartFile) {
    write_manifest(6'000'000);
    DownloadFaults slow;
    // Slows the transfer, so that the kill lands while chunk 1 is still arriving.
    slow.block_delay = std::chrono::milliseconds(10);
    server->set_faults(slow);
    auto harness = start_harness();
    ASSERT_TRUE(harness->ok());
    harness->resolved("start_ai_parts");
    const fs::path chunk_part = data / "ai/minutes/model.gguf.1.part";
    ASSERT_TRUE(wait_for([&] {
        std::error_code ec;
        // On an error file_size returns the largest possible value, which would pass the size
        // test. `!ec` keeps a part file that does not exist yet from ending the wait.
        return fs::file_size(chunk_part, ec) > 100'000 && !ec;
    }));
    harness->end(SIGKILL);
    // Read after the process has ended, so the size is final and can be compared with the resumed
    // range below.
    const std::uint64_t held = fs::file_size(chunk_part);

    server->set_faults({});
    server->clear_requests();
    harness = start_harness();
    ASSERT_TRUE(harness->ok());
    const Json after_restart = harness->resolved("get_ai_parts");
    EXPECT_EQ(after_restart["state"], "idle");
    // Chunk 0 is whole at 2,000,000 bytes and chunk 1 has `held`. The llama-server placed before
    // them adds its own size, hence at least and not equal.
    EXPECT_GE(after_restart["done_bytes"].get<std::uint64_t>(), 2'000'000u + held);
    harness->resolved("start_ai_parts");
    Json state;
    ASSERT_TRUE(wait_for([&] {
        state = harness->resolved("get_ai_parts");
        return state["state"] != "downloading";
    }));
    ASSERT_EQ(state["state"], "complete") << state.dump();
    EXPECT_EQ(read_file_bytes(data / "ai/minutes/model.gguf"), files["minutes/model.gguf"]);
    // What was placed or joined is not fetched again; the chunk under way goes on from where
    // its part file ended.
    const auto log = server->requests();
    // Chunks 1 and 2, then the four transcriber files. The count is asserted because the next
    // lines index the log.
    ASSERT_EQ(log.size(), 2u + 4u);
    EXPECT_TRUE(log[0].path.ends_with("model.gguf.1"));
    EXPECT_EQ(log[0].range, fmt::format("bytes={}-", held));
    EXPECT_TRUE(log[1].path.ends_with("model.gguf.2"));
    EXPECT_EQ(log[1].range, std::nullopt);
    for (std::size_t i = 2; i < log.size(); ++i)
        EXPECT_TRUE(log[i].path.starts_with("/files/transcriber/")) << log[i].path;
}

// The two commands report the same lack differently: the start answers 200 with a failed state,
// while the check is refused with 422.
TEST(PartsHarness, WithoutAManifestTheStartFailsAndTheCheckIsRefused) {
    TempDir dir;
    fs::create_directories(dir / "data");
    Harness harness({{"SORVENDA_DATA_DIR", (dir / "data").string()},
                     {"SORVENDA_AI_PARTS_MANIFEST", (dir / "missing.json").string()}});
    ASSERT_TRUE(harness.ok());
    const Json started = harness.resolved("start_ai_parts");
    EXPECT_EQ(started["state"], "failed");
    EXPECT_EQ(started["failure"]["kind"], "unconfigured");
    EXPECT_EQ(
        harness.invoke("check_ai_parts_update"),
        std::make_pair(422, Json("新しいバージョンを確かめる先が決まっていません。ソルベダを新"
                                 "しいバージョンへ更新してから、もう一度試してください。")
                                .dump()));
}

}  // namespace
