// A real recording on the test PulseAudio server, processed by the harness to completed minutes,
// with the fake speech-recognition program and the fake language-model server as its outside
// programs.

#include <httplib.h>

#include <gtest/gtest.h>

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
#include "testing/temp_dir.h"
#include "testing/wait.h"

namespace {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;
using sorvenda::testing::HarnessJourneyTest;
using sorvenda::testing::wait_until;
using sorvenda::testing::write_file_bytes;

constexpr std::string_view kMinutesReply =
    "前置きの文\n## 議題\n- 見積もりの確認\n## 決まったこと\n- 来週に送る\n## ToDo\n"
    "- 見積もりを送る | 自分 | 金曜\n## 次回\n- なし";

class MinutesE2eTest : public HarnessJourneyTest {
  protected:
    void SetUp() override {
        HarnessJourneyTest::SetUp();
        // A skip in the base SetUp only returns from that function, so without this check a
        // skipped test would still go on to start the harness.
        if (IsSkipped())
            return;
        // The replies are handed over here, once: a later change to replies_ would not reach the
        // fake server. The log path is the file the tests read back to count requests.
        start_harness(
            Json{{"log", (dir_ / "llama.log").string()}, {"health_503", 1}, {"replies", replies_}});
    }

    std::optional<std::string> status(std::int64_t id) {
        return cell(fmt::format("SELECT status FROM meetings WHERE id = {}", id));
    }
    std::optional<std::string> title(std::int64_t id) {
        return cell(fmt::format("SELECT title FROM meetings WHERE id = {}", id));
    }

    // Processes the meeting to its end: its status then.
    std::optional<std::string> process(std::int64_t id) {
        // The command answers while the meeting is still being processed, so the end has to be
        // polled for. The doubled braces are fmt's escapes: for meeting 5 the payload is
        // {"meetingId":5,"people":2}.
        resolved("start_processing", fmt::format(R"({{"meetingId":{},"people":2}})", id));
        std::optional<std::string> now;
        // The result of the wait is not looked at: on a timeout the last status read is returned,
        // and the caller's comparison with "completed" or "failed" reports it.
        wait_until(
            [&] {
                now = status(id);
                return now == "completed" || now == "failed";
            },
            sorvenda::testing::limits::processing_wait());
        return now;
    }

