/*
 * Tests the to-do list drawn from the minutes of all meetings, against a database file filled
 * through the fixture. A list can be had two ways: gather_task_list reads it from scratch, and
 * task_list_text hands out text kept between calls. task_list_json writes the first in the form of
 * the second, so the two are compared as whole strings. The early tests pin grouping, order and
 * numbering on the gathered view; the later ones change the store, through the core's connection
 * or a second one, and require the kept text to follow.
 */
#include "app/task_list.h"

#include <gtest/gtest.h>

#include <functional>

#include <nlohmann/json.hpp>

#include "app/ending.h"
#include "app/meeting_views_fixture.h"
#include "app/minutes_page.h"
#include "meeting_core/minutes/minutes_view.h"
#include "store/meeting_search.h"
#include "store/minutes_rows.h"
#include "store/speaker_names.h"

namespace sorvenda::app::testing {
namespace {

using minutes::TaskOwner;
using transcript::Speaker;

class TaskListTest : public MeetingViewsTest {
  protected:
    // EXPECT is used because ASSERT can only leave a function that returns void. A failed read is
    // reported here and gives an empty view, so the caller goes on without touching a missing
    // value.
    TaskListView list() {
        auto view = gather_task_list(*core_);
        EXPECT_TRUE(view) << view.error().message();
        return view ? *view : TaskListView{};
    }
    // Everything but the tasks stays at its default, so what a test sees in the list comes from
    // the tasks it passed.
    static minutes::MinutesContent with(std::vector<minutes::MinutesTask> tasks) {
        minutes::MinutesContent content;
        content.tasks = std::move(tasks);
        return content;
    }
};

TEST_F(TaskListTest, NothingToListGivesThreeEmptyLists) {
    // Two ways of having nothing to show: this meeting has no minutes, and the next one has
    // minutes whose task list is empty. Neither may leave a group without items in the output.
    add_meeting(1, "recorded");
    add_completed(2, {line(0, 1'000, Speaker::own(), "a")}, with({}));
    EXPECT_EQ(task_list_json(list()), R"({"kind":"tasks","all":[],"open":[],"done":[]})");
}

TEST_F(TaskListTest, GroupsNewestFirstWithDoneMarksNthAndMine) {
    // The start times run against the ids on purpose: meeting 1 is the oldest, 3 lies between, 2
    // is the newest. The expected order 2, 3, 1 can then come neither from ascending nor from
    // descending ids.
    add_completed(1, {line(0, 1'000, Speaker::own(), "a")},
                  with({task("送る", TaskOwner::of_speaker(Speaker::own())), task("送る"),
                        task("決める", TaskOwner::of_text("自分"), "金曜")}),
                  "online", 1'700'000'000);
    add_completed(2, {line(0, 1'000, Speaker::participant(), "a")},
                  with({task("読む", TaskOwner::of_speaker(Speaker::own()))}), "file",
                  1'700'100'000);
    add_completed(3, {line(0, 1'000, Speaker::own(), "a")}, with({task("全部済み")}), "online",
                  1'700'050'000);
    // A done mark is stored by meeting and text, not by item, so this one write marks both items
    // of meeting 1 that read the same and leaves its third item open.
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
    // A meeting belongs to the open list if it has an item not done, and to the done list if it
    // has one that is. Meeting 1 has both and shows up twice; meeting 3 has its only item done and
    // is missing from the open list.
    EXPECT_EQ(ids(view.open), (std::vector<std::int64_t>{2, 1}));
    EXPECT_EQ(ids(view.done), (std::vector<std::int64_t>{3, 1}));

    // Index 2 is meeting 1, the oldest of the three.
    const auto& first = view.all[2].tasks;
    ASSERT_EQ(first.size(), 3u);
    // The two flags are mine and done. This item and the next share text and mark, so only owner
    // and nth tell them apart: nth is 0 here and 1 for the second.
    EXPECT_EQ(first[0], (TaskListEntry{"送る", "自分", std::nullopt, true, true,
                                       TaskOwner::of_speaker(Speaker::own()), 0}));
    EXPECT_EQ(first[1],
              (TaskListEntry{"送る", std::nullopt, std::nullopt, false, true, std::nullopt, 1}));
    // An owner given as text never counts as the user's, whatever it says.
    EXPECT_FALSE(first[2].mine);
    EXPECT_FALSE(first[2].done);
    // The user's own ToDo in an imported meeting is not "mine".
    EXPECT_FALSE(view.all[0].tasks[0].mine);
    // Meeting 1 is split between the lists by item: one open and two done make up its three.
    EXPECT_EQ(view.open[1].tasks.size(), 1u);
    EXPECT_EQ(view.done[1].tasks.size(), 2u);
    // ordered_json keeps the keys in the order they were written, so the dump also pins that
    // order; plain json would sort them by name.
    EXPECT_EQ(nlohmann::ordered_json::parse(task_list_json(view))["all"][2]["tasks"][0].dump(),
              R"({"what":"送る","who":"自分","due":null,"mine":true,"done":true,)"
              R"("owner":{"speaker":"own"},"nth":0})");
    // The other side is offered as an owner even though the only line of this meeting is the
    // user's own.
    EXPECT_EQ(nlohmann::ordered_json::parse(task_list_json(view))["all"][2]["speakers"].dump(),
              R"([{"speaker":"own","label":"自分"},{"speaker":"remote","label":"相手"}])");
}

TEST_F(TaskListTest, EachItemCountsTheEarlierItemsWithTheSameTextInOrder) {
    struct Case {
        std::vector<std::string> whats;
        std::vector<std::uint64_t> nth;
    };
    // nth counts the items before this one in the same meeting that have the same text. In b, a,
    // a, b, c, a the last item has two earlier a's and gets 2, while c is the first of its kind
    // and gets 0.
    const std::vector<Case> cases = {
        {{"a"}, {0}},
        {{"a", "b", "c"}, {0, 0, 0}},
        {{"a", "a", "a"}, {0, 1, 2}},
        {{"a", "b", "a", "b", "a"}, {0, 0, 1, 1, 2}},
        {{"b", "a", "a", "b", "c", "a"}, {0, 0, 1, 1, 0, 2}},
        // The text itself decides, not how it is shown: case and width stay distinct.
        {{"A", "a", "Ａ", "a", "A"}, {0, 0, 0, 1, 1}},
        // Longer minutes are counted another way; the places stay the same.
        {{"a", "b", "c", "a", "b", "c", "a", "b", "c", "a", "b", "c", "a", "b", "c", "a", "b", "c"},
         {0, 0, 0, 1, 1, 1, 2, 2, 2, 3, 3, 3, 4, 4, 4, 5, 5, 5}},
    };
    std::int64_t id = 0;
    for (const auto& c : cases) {
        std::vector<minutes::MinutesTask> tasks;
        for (const auto& what : c.whats)
            tasks.push_back(task(what));
        // Each case becomes a meeting that starts one second before the previous one. The list
        // puts the newest first, so view.all[i] is the meeting of cases[i].
        ++id;
        add_completed(id, {line(0, 1'000, Speaker::own(), "a")}, with(std::move(tasks)), "online",
                      1'700'000'000 - id);
    }
    const auto view = list();
    // Has to stop the test on a mismatch, as the loop below uses one index for both lists.
    ASSERT_EQ(view.all.size(), cases.size());
    for (std::size_t i = 0; i < cases.size(); ++i) {
        std::vector<std::string> whats;
        std::vector<std::uint64_t> nth;
        // The texts are compared as well as the numbers, since a right number on an item out of
        // place would prove nothing.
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
    // Returns a copy of the text, so the value saved in first below stays what it was when the
    // store changes and the kept text is replaced.
    auto kept = [&] {
        auto text = task_list_text(*core_);
        EXPECT_TRUE(text) << text.error().message();
        return text ? **text : std::string();
    };
    const std::string first = kept();
    EXPECT_EQ(first, fresh());
    // Nothing was written in between, so the second read has to give the same text again.
    EXPECT_EQ(kept(), first);

    ASSERT_TRUE(store::write_task_done(db(), 1, "送る", true, 5));
    // Shows that the mark really alters the text. Without this check, the comparison with a fresh
    // build could pass on a change that has no effect on the list.
    EXPECT_NE(kept(), first);
    EXPECT_EQ(kept(), fresh());

    {
        // The connection lives in its own block and is closed before the list is read again. Its
        // write does not pass through the core, so the core has to notice it from the database.
        auto other = store::open_store(data_dir() / store::kDatabaseFileName);
        ASSERT_TRUE(other);
        ASSERT_TRUE(other->execute("UPDATE meetings SET title = '別の接続' WHERE id = 1"));
    }
    EXPECT_NE(kept().find("別の接続"), std::string::npos);
    EXPECT_EQ(kept(), fresh());
}

// A start reads ahead what the first search reads of every meeting, and the first list; what it
// kept answers as a read from scratch does.
TEST_F(TaskListTest, TheStartReadsAheadWhatTheFirstSearchAndListRead) {
    add_completed(1, {line(0, 1'000, Speaker::own(), "a")}, with({task("送る")}));
    add_completed(2, {line(0, 1'000, Speaker::own(), "b")}, with({task("決める")}));
    // The first core is ended and released before another is started on the same directory. The
    // new one goes back into core_ because list() and the later reads work through that member.
    end_core(*core_);
    core_.reset();
    auto started = start_core(data_dir(), test_ports());
    ASSERT_TRUE(started) << started.error().message();
    core_ = *started;
    // Waits for the reading ahead to finish. Without the join, the search below could start first
    // and have to read the texts itself, and the result would depend on timing.
    core_->ahead_reads.join();
    auto texts = store::MeetingTextsSearch::start(db(), U"送る");
    ASSERT_TRUE(texts) << texts.error().message();
    // This is the proof that the texts had been read ahead: a search that read them all itself
    // could still give the right answer.
    EXPECT_FALSE(texts->reads_every_text());
    auto kept = task_list_text(*core_);
    ASSERT_TRUE(kept) << kept.error().message();
    EXPECT_EQ(**kept, task_list_json(list()));
}

// After each kind of change, through the core's own connection or another one, the list written
// from what was kept is the list read from scratch; a body that stops reading fails the list.
TEST_F(TaskListTest, KeptSourcesFollowEachKindOfChange) {
    // The three meetings differ in what the list depends on: owners that are voice groups, items
    // without an owner, and both the online and the file form. The changes below each touch a
    // different one of these sources.
    add_completed(1,
                  {line(0, 1'000, Speaker::own(), "a"), line(1'000, 2'000, Speaker::group(0), "b")},
                  with({task("送る", TaskOwner::of_speaker(Speaker::group(0))), task("決める")}),
                  "online", 1'700'000'100);
    add_completed(2, {line(0, 1'000, Speaker::group(1), "a")},
                  with({task("読む", TaskOwner::of_speaker(Speaker::group(1)))}), "online",
                  1'700'000'200);
    add_completed(3, {line(0, 1'000, Speaker::own(), "a")}, with({task("書く")}), "file",
                  1'700'000'300);
    // Gives back a function to be run later from the table of changes, so the id and the tasks are
    // captured by value; references would outlive the arguments of this call.
    auto written = [&](std::int64_t id, std::vector<minutes::MinutesTask> tasks) {
        return [this, id, tasks] {
            store::BuiltMinutes built;
            built.content = with(tasks);
            ASSERT_TRUE(db().transaction(
                [&](store::Transaction& tx) { return store::write_minutes(tx, id, built); }));
        };
    };
    // Opens a connection for each change and closes it when the change is done, so the write comes
    // from outside the core's own connection.
    auto other = [&](std::string batch) {
        return [this, batch] {
            auto conn = store::open_store(data_dir() / store::kDatabaseFileName);
            ASSERT_TRUE(conn);
            ASSERT_TRUE(conn->execute_batch(batch));
        };
    };
    // The order of the entries matters, as each change works on what the earlier ones left behind.
    // Meeting 3, for example, must lose its minutes before they can be written for it again.
    const struct {
        const char* change;
        std::function<void()> make;
    } changes[] = {
        {"a done mark set", [&] { ASSERT_TRUE(store::write_task_done(db(), 2, "読む", true, 5)); }},
        {"a done mark taken back",
         [&] { ASSERT_TRUE(store::write_task_done(db(), 2, "読む", false, 5)); }},
        {"minutes written again",
         written(1, {task("直す"), task("送る", TaskOwner::of_text("田中"))})},
        {"a speaker named",
         [&] { ASSERT_TRUE(store::write_speaker_name(db(), 2, Speaker::group(1), "鈴木")); }},
        {"a line's speaker changed",
         [&] {
             // Only the lines change here; the minutes and their owners stay as they are. What the
             // list offers as speakers comes from the lines too, so it has to be read again
             // although no task was touched.
             sql(db(), "UPDATE transcript_lines SET speaker = 'group:4' WHERE meeting_id = 1");
         }},
        {"a title changed", [&] { sql(db(), "UPDATE meetings SET title = '改題' WHERE id = 3"); }},
        {"minutes of one meeting removed",
         [&] { sql(db(), "DELETE FROM minutes WHERE meeting_id = 3"); }},
        {"minutes written for it again", written(3, {task("戻す")})},
        {"a meeting no longer completed",
         [&] { sql(db(), "UPDATE meetings SET status = 'failed' WHERE id = 2"); }},
        {"minutes changed by another connection",
         other("UPDATE minutes SET body = '{\"agenda\":[],\"decisions\":[],\"tasks\":[{\"what\":"
               "\"別\",\"who\":null,\"due\":null}],\"next\":[]}' WHERE meeting_id = 1")},
        {"lines changed by another connection",
         other("UPDATE transcript_lines SET speaker = 'participant' WHERE meeting_id = 3")},
        {"every line removed", [&] { sql(db(), "DELETE FROM transcript_lines"); }},
        {"every minutes row removed, then one written",
         [&] {
             // Meeting 2 was set to failed by an earlier change, so its status is put back
             // together with the new minutes. The check of an unreadable body after the loop works
             // on this meeting.
             sql(db(), "DELETE FROM minutes");
             written(2, {task("最後")})();
             sql(db(), "UPDATE meetings SET status = 'completed' WHERE id = 2");
         }},
    };
    // Reads once before the first change so that there is something kept to go stale. Otherwise
    // the first entry would be answered by a first read and test nothing.
    ASSERT_TRUE(task_list_text(*core_));
    for (const auto& change : changes) {
        SCOPED_TRACE(change.change);
        // An ASSERT inside the change leaves only that function, not this test: a failed write is
        // reported and the loop goes on with the comparison.
        change.make();
        auto kept = task_list_text(*core_);
        ASSERT_TRUE(kept) << kept.error().message();
        EXPECT_EQ(**kept, task_list_json(list()));
    }

    // The body is still valid JSON, but tasks is a number where a list is expected, so it is the
    // reading of the minutes that fails.
    sql(db(), "UPDATE minutes SET body = '{\"tasks\":5}' WHERE meeting_id = 2");
    auto broken = task_list_text(*core_);
    ASSERT_FALSE(broken);
    auto fresh = gather_task_list(*core_);
    ASSERT_FALSE(fresh);
    // Both ways have to report the failure alike. Handing out the last good text instead would
    // hide it.
    EXPECT_EQ(broken.error().message(), fresh.error().message());
    // Writing readable minutes is enough to get the list back, so the failure itself must not be
    // kept.
    written(2, {task("直った")})();
    auto mended = task_list_text(*core_);
    ASSERT_TRUE(mended) << mended.error().message();
    EXPECT_NE((*mended)->find("直った"), std::string::npos);
    EXPECT_EQ(**mended, task_list_json(list()));
}

// Read for all meetings at once, each meeting keeps its own names, marks and speakers: the list
// agrees with what the per-meeting reads give, and the kept text with the view's.
TEST_F(TaskListTest, EveryMeetingShowsItsOwnNamesMarksAndSpeakers) {
    const auto group = [](std::uint16_t n) { return Speaker::group(n); };
    // Meeting 1 has the same text twice with different owners, and a text with quotes and a line
    // break, which must be escaped in the JSON.
    add_completed(1,
                  {line(0, 1'000, group(0), "a"), line(1'000, 2'000, group(2), "b"),
                   line(2'000, 3'000, group(0), "c")},
                  with({task("送る", TaskOwner::of_speaker(group(2)), "金曜"),
                        task("\"引用\"\n改行", TaskOwner::of_speaker(Speaker::own())),
                        task("送る", TaskOwner::of_text("田中"))}),
                  "online", 1'700'000'300);
    // This meeting and meeting 4 have no minutes and must stay out of the list, even though
    // meeting 4 gets a speaker name below.
    add_meeting(2, "recorded", "online", 1'700'000'200);
    add_completed(3, {line(0, 1'000, Speaker::participant(), "a")},
                  with({task("読む", TaskOwner::of_speaker(Speaker::participant())),
                        task("書く", TaskOwner::of_speaker(group(1)))}),
                  "file", 1'700'000'100);
    add_completed(4, {line(0, 1'000, Speaker::own(), "a")}, std::nullopt, "online", 1'700'000'050);
    add_completed(5, {line(0, 1'000, group(1), "a")},
                  with({task("送る", TaskOwner::of_speaker(group(1))), task("決める")}), "online",
                  1'700'000'300);
    // Group 1 is named differently in meetings 3 and 5. If names were matched by speaker alone,
    // one meeting would show the other's.
    ASSERT_TRUE(store::write_speaker_name(db(), 1, group(2), "佐藤"));
    ASSERT_TRUE(store::write_speaker_name(db(), 1, Speaker::own(), "わたし"));
    ASSERT_TRUE(store::write_speaker_name(db(), 3, group(1), "鈴木"));
    ASSERT_TRUE(store::write_speaker_name(db(), 4, Speaker::own(), "使われない"));
    ASSERT_TRUE(store::write_speaker_name(db(), 5, group(1), "高橋"));
    // Meeting 5 has an item with this same text and must stay unmarked. Meeting 3 gets all its
    // items marked and so drops out of the open list.
    ASSERT_TRUE(store::write_task_done(db(), 1, "送る", true, 5));
    ASSERT_TRUE(store::write_task_done(db(), 3, "読む", true, 5));
    ASSERT_TRUE(store::write_task_done(db(), 3, "書く", true, 5));
    // Every line is read in ranges of the table's rowids: one meeting's lines far apart.
    sql(db(),
        "UPDATE transcript_lines SET rowid = rowid + 100000 WHERE meeting_id = 1 AND position <> 1");

    const auto view = list();
    std::vector<std::int64_t> ids;
    for (const auto& group_tasks : view.all) {
        ids.push_back(group_tasks.meeting.id);
        const std::int64_t id = group_tasks.meeting.id;
        // From here on, the expected values are put together from the reads for one meeting at a
        // time, which cannot mix up meetings.
        auto stored = store::read_minutes(db(), id);
        auto names = store::read_speaker_names(db(), id);
        auto marked = store::read_done_tasks(db(), id);
        // Checks the outer results and that minutes are there at all, as each is dereferenced
        // below. Only meetings with minutes may be in the list.
        ASSERT_TRUE(stored && *stored && names && marked) << id;
        const auto& tasks = (*stored)->content.tasks;
        auto speakers = speaker_choices(db(), id, group_tasks.meeting.form, tasks, *names);
        ASSERT_TRUE(speakers);
        EXPECT_EQ(group_tasks.speakers, *speakers) << id;
        ASSERT_EQ(group_tasks.tasks.size(), tasks.size()) << id;
        for (std::size_t i = 0; i < tasks.size(); ++i) {
            const auto& entry = group_tasks.tasks[i];
            EXPECT_EQ(entry.what, tasks[i].what);
            // The shown owner is the task's owner passed through this meeting's names; a task
            // without an owner has to show none rather than an empty text.
            EXPECT_EQ(entry.who, tasks[i].who ? std::optional(minutes::owner_display_text(
                                                    *tasks[i].who, *names))
                                              : std::nullopt)
                << id << " " << i;
            EXPECT_EQ(entry.done, marked->contains(tasks[i].what)) << id << " " << i;
        }
    }
    // Meetings that started in the same second: the higher id first.
    EXPECT_EQ(ids, (std::vector<std::int64_t>{5, 1, 3}));
    // Meetings 5 and 1 come first and second, so index 1 is meeting 1, whose group 2 was named,
    // and index 0 is meeting 5.
    EXPECT_EQ(view.all[1].tasks[0].who, "佐藤");
    EXPECT_EQ(view.all[0].tasks[0].who, "高橋");
    // Done holds meetings 1 and 3, open holds 5 and 1: meeting 1 has items of both kinds.
    EXPECT_EQ(view.done.size(), 2u);
    EXPECT_EQ(view.open.size(), 2u);

    auto text = task_list_text(*core_);
    ASSERT_TRUE(text) << text.error().message();
    EXPECT_EQ(**text, task_list_json(view));
}

// Lines whose rowids lie at both ends of what they may be are read with the others.
TEST_F(TaskListTest, LinesAtEitherEndOfTheRowidsAreRead) {
    add_completed(
        1,
        {line(0, 1'000, Speaker::group(1), "a"), line(1'000, 2'000, Speaker::group(2), "b"),
         line(2'000, 3'000, Speaker::group(3), "c")},
        with({task("送る")}), "file", 1'700'000'100);
    // These are the smallest and the largest signed 64-bit values, while position 1 keeps its
    // rowid. A walk that starts at zero would miss the first line, and one that computes the rowid
    // after the last would overflow.
    sql(db(),
        "UPDATE transcript_lines SET rowid = -9223372036854775808 WHERE position = 0;"
        "UPDATE transcript_lines SET rowid = 9223372036854775807 WHERE position = 2;");
    const auto view = list();
    ASSERT_EQ(view.all.size(), 1u);
    // The speakers stand in for the lines. Each group speaks exactly one line and the task has no
    // owner, so a line that was skipped shows as a missing speaker.
    std::vector<Speaker> speakers;
    for (const auto& choice : view.all[0].speakers)
        speakers.push_back(choice.speaker);
    EXPECT_EQ(speakers, (std::vector{Speaker::group(1), Speaker::group(2), Speaker::group(3)}));
}

}  // namespace
}  // namespace sorvenda::app::testing
