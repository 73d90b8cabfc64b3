// A real recording on the test PulseAudio server, processed by the harness with the fake
// speech-recognition program as its outside program.

#include <httplib.h>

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

#include "commands/harness_journey.h"
#include "testing/limits.h"
#include "testing/proc.h"
#include "testing/temp_dir.h"
#include "testing/wait.h"

namespace {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;
using sorvenda::testing::HarnessJourneyTest;
using sorvenda::testing::read_file_bytes;
using sorvenda::testing::wait_until;
using sorvenda::testing::write_file_bytes;

bool process_gone(int pid) {
    const char state = sorvenda::testing::proc_state(pid);
    return state == '?' || state == 'Z';
}

class RecognitionE2eTest : public HarnessJourneyTest {
  protected:
    void SetUp() override {
        HarnessJourneyTest::SetUp();
        if (IsSkipped())
            return;
        start_harness();
    }

    // Processes the meeting of `wav` (its folder's name is the meeting's id) with the program
    // following `script` for that voice.
    void start_with_script(const fs::path& wav, std::string_view script) {
        write_file_bytes(wav.string() + ".script", script);
        const auto id = std::stoll(wav.parent_path().filename().string());
        resolved("start_processing", fmt::format(R"({{"meetingId":{},"people":2}})", id));
    }

    // Processes the meeting with a program for `wav` that starts a grandchild in its group and
    // one that leaves it with setsid(), then waits; the three pids once all have started.
    std::vector<int> start_lingering_program(const fs::path& wav) {
        start_with_script(wav,
                          "print {\"event\":\"loaded\"}\ngrandchild 60000\nsession-child "
                          "60000\nsleep 60000\n");
        std::vector<int> pids;
        for (const char* suffix : {".pid", ".grandchild", ".session-child"}) {
            const auto path = wav.string() + suffix;
            if (!wait_until([&] { return fs::exists(path); },
                            sorvenda::testing::limits::processing_wait()))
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

    // A short real recording; its meeting id.
    std::int64_t record() { return HarnessJourneyTest::record("文字起こしの確認"); }

    Json wait_for_failure(std::int64_t id) {
        Json failure;
        wait_until(
            [&] {
                failure = resolved("processing_failure", fmt::format(R"({{"meetingId":{}}})", id));
                return failure.is_object();
            },
            sorvenda::testing::limits::processing_wait());
        return failure;
    }

    std::vector<std::string> column(const std::string& sql) {
        return sorvenda::testing::query_column_text(data_dir_, sql);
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
    // The same by the path the system knows the data folder by, its links resolved.
    fs::path real_meeting_folder(std::int64_t id) const {
        return fs::canonical(data_dir_) / "meetings" / std::to_string(id);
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
    const std::string args = read_file_bytes(remote.string() + ".args");
    const auto first_end = args.find('\n', args.find('\n') + 1);
    ASSERT_NE(first_end, std::string::npos) << args;
    const std::string given = args.substr(args.find('\n') + 1, first_end - args.find('\n') - 1);
    EXPECT_EQ(args.substr(0, args.find('\n') + 1) + args.substr(first_end + 1),
              fmt::format("--voice-group\n{}\n{}\n--people\n2\n--threads\n4\n",
                          segmentation_.string(), embedding_.string()));
    EXPECT_EQ(harness_->stop(), std::optional<int>(0));

    // The voice is named by the data folder's own path, which opens from any process, also once
    // the harness that holds the folder is gone.
    EXPECT_EQ(given, real_meeting_folder(id) / "remote_voice.wav");
    EXPECT_GT(read_file_bytes(given).size(), 44u) << given;
}

// A recogniser that cannot read its input says so naming the file it was given: the user reads
// the data folder's own path.
TEST_F(RecognitionE2eTest, AnErrorOfTheProgramNamesTheFoldersOwnPath) {
    const auto id = record();
    ASSERT_GT(id, 0);
    start_with_script(meeting_folder(id) / "remote_voice.wav", "error-about-wav\nexit 1\n");
    const auto failure = wait_for_failure(id);
    ASSERT_TRUE(failure.is_object());
    EXPECT_EQ(failure["stage"], "transcription");
    EXPECT_EQ(failure["reason"],
              fmt::format("文字起こしの AI モデルがエラーを返しました（詳細: cannot read {}）",
                          (real_meeting_folder(id) / "remote_voice.wav").string()));
    EXPECT_EQ(harness_->stop(), std::optional<int>(0));
}

TEST_F(RecognitionE2eTest, ACrashOfTheAppWhileTheProgramRunsLeavesNoProgramAndRetryStartsOver) {
    const auto id = record();
    ASSERT_GT(id, 0);
    const auto remote = meeting_folder(id) / "remote_voice.wav";
    const auto fake = start_lingering_program(remote);
    ASSERT_EQ(fake.size(), 3u);

    harness_->kill_hard();
    EXPECT_TRUE(wait_until([&] { return all_gone(fake); },
                           sorvenda::testing::limits::scaled(std::chrono::seconds(20))))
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
    EXPECT_TRUE(wait_until([&] { return all_gone(fake); },
                           sorvenda::testing::limits::scaled(std::chrono::seconds(20))))
        << "the fake program or what it started outlived the app";
}

// SIGTERM while the program runs ends the harness as the desktop program's quit ends it: at once
// and with 0, the program killed with its group, and the meeting left for the next start to
// repair.
TEST_F(RecognitionE2eTest, ASigtermWhileTheProgramRunsEndsInOrderLeavingNoProgram) {
    const auto id = record();
    ASSERT_GT(id, 0);
    const auto remote = meeting_folder(id) / "remote_voice.wav";
    start_with_script(remote, "print {\"event\":\"loaded\"}\nsleep 60000\n");
    ASSERT_TRUE(wait_until([&] { return fs::exists(remote.string() + ".pid"); },
                           sorvenda::testing::limits::processing_wait()));
    const int fake = std::stoi(read_file_bytes(remote.string() + ".pid"));
    ASSERT_FALSE(process_gone(fake));

    const auto signalled = std::chrono::steady_clock::now();
    EXPECT_EQ(harness_->stop(), std::optional<int>(0));
    // Far below the minute the program would run.
    EXPECT_LT(std::chrono::steady_clock::now() - signalled, std::chrono::seconds(20));
    EXPECT_TRUE(wait_until([&] { return process_gone(fake); },
                           sorvenda::testing::limits::scaled(std::chrono::seconds(20))))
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
