// The whole journey through the harness: a meeting recorded on the test PulseAudio server with a
// tone in each voice, processed by the fake speech-recognition program and the fake language-model
// server, saved automatically into the chosen folder, and found by search.

#include <httplib.h>

#include <gtest/gtest.h>

#include <chrono>
#include <ctime>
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

#include "commands/harness_journey.h"
#include "platform/pulse_test_server.h"
#include "testing/limits.h"
#include "testing/temp_dir.h"
#include "testing/wait.h"

namespace {

namespace fs = std::filesystem;
namespace pt = sorvenda::platform::test;
using Json = nlohmann::ordered_json;
using sorvenda::testing::HarnessJourneyTest;
using sorvenda::testing::read_file_bytes;
using sorvenda::testing::wait_until;
using sorvenda::testing::write_file_bytes;

// Takes one meeting through a single harness, each stage relying on what the one before left. The
// export settings must stand before processing ends, because the save that follows uses them, and
// the recording must exist before its script can be put beside it. The meeting's id ties the
// stages together: it leads to the audio folder, the database row and the search hits. This
// scripted reply returns at the end as text: "## 議題" with "- 見積もりの確認" is expected in the saved
// file as "■ 議題" with "・見積もりの確認".
constexpr std::string_view kMinutesReply =
    "## 議題\n- 見積もりの確認\n## 決まったこと\n- 来週に送る\n## ToDo\n"
    "- 見積もりを送る | 自分 | 金曜\n## 次回\n- なし";

class ExportJourneyTest : public HarnessJourneyTest {
  protected:
    void SetUp() override {
        HarnessJourneyTest::SetUp();
        // GTEST_SKIP in the base returns only from the base's SetUp, so without this check a
        // harness would still be started.
        if (IsSkipped())
            return;
        fs::create_directories(folder_);
        // The extra pair of braces keeps "replies" a list holding one object. The folder argument
        // is what choose_auto_save_folder later answers with.
        start_harness(Json{{"replies", {{{"content", kMinutesReply}}}}},
                      {"--folder-choice", folder_.string()});
    }

    // The meeting's local start date as the compact date form writes it.
    std::string compact_start_date(std::int64_t id) {
        // Read from the stored row, not from the clock, so a run that crosses midnight still
        // expects the right name. A missing row gives "0", which std::stoll accepts.
        const auto started =
            cell(fmt::format("SELECT started_at FROM meetings WHERE id = {}", id)).value_or("0");
        const std::time_t at = std::stoll(started);
        std::tm local{};
        localtime_r(&at, &local);
        // tm_year counts from 1900 and tm_mon from 0, so 124, 0 and 5 give "20240105".
        return fmt::format("{:04}{:02}{:02}", local.tm_year + 1900, local.tm_mon + 1,
                           local.tm_mday);
    }

