#include "app/task_list.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "app/meeting_views_fixture.h"
#include "store/minutes_rows.h"

namespace sorvenda::app::testing {
namespace {

using minutes::TaskOwner;
using transcript::Speaker;

class TaskListTest : public MeetingViewsTest {
  protected:
    TaskListView list() {
        auto view = gather_task_list(*core_);
        EXPECT_TRUE(view) << view.error().message();
        return view ? *view : TaskListView{};
    }
    static minutes::MinutesContent with(std::vector<minutes::MinutesTask> tasks) {
        minutes::MinutesContent content;
        content.tasks = std::move(tasks);
        return content;
    }
};

TEST_F(TaskListTest, NothingToListGivesThreeEmptyLists) {
    add_meeting(1, "recorded");
    add_completed(2, {line(0, 1'000, Speaker::own(), "a")}, with({}));
    EXPECT_EQ(task_list_json(list()), R"({"kind":"tasks","all":[],"open":[],"done":[]})");
}

TEST_F(TaskListTest, GroupsNewestFirstWithDoneMarksNthAndMine) {
    add_completed(1, {line(0, 1'000, Speaker::own(), "a")},
                  with({task("送る", TaskOwner::of_speaker(Speaker::own())), task("送る"),
                        task("決める", TaskOwner::of_text("自分"), "金曜")}),
                  "online", 1'700'000'000);
    add_completed(2, {line(0, 1'000, Speaker::participant(), "a")},
                  with({task("読む", TaskOwner::of_speaker(Speaker::own()))}), "file",
                  1'700'100'000);
    add_completed(3, {line(0, 1'000, Speaker::own(), "a")}, with({task("全部済み")}), "online",
                  1'700'050'000);
    ASSERT_TRUE(store::write_task_done(db(), 1, "送る", true, 5));
    ASSERT_TRUE(store::write_task_done(db(), 3, "全部済み", true, 5));

    const auto view = list();
    auto ids = [](const std::vector<MeetingTasks>& groups) {
        std::vector<std::int64_t> out;
        for (const auto& g : groups)
            out.push_back(g.meeting.id);
        return out;
    };
    EXPECT_EQ(ids(view.all), (std::vector<std::int64_t>{2, 3, 1}));
    EXPECT_EQ(ids(view.open), (std::vector<std::int64_t>{2, 1}));
    EXPECT_EQ(ids(view.done), (std::vector<std::int64_t>{3, 1}));

    const auto& first = view.all[2].tasks;
    ASSERT_EQ(first.size(), 3u);
    EXPECT_EQ(first[0], (TaskListEntry{"送る", "自分", std::nullopt, true, true,
                                       TaskOwner::of_speaker(Speaker::own()), 0}));
    EXPECT_EQ(first[1],
              (TaskListEntry{"送る", std::nullopt, std::nullopt, false, true, std::nullopt, 1}));
    // An owner given as text never counts as the user's, whatever it says.
    EXPECT_FALSE(first[2].mine);
    EXPECT_FALSE(first[2].done);
    // The user's own ToDo in an imported meeting is not "mine".
    EXPECT_FALSE(view.all[0].tasks[0].mine);
    EXPECT_EQ(view.open[1].tasks.size(), 1u);
    EXPECT_EQ(view.done[1].tasks.size(), 2u);
    EXPECT_EQ(nlohmann::ordered_json::parse(task_list_json(view))["all"][2]["tasks"][0].dump(),
              R"({"what":"送る","who":"自分","due":null,"mine":true,"done":true,)"
              R"("owner":{"speaker":"own"},"nth":0})");
    EXPECT_EQ(nlohmann::ordered_json::parse(task_list_json(view))["all"][2]["speakers"].dump(),
              R"([{"speaker":"own","label":"自分"},{"speaker":"remote","label":"相手"}])");
}

TEST_F(TaskListTest, EachItemCountsTheEarlierItemsWithTheSameTextInOrder) {
    struct Case {
        std::vector<std::string> whats;
        std::vector<std::uint64_t> nth;
    };
    const std::vector<Case> cases = {
        {{"a"}, {0}},
        {{"a", "b", "c"}, {0, 0, 0}},
        {{"a", "a", "a"}, {0, 1, 2}},
        {{"a", "b", "a", "b", "a"}, {0, 0, 1, 1, 2}},
        {{"b", "a", "a", "b", "c", "a"}, {0, 0, 1, 1, 0, 2}},
        // The text itself decides, not how it is shown: case and width stay distinct.
        {{"A", "a", "Ａ", "a", "A"}, {0, 0, 0, 1, 1}},
    };
    std::int64_t id = 0;
    for (const auto& c : cases) {
        std::vector<minutes::MinutesTask> tasks;
        for (const auto& what : c.whats)
            tasks.push_back(task(what));
        ++id;
        add_completed(id, {line(0, 1'000, Speaker::own(), "a")}, with(std::move(tasks)), "online",
                      1'700'000'000 - id);
    }
    const auto view = list();
    ASSERT_EQ(view.all.size(), cases.size());
    for (std::size_t i = 0; i < cases.size(); ++i) {
        std::vector<std::string> whats;
        std::vector<std::uint64_t> nth;
        for (const auto& entry : view.all[i].tasks) {
            whats.push_back(entry.what);
            nth.push_back(entry.nth);
        }
        EXPECT_EQ(whats, cases[i].whats) << "case " << i;
        EXPECT_EQ(nth, cases[i].nth) << "case " << i;
    }
}

// The kept text is what a fresh build writes after a change through the core and after a change by
// another connection to the file.
TEST_F(TaskListTest, KeptTextFollowsEveryChangeOfTheStore) {
    add_completed(1, {line(0, 1'000, Speaker::own(), "a")}, with({task("送る"), task("決める")}));
    auto fresh = [&] { return task_list_json(list()); };
    auto kept = [&] {
        auto text = task_list_text(*core_);
        EXPECT_TRUE(text) << text.error().message();
        return text ? *text : std::string();
    };
    const std::string first = kept();
    EXPECT_EQ(first, fresh());
    EXPECT_EQ(kept(), first);

    ASSERT_TRUE(store::write_task_done(db(), 1, "送る", true, 5));
    EXPECT_NE(kept(), first);
    EXPECT_EQ(kept(), fresh());

    {
        auto other = store::open_store(data_dir() / store::kDatabaseFileName);
        ASSERT_TRUE(other);
        ASSERT_TRUE(other->execute("UPDATE meetings SET title = '別の接続' WHERE id = 1"));
    }
    EXPECT_NE(kept().find("別の接続"), std::string::npos);
    EXPECT_EQ(kept(), fresh());
}

}  // namespace
}  // namespace sorvenda::app::testing
