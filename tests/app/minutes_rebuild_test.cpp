/*
 * Runs minutes rebuilds from start to stored result with a model that the test holds and releases.
 * start_minutes_rebuild fills the processing slot in core_ and returns while HeldModel waits on
 * another thread. Meanwhile the test can look at the page and at the refusals a busy slot causes.
 * It then supplies an answer and must wait for the slot to empty before reading the outcome.
 * TearDown releases a rebuild that a test leaves waiting.
 */
#include "app/minutes_rebuild.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include <nlohmann/json.hpp>

#include "app/active_recording.h"
#include "app/meeting_views_fixture.h"
#include "app/minutes_edits.h"
#include "processing/job.h"
#include "store/custom_formats.h"
#include "store/minutes_rows.h"
#include "testing/limits.h"

namespace sorvenda::app::testing {
namespace {

using Kind = MinutesError::Kind;
using transcript::Speaker;

// A stand-in for the language model: reports 0.4, then waits until the test lets it answer.
class HeldModel final : public ports::MinutesModel {
  public:
    std::expected<minutes::MinutesContent, ports::WorkError> run_minutes_llm_job(
        std::span<const ports::SpeakerLine> lines, const minutes::MinutesSpec& spec, bool,
        ports::StageReporter& reporter) override {
        // Reported before running_ is set, so once wait_running returns true the 0.4 has already
        // been passed on and a page can be checked for it.
        reporter.report(0.4f);
        std::unique_lock lock(mutex_);
        seen_lines_.assign(lines.begin(), lines.end());
        seen_spec_ = spec;
        running_ = true;
        changed_.notify_all();
        // Waiting frees mutex_, so the test can read what was seen and call answer. An answer
        // given before the model was reached is already in place and ends the wait at once.
        changed_.wait(lock, [&] { return answer_.has_value(); });
        auto answer = std::move(*answer_);
        // Moving the value out leaves the optional engaged. Without this reset a second run would
        // not wait and would return the moved-from answer.
        answer_.reset();
        running_ = false;
        return answer;
    }

    void answer(std::expected<minutes::MinutesContent, ports::WorkError> a) {
        std::scoped_lock lock(mutex_);
        answer_ = std::move(a);
        changed_.notify_all();
    }
    // Returns false on timeout, so a worker that never reaches the model fails the test and does
    // not hang it.
    bool wait_running() {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, sorvenda::testing::limits::wait(), [&] { return running_; });
    }
    // Returns a copy made under the lock, since a later run on the worker thread may overwrite the
    // member.
    std::vector<ports::SpeakerLine> seen_lines() {
        std::scoped_lock lock(mutex_);
        return seen_lines_;
    }
    minutes::MinutesSpec seen_spec() {
        std::scoped_lock lock(mutex_);
        return seen_spec_;
    }