    // The base's dir_ is constructed before this member, so it can be used here.
    fs::path folder_ = dir_ / "議事録の保存先";
};

TEST_F(ExportJourneyTest, ARecordedMeetingIsSavedAutomaticallyAndFoundBySearch) {
    // Choosing a folder leaves auto_save off. ordered_json compares objects with their key order,
    // so the fields must also come in this order.
    EXPECT_EQ(resolved("choose_auto_save_folder"),
              Json({{"format", "markdown"}, {"auto_save", false}, {"folder", folder_.string()}}));
    resolved("set_auto_save", R"({"enabled":true})");
    resolved("set_export_format", R"({"format":"text"})");
    resolved("set_file_name_date_format", R"({"format":"compact"})");
    EXPECT_EQ(resolved("set_file_name_form", R"({"form":"{日付}_{会議の名前}"})")["form"],
              "{日付}_{会議の名前}");

    pt::write_tone_wav(dir_ / "mic.wav", 440, 6);
    pt::write_tone_wav(dir_ / "speaker.wav", 1'000, 6);
    // Declared outside the players' block because everything after the recording needs it.
    std::int64_t id = -1;
    {
        // Both players start before the recording and outlive the stop call. This one names its
        // sink, while the other plays to the server's default one.
        pt::ChildProcess mic(
            {"paplay", "--device", pt::kMicInputSink, (dir_ / "mic.wav").string()});
        pt::ChildProcess speaker({"paplay", (dir_ / "speaker.wav").string()});
        // A reply without an id gives -1, which the next assertion stops on.
        id = resolved("start_recording").value("id", std::int64_t{-1});
        ASSERT_GT(id, 0);
        std::this_thread::sleep_for(std::chrono::milliseconds(3000));
        resolved("stop_recording", R"({"title":"見積もりの打ち合わせ"})");
    }
    const auto meeting = data_dir_ / "meetings" / std::to_string(id);
    // A plain PCM WAV header takes 44 bytes, so a larger file holds samples too.
    ASSERT_GT(fs::file_size(meeting / "own_voice.wav"), 44u);
    ASSERT_GT(fs::file_size(meeting / "remote_voice.wav"), 44u);

    // The other side says two scripted lines; one person there, so no voice grouping reads the
    // same script.
    write_file_bytes(meeting / "remote_voice.wav.script",
                     "print {\"event\":\"loaded\"}\n"
                     "print {\"event\":\"result\",\"segments\":["
                     "{\"start\":0.2,\"end\":1.0,\"text\":\"見積もりを金曜までに送ります\"},"
                     "{\"start\":1.2,\"end\":2.0,\"text\":\"よろしくお願いします\"}]}\n"
                     "print {\"event\":\"done\"}\n");
    // Doubled braces are literal ones to fmt: id 7 gives {"meetingId":7,"people":1}.
    EXPECT_EQ(resolved("start_processing", fmt::format(R"({{"meetingId":{},"people":1}})", id))
                  .value("status", ""),
              "processing");
    // Follows the form set above, for example "20240105_見積もりの打ち合わせ", to which each file adds its
    // own ending.
    const std::string stem = compact_start_date(id) + "_見積もりの打ち合わせ";
    const auto minutes_file = folder_ / (stem + " 議事録.txt");
    const auto transcript_file = folder_ / (stem + " 文字起こし.txt");
    // The streamed details, with their extra harness call, are evaluated only when the wait fails.
    ASSERT_TRUE(wait_until([&] { return fs::exists(transcript_file); },
                           sorvenda::testing::limits::scaled(std::chrono::seconds(90))))
        << "status "
        << cell(fmt::format("SELECT status FROM meetings WHERE id = {}", id)).value_or("?") << ": "
        << resolved("processing_failure", fmt::format(R"({{"meetingId":{}}})", id)).dump();
    // The file is on disk before the save is recorded, and the store may be busy with that write.
    ASSERT_TRUE(wait_until(
        [&] {
            // The harness is asked only once the row says completed, and a reply lacking the field
            // counts as still pending.
            return cell(fmt::format("SELECT status FROM meetings WHERE id = {}", id)) ==
                       "completed" &&
                   !resolved("get_export_state", fmt::format(R"({{"meetingId":{}}})", id))
                        .value("auto_save_pending", true);
        },
        sorvenda::testing::limits::wait()));

    const std::string minutes = read_file_bytes(minutes_file);
    EXPECT_TRUE(minutes.starts_with("見積もりの打ち合わせ\n")) << minutes;
    // The leading newline requires the heading to start a line of its own.
    EXPECT_NE(minutes.find("\n■ 議題\n・見積もりの確認\n"), std::string::npos) << minutes;
    EXPECT_NE(minutes.find("\n■ 決まったこと\n・来週に送る\n"), std::string::npos) << minutes;
    const std::string transcript = read_file_bytes(transcript_file);
    // The scripted start of 0.2 seconds is shown as whole seconds, 00:00:00.
    EXPECT_NE(transcript.find("\n■ 文字起こし\n[00:00:00] 相手: 見積もりを金曜までに送ります\n"),
              std::string::npos)
        << transcript;
    EXPECT_NE(transcript.find("相手: よろしくお願いします\n"), std::string::npos) << transcript;
    EXPECT_EQ(transcript.find('\r'), std::string::npos);

    EXPECT_EQ(resolved("get_export_state", fmt::format(R"({{"meetingId":{}}})", id)),
              Json({{"minutes", true},
                    {"transcript", true},
                    {"auto_save_failure", nullptr},
                    {"auto_save_pending", false}}));
    // The query is a piece from the middle of the first scripted line, so a match inside a line
    // must count.
    const auto line_hits = resolved("search_meetings", R"({"query":"金曜までに"})");
    // Stops the test before an empty result is indexed.
    ASSERT_EQ(line_hits.size(), 1u) << line_hits.dump();
    EXPECT_EQ(line_hits[0]["meeting"]["id"], id);
    EXPECT_EQ(line_hits[0]["hits"][0]["source"]["kind"], "line") << line_hits.dump();
    // These words occur in the language model's reply but in neither spoken line, so the hit has
    // to come from the minutes.
    const auto minutes_hits = resolved("search_meetings", R"({"query":"来週に送る"})");
    ASSERT_EQ(minutes_hits.size(), 1u) << minutes_hits.dump();
    EXPECT_EQ(minutes_hits[0]["hits"][0]["source"]["kind"], "minutes") << minutes_hits.dump();

    // A retry writes the same two files again.
    const auto retried = resolved("retry_auto_save", fmt::format(R"({{"meetingId":{}}})", id));
    // Expects the same two paths, minutes first, so a retry must not pick new names beside the
    // existing files.
    EXPECT_EQ(retried, Json({{"folder", folder_.string()},
                             {"files", {minutes_file.string(), transcript_file.string()}}}));
    EXPECT_EQ(harness_->stop(), std::optional<int>(0));
}

}  // namespace
