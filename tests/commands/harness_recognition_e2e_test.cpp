// A real recording on the test PulseAudio server, processed by the harness with the fake
// speech-recognition program as its outside program.

#include <httplib.h>
#include <sqlite3.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "commands/harness_client.h"
#include "commands/harness_process.h"
#include "testing/proc.h"
#include "testing/temp_dir.h"
#include "testing/wait.h"

namespace {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;
using sorvenda::testing::HarnessProcess;
using sorvenda::testing::pulse_unreachable;
using sorvenda::testing::read_file_bytes;
using sorvenda::testing::TempDir;
using sorvenda::testing::wait_until;
using sorvenda::testing::write_file_bytes;

bool process_gone(int pid) {
    const char state = sorvenda::testing::proc_state(pid);
    return state == '?' || state == 'Z';
}

class RecognitionE2eTest : public ::testing::Test {
  protected:
    void SetUp() override {
        if (const auto why = pulse_unreachable())
            GTEST_SKIP() << *why;
        fs::create_directories(model_);
        write_file_bytes(model_ / "model.bin", "");
        write_file_bytes(segmentation_, "seg");
        write_file_bytes(embedding_, "emb");
        start_harness();
    }

    void start_harness() {
        client_.reset();
        harness_ = std::make_unique<HarnessProcess>(std::map<std::string, std::string>{
            {"SORVENDA_DATA_DIR", data_dir_.string()},
            {"SORVENDA_ASR_EXE", SORVENDA_FAKE_ASR_PATH},
            {"SORVENDA_ASR_MODEL", model_.string()},
            {"SORVENDA_VOICE_SEGMENTATION", segmentation_.string()},
            {"SORVENDA_VOICE_EMBEDDING", embedding_.string()},
        });
        client_ = sorvenda::testing::connect_to_harness(*harness_);
        ASSERT_TRUE(client_);
    }

    // Processes the meeting with a program for `wav` that starts a grandchild in its group and
    // one that leaves it with setsid(), then waits; the three pids once all have started.
    std::vector<int> start_lingering_program(const fs::path& wav) {
        write_file_bytes(wav.string() + ".script",
                         "print {\"event\":\"loaded\"}\ngrandchild 60000\nsession-child "
                         "60000\nsleep 60000\n");
        const auto id = std::stoll(wav.parent_path().filename().string());
        resolved("start_processing", fmt::format(R"({{"meetingId":{},"people":2}})", id));
        std::vector<int> pids;
        for (const char* suffix : {".pid", ".grandchild", ".session-child"}) {
            const auto path = wav.string() + suffix;
            if (!wait_until([&] { return fs::exists(path); }, std::chrono::seconds(60)))
                return pids;
            pids.push_back(std::stoi(read_file_bytes(path)));
            if (process_gone(pids.back()))
                return {};
        }
        return pids;
    }

    static bool all_gone(const std::vector<int>& pids) {
        return std::ranges::all_of(pids, process_gone);
    }

    Json resolved(const std::string& command, const std::string& args = "{}") {
        return sorvenda::testing::resolved_call(*client_, command, args);
    }

    // A short real recording; its meeting id.
    std::int64_t record() {
        const auto started = resolved("start_recording");
        const auto id = started.value("id", std::int64_t{-1});
        std::this_thread::sleep_for(std::chrono::milliseconds(1500));
        resolved("stop_recording", R"({"title":"文字起こしの確認"})");
        return id;
    }

    Json wait_for_failure(std::int64_t id) {
        Json failure;
        wait_until(
            [&] {
                failure = resolved("processing_failure", fmt::format(R"({{"meetingId":{}}})", id));
                return failure.is_object();
            },
            std::chrono::seconds(60));
        return failure;
    }

    std::vector<std::string> column(const std::string& sql) {
        std::vector<std::string> rows;
        sqlite3* db = nullptr;
        const auto path = data_dir_ / "sorvenda.sqlite3";
        if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
            sqlite3_stmt* st = nullptr;
            if (sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr) == SQLITE_OK) {
                while (sqlite3_step(st) == SQLITE_ROW) {
                    const auto* text = sqlite3_column_text(st, 0);
                    rows.emplace_back(text ? reinterpret_cast<const char*>(text) : "NULL");
                }
            }
            sqlite3_finalize(st);
        }
        sqlite3_close(db);
        return rows;
    }

    // The stored segments of the transcription stage, "voice:text".
    std::vector<std::string> stage_texts(std::int64_t id) {
        return column(
            fmt::format("SELECT voice || ':' || text FROM stage_segments WHERE "
                        "meeting_id = {} ORDER BY voice, position",
                        id));
    }

    fs::path meeting_folder(std::int64_t id) const {
        return data_dir_ / "meetings" / std::to_string(id);
    }

    void expect_stopped_at_minutes(const Json& failure) {
        ASSERT_TRUE(failure.is_object()) << "the job did not stop";
        EXPECT_EQ(failure["stage"], "minutes") << failure.dump();
        // No language-model server is named, and none is under the data folder.
        EXPECT_EQ(
            failure["reason"],
            "AI モデルが、まだそろっていません。設定の「AI モデル」でダウンロードが終わってから、「再試行（続きから）」を押してください。");
        EXPECT_EQ(failure["transcript_saved"], true);
    }

    TempDir dir_;
    fs::path data_dir_ = dir_ / "data";
    fs::path model_ = dir_ / "model";
    fs::path segmentation_ = dir_ / "segmentation.onnx";
    fs::path embedding_ = dir_ / "embedding.onnx";
    std::unique_ptr<HarnessProcess> harness_;
    std::unique_ptr<httplib::Client> client_;
};