    // A test with its own replies sets these in its constructor, before SetUp writes the script.
    Json replies_ = {
        {{"system_contains", "短い名前"}, {"content", "タイトル：「見積もりの打ち合わせ」"}},
        {{"content", kMinutesReply}, {"framing", "chunked"}}};
};

TEST_F(MinutesE2eTest, ARecordingIsProcessedToMinutesAndTheAutomaticTitleIsReplaced) {
    const auto id = record(std::nullopt);
    ASSERT_GT(id, 0);
    // Read before processing, which overwrites it; afterwards there would be nothing to compare
    // the new title with.
    const auto automatic = title(id);
    ASSERT_EQ(process(id), "completed")
        << resolved("processing_failure", fmt::format(R"({{"meetingId":{}}})", id)).dump();

    // Reads the stored row and not the get_minutes answer, because the two differ: the row holds
    // the owner as {"speaker":"own"}, while the command answers with the name 自分.
    const auto body = cell(fmt::format("SELECT body FROM minutes WHERE meeting_id = {}", id));
    ASSERT_TRUE(body);
    const auto minutes = Json::parse(*body);
    EXPECT_EQ(minutes["agenda"], Json::array({"見積もりの確認"}));
    EXPECT_EQ(minutes["decisions"], Json::array({"来週に送る"}));
    EXPECT_EQ(minutes["next"], Json::array());
    ASSERT_EQ(minutes["tasks"].size(), 1u);
    EXPECT_EQ(minutes["tasks"][0]["what"], "見積もりを送る");
    EXPECT_EQ(minutes["tasks"][0]["who"], Json({{"speaker", "own"}}));
    EXPECT_EQ(minutes["tasks"][0]["due"], "金曜");
    // The model's title belongs to the meeting's row alone. The reply was タイトル：「見積もりの打ち合わせ」, and
    // its label and brackets must be gone from the stored title.
    EXPECT_FALSE(minutes.contains("meeting_title"));
    EXPECT_NE(title(id), automatic);
    EXPECT_EQ(title(id), "見積もりの打ち合わせ");

    // A title the user gave stays, and the model is not asked for one.
    const auto named = record("予算の相談");
    ASSERT_EQ(process(named), "completed");
    EXPECT_EQ(title(named), "予算の相談");
    std::ifstream log(dir_ / "llama.log");
    // The log covers both meetings, so the expected total of 1 is the first meeting's request plus
    // none for the named one.
    int title_requests = 0;
    for (std::string line; std::getline(log, line);) {
        const auto record = Json::parse(line);
        // The path is tested first so that the body is read only from chat requests; an entry
        // without a path counts as an empty one.
        if (record.value("path", "") == "/v1/chat/completions" &&
            record["body"].get<std::string>().find("短い名前") != std::string::npos)
            ++title_requests;
    }
    EXPECT_EQ(title_requests, 1);
    EXPECT_EQ(harness_->stop(), std::optional<int>(0));
}

// Only the rebuild asks for detailed minutes, so its reply is told apart by the size line the
// detailed prompt carries.
class MinutesRebuildE2eTest : public MinutesE2eTest {
  protected:
    MinutesRebuildE2eTest() {
        replies_ = {
            {{"system_contains", "短い名前"}, {"content", "見積もりの打ち合わせ"}},
            {{"system_contains", "最大 14 行"},
             {"content",
              "## 議題\n- 見積もりの確認\n## 決まったこと\n- 来週に送る\n## ToDo\n"
              "- 資料を直す | 自分 | 月曜\n- 見積もりを送る | 自分 | 金曜\n## 次回\n- なし"}},
            {{"content",
              "## 議題\n- 見積もりの確認\n## 決まったこと\n- 来週に送る\n## ToDo\n"
              "- 見積もりを送る | 自分 | 金曜\n- 日程を決める | 不明 | 未定\n## 次回\n- なし"}}};
    }
};

TEST_F(MinutesRebuildE2eTest, ARebuildKeepsTheDoneMarkOfAToDoWhoseTextStays) {
    const auto id = record(std::nullopt);
    ASSERT_GT(id, 0);
    const auto meeting = fmt::format(R"({{"meetingId":{}}})", id);
    ASSERT_EQ(process(id), "completed") << resolved("processing_failure", meeting).dump();
    // Comparing the dumped text checks the order of items and keys as well as the values. An owner
    // of 不明 and a due date of 未定 both come back as null.
    EXPECT_EQ(resolved("get_minutes", meeting)["minutes"]["tasks"].dump(),
              R"([{"what":"見積もりを送る","who":"自分","due":"金曜"},)"
              R"({"what":"日程を決める","who":null,"due":null}])");
    // The mark has to be set before the rebuild starts, since the test is about carrying it over.
    // The item is named by its text alone.
    EXPECT_EQ(resolved("set_task_done",
                       Json{{"meetingId", id}, {"what", "見積もりを送る"}, {"done", true}}.dump()),
              Json(nullptr));

    const auto started =
        resolved("rebuild_minutes", Json{{"meetingId", id}, {"format", "detailed"}}.dump());
    ASSERT_TRUE(started["rebuild"].is_object()) << started.dump();
    EXPECT_EQ(started["rebuild"]["state"], "running");
    Json page;
    // Polling ends when the rebuild is no longer an object, or when its state is anything but
    // running. The assertion after it tells these apart: only null passes, while a failed or still
    // running rebuild is printed.
    wait_until(
        [&] {
            page = resolved("get_minutes", meeting);
            return !page["rebuild"].is_object() || page["rebuild"]["state"] != "running";
        },
        sorvenda::testing::limits::processing_wait());
    ASSERT_EQ(page["rebuild"], Json(nullptr)) << page["rebuild"].dump();
    EXPECT_EQ(page["minutes"]["format"], "detailed");
    EXPECT_EQ(page["minutes"]["tasks"].dump(),
              R"([{"what":"資料を直す","who":"自分","due":"月曜"},)"
              R"({"what":"見積もりを送る","who":"自分","due":"金曜"}])");

    // The shared item moved to the second place: the mark followed its text, not its position.
    const auto list = resolved("task_list");
    ASSERT_EQ(list["all"].size(), 1u) << list.dump();
    EXPECT_EQ(list["all"][0]["meeting"]["id"], id);
    // Both items have nth 0 although they stand at places 0 and 1, so nth is not the place in the
    // list.
    EXPECT_EQ(list["all"][0]["tasks"].dump(),
              R"([{"what":"資料を直す","who":"自分","due":"月曜","mine":true,"done":false,)"
              R"("owner":{"speaker":"own"},"nth":0},)"
              R"({"what":"見積もりを送る","who":"自分","due":"金曜","mine":true,"done":true,)"
              R"("owner":{"speaker":"own"},"nth":0}])");
    EXPECT_EQ(harness_->stop(), std::optional<int>(0));
}

// A server that ignores max_tokens answers the first meeting's minutes request with as many items
// as the reply cap lets through (3.5 MB of JSON); the second meeting's server answers only after a
// minute.
class RunawayReplyE2eTest : public MinutesE2eTest {
  protected:
    RunawayReplyE2eTest() {
        // Each item is 4 bytes, but its newline takes two in JSON, so 700,000 items make 5 ×
        // 700,000 = 3.5 million bytes on the wire.
        std::string runaway = "## 議題\n";
        for (int i = 0; i < 700'000; ++i)
            runaway += "- x\n";
        replies_ = {{{"start", 0}, {"content", std::move(runaway)}},
                    {{"start", 1}, {"content", kMinutesReply}, {"delay_ms", 60'000}}};
    }

    // Reads the whole log afresh at each call, so it can be polled; a log that does not exist yet
    // counts as 0.
    int chat_requests() {
        std::ifstream log(dir_ / "llama.log");
        int count = 0;
        for (std::string line; std::getline(log, line);) {
            if (Json::parse(line).value("path", "") == "/v1/chat/completions")
                ++count;
        }
        return count;
    }
};

TEST_F(RunawayReplyE2eTest, AReplyBeyondItsTokenLimitFailsTheMeetingAndStoresNoMinutes) {
    const auto first = record(std::nullopt);
    const auto second = record(std::nullopt);
    ASSERT_GT(first, 0);
    ASSERT_GT(second, 0);
    const auto meeting = fmt::format(R"({{"meetingId":{}}})", first);
    ASSERT_EQ(process(first), "failed");
    const auto failure = resolved("processing_failure", meeting);
    EXPECT_EQ(failure["stage"], "minutes");
    // The expected excerpt is the reply's first 60 characters, newlines included: 6 for the
    // heading line, 13 × 4 = 52 for whole items, and 2 for the "- " of an item cut short.
    std::string head = "## 議題\n";
    for (int i = 0; i < 13; ++i)
        head += "- x\n";
    EXPECT_EQ(failure["reason"],
              "議事録の AI の返事を、議題・決まったこと・ToDo・次回の形で読み込めませんでした。"
              "もう一度試してください（詳細: 返事の先頭: " +
                  head + "- ）");
    EXPECT_EQ(cell(fmt::format("SELECT count(*) FROM minutes WHERE meeting_id = {}", first)), "0");

    // While the other meeting waits for its minutes, the first one's page and a cancel of the
    // other job both answer.
    resolved("start_processing", fmt::format(R"({{"meetingId":{},"people":2}})", second));
    // One request came from the failed meeting and one from the second, so a count of 2 means the
    // second is now waiting for its delayed reply. The checks below must run within that delay.
    ASSERT_TRUE(wait_until([&] { return chat_requests() == 2; },
                           sorvenda::testing::limits::processing_wait()));
    const auto page = resolved("get_minutes", meeting);
    EXPECT_EQ(page["minutes"], Json(nullptr));
    EXPECT_FALSE(page["can_rebuild"].get<bool>());
    const auto cancelled =
        resolved("cancel_processing", fmt::format(R"({{"meetingId":{}}})", second));
    // A cancelled job puts the meeting back to recorded, not to failed.
    EXPECT_EQ(cancelled["status"], "recorded") << cancelled.dump();
    EXPECT_EQ(harness_->stop(), std::optional<int>(0));
}

}  // namespace