  private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool running_ = false;                                                            // guarded
    std::optional<std::expected<minutes::MinutesContent, ports::WorkError>> answer_;  // guarded
    std::vector<ports::SpeakerLine> seen_lines_;                                      // guarded
    minutes::MinutesSpec seen_spec_;                                                  // guarded
};

class MinutesRebuildTest : public MeetingViewsTest {
  protected:
    void SetUp() override {
        // The fake has to be in model_ before the base SetUp runs, as nothing afterwards hands a
        // model over.
        model_ = held_;
        MeetingViewsTest::SetUp();
        minutes::MinutesContent content;
        content.tasks = {task("資料を送る"), task("日程を決める")};
        add_completed(1, {line(0, 1'000, Speaker::own(), "予算の話")}, content);
        add_completed(2, {line(0, 1'000, Speaker::own(), "別の会議")}, content);
    }
    // Frees a model that is still waiting, or one that has yet to start waiting, because the
    // answer is kept until it is taken. If no rebuild runs, the answer stays unused.
    void TearDown() override {
        held_->answer(std::unexpected(ports::WorkError::cancelled()));
        EXPECT_TRUE(wait_slot_empty());
    }
    // Polls up to 1000 times with pauses of 10 ms, so it gives up after roughly ten seconds.
    bool wait_slot_empty() {
        for (int i = 0; i < 1000; ++i) {
            if (core_->processing->with([](auto& slot) { return !slot.has_value(); }))
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }
    std::shared_ptr<HeldModel> held_ = std::make_shared<HeldModel>();
};

// Most calls break two rules at once, so the error returned shows which check comes first:
// recording before a missing meeting, a missing meeting before a missing format, and a missing
// format before a busy slot.
TEST_F(MinutesRebuildTest, RefusalsComeInTheirOrder) {
    add_meeting(3, "scheduled");
    add_meeting(4, "queued");
    add_meeting(5, "processing");
    add_meeting(6, "failed");
    const auto standard = FormatChoice{StandardChoice{}};
    const auto gone = FormatChoice{CustomChoice{77}};

    core_->recording->with([](auto& slot) { slot = std::make_shared<ActiveRecording>(); });
    EXPECT_EQ(start_minutes_rebuild(*core_, 404, gone, minutes::MinutesFormat::standard)
                  .error()
                  .message(),
              "録音中は議事録を作り直せません。録音を止めてからにしてください");
    core_->recording->with([](auto& slot) { slot.reset(); });

    EXPECT_EQ(start_minutes_rebuild(*core_, 404, gone, {}).error().kind(), Kind::NotFound);
    // These meetings exist and the format is valid, so the status alone causes the refusal.
    for (std::int64_t id : {3, 4, 5, 6})
        EXPECT_EQ(start_minutes_rebuild(*core_, id, standard, {}).error().kind(),
                  Kind::NotCompleted)
            << id;

    // The job belongs to meeting 9, yet it blocks a rebuild of meeting 1: the slot is shared by
    // all meetings.
    auto other = std::make_shared<processing::ProcessingJob>();
    other->meeting_id = 9;
    core_->processing->with([&](auto& slot) { slot = ports::RunningJob{9, other}; });
    EXPECT_EQ(start_minutes_rebuild(*core_, 1, gone, {}).error().kind(), Kind::ChosenFormatGone);
    EXPECT_EQ(start_minutes_rebuild(*core_, 1, standard, {}).error().message(),
              "いま整形処理か議事録の作り直しをしています。終わってからにしてください");
    // A ToDo change of this meeting is not held up by another meeting's job.
    EXPECT_TRUE(change_minutes_task(*core_, 1, {"日程を決める", 0, std::nullopt, std::nullopt},
                                    std::nullopt));
    // No worker owns this job. Left in the slot, it would make the wait in TearDown run out and
    // fail.
    core_->processing->with([](auto& slot) { slot.reset(); });
}

TEST_F(MinutesRebuildTest, RebuildRunsShowsProgressAndCarriesDoneMarksByText) {
    auto format = store::write_custom_format(db(), {std::nullopt,
                                                    "週次",
                                                    {{minutes::HeadingKind::tasks, "", ""},
                                                     {minutes::HeadingKind::named, "リスク", ""}}});
    ASSERT_TRUE(format && *format);
    // Both tasks are marked done with different times, so the final query can tell which mark
    // survived the rebuild.
    ASSERT_TRUE(store::write_task_done(db(), 1, "資料を送る", true, 111));
    ASSERT_TRUE(store::write_task_done(db(), 1, "日程を決める", true, 222));
    // This failure belongs to meeting 2, but starting a rebuild of meeting 1 must clear it too, as
    // one value serves all meetings.
    core_->rebuild_failure->with([](auto& f) { f = ports::RebuildFailure{2, "前の失敗"}; });

    auto started = start_minutes_rebuild(*core_, 1, CustomChoice{(*format)->id},
                                         minutes::MinutesFormat::detailed);
    ASSERT_TRUE(started) << started.error().message();
    ASSERT_TRUE(started->rebuild);
    EXPECT_TRUE(core_->rebuild_failure->with([](auto& f) { return !f.has_value(); }));
    // Needed before the checks below: until the model runs, neither the progress nor the seen
    // lines and spec are certain to be there.
    ASSERT_TRUE(held_->wait_running());
    EXPECT_EQ(
        nlohmann::ordered_json::parse(minutes_page_text(*build_minutes_page(*core_, 1)))["rebuild"]
            .dump(),
        R"({"state":"running","format":"detailed","custom_name":"週次","progress":0.4})");
    EXPECT_EQ(held_->seen_lines(), (std::vector<ports::SpeakerLine>{{"予算の話", Speaker::own()}}));
    EXPECT_EQ(held_->seen_spec().chosen->name, "週次");
    EXPECT_EQ(save_minutes_edit(*core_, 1, {}, 0).error().kind(), Kind::Busy);
    EXPECT_EQ(start_minutes_rebuild(*core_, 2, StandardChoice{}, {}).error().kind(), Kind::Busy);

    minutes::MinutesContent rebuilt;
    // One task keeps its text, one is new, and "日程を決める" is gone.
    rebuilt.tasks = {task("資料を送る"), task("新しい ToDo")};
    rebuilt.named = {{"リスク", {"遅れ"}}};
    held_->answer(rebuilt);
    ASSERT_TRUE(wait_slot_empty());

    auto page = build_minutes_page(*core_, 1);
    ASSERT_TRUE(page);
    EXPECT_EQ(page->rebuild, std::nullopt);
    EXPECT_EQ(page->minutes->format, minutes::MinutesFormat::detailed);
    EXPECT_EQ(page->minutes->custom_id, std::optional((*format)->id));
    // The headings are those of the custom format in its order, so index 1 is "リスク", filled from
    // the named section of that title.
    ASSERT_EQ(page->minutes->headings.size(), 2u);
    EXPECT_EQ(page->minutes->headings[1].items, std::vector<std::string>{"遅れ"});
    // A single entry means the mark at 111 followed its text, the mark at 222 went with its task,
    // and the new task got none. A second mark would add another part after a comma.
    EXPECT_EQ(value("SELECT group_concat(what || '@' || done_at) FROM done WHERE meeting_id = 1"),
              "資料を送る@111");
}

TEST_F(MinutesRebuildTest, FailedRebuildIsShownUntilTheNextRebuildStarts) {
    ASSERT_TRUE(start_minutes_rebuild(*core_, 1, minutes::PurposeFormat::sales, {}));
    // There is no wait_running here: if the worker has not reached the model yet, it finds this
    // answer on arrival.
    held_->answer(std::unexpected(ports::WorkError::failed("モデルが答えませんでした")));
    ASSERT_TRUE(wait_slot_empty());
    auto failed = build_minutes_page(*core_, 1);
    ASSERT_TRUE(failed && failed->rebuild);
    const auto* reason = std::get_if<RebuildFailed>(&*failed->rebuild);
    ASSERT_NE(reason, nullptr);
    // Searched for as a part of the reason, which leaves room for text around the model's message.
    EXPECT_NE(reason->reason.find("モデルが答えませんでした"), std::string::npos) << reason->reason;
    EXPECT_EQ(build_minutes_page(*core_, 2)->rebuild, std::nullopt);

    // A start for meeting 2 removes the failure of meeting 1. This rebuild gets no answer here, so
    // TearDown cancels it.
    ASSERT_TRUE(start_minutes_rebuild(*core_, 2, StandardChoice{}, {}));
    EXPECT_EQ(build_minutes_page(*core_, 1)->rebuild, std::nullopt);
}

}  // namespace
}  // namespace sorvenda::app::testing