TEST_F(RecognitionE2eTest, ARecordingIsTranscribedAndStopsAtTheMinutesStage) {
    const auto id = record();
    ASSERT_GT(id, 0);
    const auto started =
        resolved("start_processing", fmt::format(R"({{"meetingId":{},"people":2}})", id));
    EXPECT_EQ(started["status"], "processing") << started.dump();
    expect_stopped_at_minutes(wait_for_failure(id));

    // The fake answers each voice with its file's name; the own voice is the echo-free copy.
    EXPECT_EQ(stage_texts(id),
              (std::vector<std::string>{"own:own_voice.clean", "remote:remote_voice"}));
    const auto remote = meeting_folder(id) / "remote_voice.wav";
    EXPECT_EQ(read_file_bytes(remote.string() + ".args"),
              fmt::format("--voice-group\n{}\n{}\n{}\n--people\n2\n--threads\n4\n", remote.string(),
                          segmentation_.string(), embedding_.string()));
    EXPECT_EQ(harness_->stop(), std::optional<int>(0));
}

TEST_F(RecognitionE2eTest, ACrashOfTheAppWhileTheProgramRunsLeavesNoProgramAndRetryStartsOver) {
    const auto id = record();
    ASSERT_GT(id, 0);
    const auto remote = meeting_folder(id) / "remote_voice.wav";
    const auto fake = start_lingering_program(remote);
    ASSERT_EQ(fake.size(), 3u);

    harness_->kill_hard();
    EXPECT_TRUE(wait_until([&] { return all_gone(fake); }, std::chrono::seconds(2)))
        << "the fake program or what it started outlived the app";

    start_harness();
    const auto failure = resolved("processing_failure", fmt::format(R"({{"meetingId":{}}})", id));
    ASSERT_TRUE(failure.is_object()) << failure.dump();
    EXPECT_EQ(failure["stage"], "transcription");
    EXPECT_EQ(failure["reason"], "アプリが閉じられたので、整形処理が途中で止まりました");

    EXPECT_EQ(stage_texts(id), std::vector<std::string>{}) << "nothing of the stage was kept";

    fs::remove(remote.string() + ".script");
    resolved("retry_processing", fmt::format(R"({{"meetingId":{}}})", id));
    expect_stopped_at_minutes(wait_for_failure(id));
    EXPECT_EQ(stage_texts(id),
              (std::vector<std::string>{"own:own_voice.clean", "remote:remote_voice"}));
    EXPECT_NE(std::stoi(read_file_bytes(remote.string() + ".pid")), fake[0]);
    EXPECT_EQ(harness_->stop(), std::optional<int>(0));
}

TEST_F(RecognitionE2eTest, NothingTheProgramStartedOutlivesTheAppEndedBySigterm) {
    const auto id = record();
    ASSERT_GT(id, 0);
    const auto fake = start_lingering_program(meeting_folder(id) / "remote_voice.wav");
    ASSERT_EQ(fake.size(), 3u);
    harness_->stop();
    EXPECT_TRUE(wait_until([&] { return all_gone(fake); }, std::chrono::seconds(2)))
        << "the fake program or what it started outlived the app";
}

// SIGTERM while the program runs ends the harness as the desktop program's quit ends it: at once
// and with 0, the program killed with its group, and the meeting left for the next start to
// repair.
TEST_F(RecognitionE2eTest, ASigtermWhileTheProgramRunsEndsInOrderLeavingNoProgram) {
    const auto id = record();
    ASSERT_GT(id, 0);
    const auto remote = meeting_folder(id) / "remote_voice.wav";
    write_file_bytes(remote.string() + ".script", "print {\"event\":\"loaded\"}\nsleep 60000\n");
    resolved("start_processing", fmt::format(R"({{"meetingId":{},"people":2}})", id));
    ASSERT_TRUE(
        wait_until([&] { return fs::exists(remote.string() + ".pid"); }, std::chrono::seconds(60)));
    const int fake = std::stoi(read_file_bytes(remote.string() + ".pid"));
    ASSERT_FALSE(process_gone(fake));

    const auto signalled = std::chrono::steady_clock::now();
    EXPECT_EQ(harness_->stop(), std::optional<int>(0));
    EXPECT_LT(std::chrono::steady_clock::now() - signalled, std::chrono::seconds(5));
    EXPECT_TRUE(wait_until([&] { return process_gone(fake); }, std::chrono::seconds(2)))
        << "the fake program outlived the harness";
    EXPECT_EQ(column(fmt::format("SELECT status FROM meetings WHERE id = {}", id)),
              std::vector<std::string>{"processing"});

    start_harness();
    const auto failure = resolved("processing_failure", fmt::format(R"({{"meetingId":{}}})", id));
    ASSERT_TRUE(failure.is_object()) << failure.dump();
    EXPECT_EQ(failure["reason"], "アプリが閉じられたので、整形処理が途中で止まりました");
    EXPECT_EQ(harness_->stop(), std::optional<int>(0));
}

}  // namespace
