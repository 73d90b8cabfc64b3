#include "store/minutes_rows.h"

#include <gtest/gtest.h>

#include "meeting_core/meeting/meeting_title.h"
#include "minutes_rows_fixture.h"

namespace sorvenda::store {
namespace {

using minutes::MinutesContent;
using minutes::MinutesEdit;
using minutes::TaskEdit;
using minutes::TaskOwner;
using testing::task;
using testing::with_tasks;
using transcript::Speaker;

// Wraps the two calls used most, so that a database error fails the test at once and the tests
// compare plain outcomes.
class MinutesRowTest : public testing::MinutesRowsTest {
  protected:
    // An error is reported by the EXPECT and then read as NotApplied, so a comparison with Saved
    // or Stale fails as well. An empty expected revision means that any stored revision is
    // accepted.
    MinutesWriteOutcome edit(std::int64_t id, std::optional<std::int64_t> expected,
                             const MinutesEdit& e) {
        auto r = write_minutes_edit(store_, id, expected, e);
        EXPECT_TRUE(r) << r.error().message();
        return r.value_or(MinutesWriteOutcome::NotApplied);
    }
    // True means the wanted state holds afterwards, also when nothing had to change. False means
    // there is no item of that text, or no minutes row.
    bool done(std::int64_t id, const std::string& what, bool on, std::int64_t at) {
        auto r = write_task_done(store_, id, what, on, at);
        EXPECT_TRUE(r) << r.error().message();
        return r.value_or(false);
    }
};

// An edit that keeps agenda and the other lists empty and sets the ToDo rows.
MinutesEdit task_rows(std::vector<TaskEdit> rows) {
    // Each row holds its origin, text, owner and due. The origin is the zero-based index of the
    // stored item the row came from, or nothing for a newly typed row; marks follow items through
    // it.
    MinutesEdit e;
    e.agenda = {"予算"};
    e.tasks = std::move(rows);
    return e;
}

// Quotes, a backslash, an emoji and both kinds of task owner go through the body column, which
// must hold exactly what serialize_minutes_content gives.
TEST_F(MinutesRowTest, BodyRoundTripsExactly) {
    add_meeting(1, "completed");
    MinutesContent content;
    content.agenda = {"来期の予算", "\"引用\" と \\ 記号"};
    content.decisions = {"案 A を採る"};
    content.tasks = {task("資料を送る", TaskOwner::of_speaker(Speaker::group(2)), "金曜"),
                     task("見積もり", TaskOwner::of_text("佐藤さん")), task("😀 確認")};
    content.next = {"来週火曜"};
    content.named = {{"リスク", {"納期", "人手"}}};
    minutes::ChosenFormat chosen;
    chosen.id = 7;
    chosen.name = "定例";
    chosen.headings = {{minutes::HeadingKind::agenda, "", "短く"},
                       {minutes::HeadingKind::named, "リスク", "挙げる"}};
    content.custom = chosen;
    content.meeting_title = "予算会議";

    BuiltMinutes built;
    built.content = content;
    built.created_at = 1'700'000'123;
    built.format = minutes::MinutesFormat::detailed;
    auto w = store_.transaction([&](Transaction& tx) { return write_minutes(tx, 1, built); });
    ASSERT_TRUE(w) << w.error().message();

    // Comparing with the serializer as well as reading back catches a change that the writer and
    // the reader would make in step.
    EXPECT_EQ(body(1), minutes::serialize_minutes_content(content));
    EXPECT_EQ(value("SELECT format FROM minutes"), "detailed");
    auto read = read_minutes(store_, 1);
    ASSERT_TRUE(read && *read);
    // The 0 and false are the revision and hand_edited of a first write.
    EXPECT_EQ(**read,
              (StoredMinutes{content, 1'700'000'123, 0, false, minutes::MinutesFormat::detailed}));

    // The raw read gives the stored text itself, without turning it into content.
    auto raw = store_.transaction([&](Transaction& tx) { return read_minutes_body(tx, 1); });
    ASSERT_TRUE(raw && *raw);
    EXPECT_EQ(**raw, body(1));
    // A meeting without minutes is a successful read of nothing, not an error.
    auto none = read_minutes(store_, 2);
    ASSERT_TRUE(none);
    EXPECT_FALSE(*none);
}

// The format names are matched exactly, including case, and anything else reads as standard:
// "Detailed" and the empty text do not fail the read.
TEST_F(MinutesRowTest, FormatColumnReadsLeniently) {
    add_meeting(1, "completed");
    put_minutes(1, with_tasks({}));
    const std::vector<std::pair<std::string, minutes::MinutesFormat>> cases = {
        {"concise", minutes::MinutesFormat::concise},
        {"detailed", minutes::MinutesFormat::detailed},
        {"standard", minutes::MinutesFormat::standard},
        {"Detailed", minutes::MinutesFormat::standard},
        {"", minutes::MinutesFormat::standard},
    };
    for (const auto& [text, format] : cases) {
        // hand_edited is set to 2 to show that a nonzero value other than 1 also reads as true.
        sql("UPDATE minutes SET format = '" + text + "', hand_edited = 2");
        auto read = read_minutes(store_, 1);
        ASSERT_TRUE(read && *read);
        EXPECT_EQ((*read)->format, format) << text;
        EXPECT_TRUE((*read)->hand_edited);
    }
}

// First write, edit, done mark, rewrite, repeated mark: each moves revision and hand_edited as
// kept in the row.
TEST_F(MinutesRowTest, RevisionAndHandEditedFollowEveryChange) {
    add_meeting(1, "completed");
    put_minutes(1, with_tasks({task("A")}));
    EXPECT_EQ(revision(1), "0,0");

    // The expected revision 0 matches the stored one, so the edit is saved, moves the revision to
    // 1 and sets hand_edited.
    EXPECT_EQ(edit(1, 0, task_rows({{0, "A2", std::nullopt, std::nullopt}})),
              MinutesWriteOutcome::Saved);
    EXPECT_EQ(revision(1), "1,1");

    // A new mark moves the revision too, but leaves hand_edited as it was.
    EXPECT_TRUE(done(1, "A2", true, 50));
    EXPECT_EQ(revision(1), "2,1");
    // The second call brings the time 60, yet the mark keeps 50 and the revision stays at 2.
    EXPECT_TRUE(done(1, "A2", true, 60));  // already marked: no change
    EXPECT_EQ(revision(1), "2,1");
    EXPECT_EQ(marks(1), "A2@50");

    // A rewrite continues the count from 2 to 3 instead of starting again at 0, and clears
    // hand_edited.
    put_minutes(1, with_tasks({task("A2")}), 200);
    EXPECT_EQ(revision(1), "3,0");
    EXPECT_EQ(value("SELECT created_at FROM minutes"), "200");

    // Removing a mark moves the revision only if there was one. The step to 4 therefore also shows
    // that the mark on "A2" lived through the rewrite above, whose item has the same text.
    EXPECT_TRUE(done(1, "A2", false, 0));
    EXPECT_EQ(revision(1), "4,0");
    EXPECT_TRUE(done(1, "A2", false, 0));  // no mark left to remove
    EXPECT_EQ(revision(1), "4,0");
    EXPECT_EQ(marks(1), "");
}

TEST_F(MinutesRowTest, StaleRevisionIsRefusedAndChangesNothing) {
    add_meeting(1, "completed");
    put_minutes(1, with_tasks({task("A")}));
    // The second write brings the revision to 1, so that the test can try one value below it and
    // one above.
    put_minutes(1, with_tasks({task("A")}));
    add_mark(1, "A", 5);
    const std::string before = body(1);

    // The edit would remove the only item and its mark. Both 0 and 2 are refused, so the check is
    // for equality and not for a minimum.
    EXPECT_EQ(edit(1, 0, task_rows({})), MinutesWriteOutcome::Stale);
    EXPECT_EQ(edit(1, 2, task_rows({})), MinutesWriteOutcome::Stale);
    EXPECT_EQ(body(1), before);
    EXPECT_EQ(revision(1), "1,0");
    EXPECT_EQ(marks(1), "A@5");

    // Without an expected revision the check is skipped. The same text at origin 0 keeps its mark,
    // and saving unchanged rows still counts as an edit: revision 2, hand_edited 1.
    EXPECT_EQ(edit(1, std::nullopt, task_rows({{0, "A", std::nullopt, std::nullopt}})),
              MinutesWriteOutcome::Saved);
    EXPECT_EQ(revision(1), "2,1");
    EXPECT_EQ(edit(1, 2, task_rows({{0, "A", std::nullopt, std::nullopt}})),
              MinutesWriteOutcome::Saved);
    EXPECT_EQ(revision(1), "3,1");
    EXPECT_EQ(marks(1), "A@5");
}

// Each meeting is set up so that a wrong order of checks would give another outcome. The status
// comes first, then the presence of a minutes row, then the revision, then the origins of the
// rows.
TEST_F(MinutesRowTest, EditChecksComeInOrder) {
    add_meeting(1, "recorded");
    add_meeting(2, "completed");
    add_meeting(3, "processing");
    put_minutes(3, with_tasks({task("A")}));
    add_meeting(4, "completed");
    put_minutes(4, with_tasks({task("A"), task("B")}));

    // Meeting 1 has no minutes either, and meeting 9 does not exist. Both answer NotCompleted, so
    // the status is looked at before the minutes row, and a missing meeting counts as not
    // completed.
    EXPECT_EQ(edit(1, 0, task_rows({})), MinutesWriteOutcome::NotCompleted);
    EXPECT_EQ(edit(9, 0, task_rows({})), MinutesWriteOutcome::NotCompleted);
    // Here the minutes exist and the revision fits; the processing status alone refuses the edit.
    EXPECT_EQ(edit(3, 0, task_rows({})), MinutesWriteOutcome::NotCompleted);
    // The revision 7 could match nothing, yet the answer is NoMinutes and not Stale.
    EXPECT_EQ(edit(2, 7, task_rows({})), MinutesWriteOutcome::NoMinutes);

    // Origins that do not fit the stored ToDo list.
    EXPECT_EQ(edit(4, 0, task_rows({{2, "X", std::nullopt, std::nullopt}})),
              MinutesWriteOutcome::Stale);
    // Two items are stored, so origin 2 above is past the end. Here origin 1 is used twice, which
    // is refused because one stored item cannot become two rows.
    EXPECT_EQ(edit(4, 0,
                   task_rows({{1, "X", std::nullopt, std::nullopt},
                              {1, "Y", std::nullopt, std::nullopt}})),
              MinutesWriteOutcome::Stale);
    EXPECT_EQ(revision(3), "0,0");
    EXPECT_EQ(revision(4), "0,0");
    // Only the rows put down for meetings 3 and 4 exist; the refused edit of meeting 2 made none.
    EXPECT_EQ(count("minutes"), 2);
}

TEST_F(MinutesRowTest, MarksFollowTheirTextsThroughAnEdit) {
    add_meeting(1, "completed");
    // keep: marked and kept; move: marked, text changed; onto: its new text had a mark already;
    // drop: marked and removed; typed again as a new row, it does not inherit the mark.
    put_minutes(1, with_tasks({task("keep"), task("move"), task("onto"), task("had"), task("drop"),
                               task("plain")}));
    // The times 1 to 5 tell the marks apart, so the result shows which mark each text ended up
    // with.
    add_mark(1, "keep", 1);
    add_mark(1, "move", 2);
    add_mark(1, "onto", 3);
    add_mark(1, "had", 4);
    add_mark(1, "drop", 5);

    // Origin 4 is missing from the rows, which removes "drop". Origin 2 takes over the text "had",
    // and origin 3 keeps it.
    EXPECT_EQ(edit(1, 0,
                   task_rows({{0, "keep", std::nullopt, std::nullopt},
                              {1, "moved", std::nullopt, std::nullopt},
                              {2, "had", std::nullopt, std::nullopt},
                              {3, "had", std::nullopt, std::nullopt},
                              {5, "plain", std::nullopt, std::nullopt},
                              {std::nullopt, "drop", std::nullopt, std::nullopt}})),
              MinutesWriteOutcome::Saved);
    // "onto" brought the time 3 to the text "had", but the mark already there wins with 4. One
    // mark serves both items of that text. The new "drop" row has no origin and so gets none.
    EXPECT_EQ(marks(1), "had@4 keep@1 moved@2");

    auto read = read_minutes(store_, 1);
    ASSERT_TRUE(read && *read);
    EXPECT_EQ((*read)->content, with_tasks({task("keep"), task("moved"), task("had"), task("had"),
                                            task("plain"), task("drop")}));
    // The texts come back as a set, so the two "had" items count once.
    auto texts = read_done_tasks(store_, 1);
    ASSERT_TRUE(texts);
    EXPECT_EQ(*texts, (std::set<std::string>{"had", "keep", "moved"}));
}

TEST_F(MinutesRowTest, ChangedTextKeepsTheFirstMarkTimeAcrossEdits) {
    add_meeting(1, "completed");
    put_minutes(1, with_tasks({task("a")}));
    ASSERT_TRUE(done(1, "a", true, 10));
    // The mark set at 10 passes from "a" to the new text here and on to "c" in the next edit,
    // keeping its time both times.
    ASSERT_EQ(edit(1, std::nullopt, task_rows({{0, " b ", std::nullopt, std::nullopt}})),
              MinutesWriteOutcome::Saved);
    ASSERT_EQ(edit(1, std::nullopt, task_rows({{0, "c", std::nullopt, std::nullopt}})),
              MinutesWriteOutcome::Saved);
    EXPECT_EQ(marks(1), "c@10");
    // A row emptied by the edit is dropped with its mark.
    ASSERT_EQ(edit(1, std::nullopt, task_rows({{0, "　", std::nullopt, std::nullopt}})),
              MinutesWriteOutcome::Saved);
    EXPECT_EQ(marks(1), "");
}

// No trimming or width folding helps a mark across a rebuild: a trailing space added to one text,
// or the full-width letter becoming a plain one, makes it a different text and drops the mark.
TEST_F(MinutesRowTest, RebuildKeepsOnlyMarksOfExactTexts) {
    add_meeting(1, "completed");
    put_minutes(1, with_tasks({task("送る"), task("確認"), task("Ａ"), task("old")}));
    add_mark(1, "送る", 11);
    add_mark(1, "確認", 12);
    add_mark(1, "Ａ", 13);
    add_mark(1, "old", 14);
    // Unlike an edit, a rebuild carries no origins, so equal text is the only link between old and
    // new items.
    put_minutes(1, with_tasks({task("送る"), task("確認 "), task("A"), task("new")}));
    EXPECT_EQ(marks(1), "送る@11");
}

TEST_F(MinutesRowTest, TaskChangeEditsOrDeletesOneItem) {
    add_meeting(1, "completed");
    const auto owner = TaskOwner::of_speaker(Speaker::own());
    // The two "x" items differ only in their owner, so the first target below must name the owner
    // to match.
    put_minutes(1, with_tasks({task("x", owner), task("x"), task("y", std::nullopt, "明日")}));
    add_mark(1, "x", 7);
    add_mark(1, "y", 8);

    // Deleting one of two items with a marked text keeps the mark for the other.
    auto r = write_task_change(store_, 1, 0, {"x", 0, owner, std::nullopt}, std::nullopt);
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_EQ(*r, MinutesWriteOutcome::Saved);
    EXPECT_EQ(marks(1), "x@7 y@8");
    EXPECT_EQ(revision(1), "1,1");

    // A target that does not match (wrong due) changes nothing.
    r = write_task_change(store_, 1, 1, {"y", 0, std::nullopt, "今日"}, std::nullopt);
    ASSERT_TRUE(r);
    EXPECT_EQ(*r, MinutesWriteOutcome::NotApplied);
    // The number in a target is not a position in the list. One "x" is left, so number 1 finds
    // nothing, while "y" is found below as number 0 although it stands second.
    r = write_task_change(store_, 1, 1, {"x", 1, std::nullopt, std::nullopt}, std::nullopt);
    ASSERT_TRUE(r);
    EXPECT_EQ(*r, MinutesWriteOutcome::NotApplied);
    EXPECT_EQ(revision(1), "1,1");

    // A changed text carries its mark; the last item of a text deleted loses its mark.
    r = write_task_change(store_, 1, 1, {"y", 0, std::nullopt, "明日"},
                          minutes::TaskChange{"z", owner, "明日"});
    ASSERT_TRUE(r);
    EXPECT_EQ(*r, MinutesWriteOutcome::Saved);
    // No expected revision is given here, so this deletion goes through although the change of "y"
    // has just moved the revision to 2.
    r = write_task_change(store_, 1, std::nullopt, {"x", 0, std::nullopt, std::nullopt},
                          std::nullopt);
    ASSERT_TRUE(r);
    EXPECT_EQ(*r, MinutesWriteOutcome::Saved);
    EXPECT_EQ(marks(1), "z@8");
    EXPECT_EQ(revision(1), "3,1");
    auto read = read_minutes(store_, 1);
    ASSERT_TRUE(read && *read);
    EXPECT_EQ((*read)->content, with_tasks({task("z", owner, "明日")}));

    // Stale revision and no minutes row come before the target is looked at.
    r = write_task_change(store_, 1, 0, {"z", 0, owner, "明日"}, std::nullopt);
    ASSERT_TRUE(r);
    EXPECT_EQ(*r, MinutesWriteOutcome::Stale);
    add_meeting(2, "completed");
    r = write_task_change(store_, 2, std::nullopt, {"z", 0, owner, "明日"}, std::nullopt);
    ASSERT_TRUE(r);
    EXPECT_EQ(*r, MinutesWriteOutcome::NoMinutes);
}

// The meeting stays in processing throughout, which would refuse an edit, yet a mark can be set as
// soon as an item of that text exists.
TEST_F(MinutesRowTest, DoneMarkNeedsAnItemOfThatTextAndIgnoresStatus) {
    add_meeting(1, "processing");
    EXPECT_FALSE(done(1, "A", true, 1));  // no minutes row
    put_minutes(1, with_tasks({task("A")}));
    // Neither another case nor a trailing space counts as the same text, and a refused mark leaves
    // the revision alone.
    EXPECT_FALSE(done(1, "a", true, 1));
    EXPECT_FALSE(done(1, "A ", true, 1));
    EXPECT_EQ(count("done"), 0);
    EXPECT_EQ(revision(1), "0,0");

    EXPECT_TRUE(done(1, "A", true, 3));
    EXPECT_EQ(marks(1), "A@3");
    EXPECT_EQ(revision(1), "1,0");
}

TEST_F(MinutesRowTest, FailedEditLeavesNothingBehind) {
    add_meeting(1, "completed");
    put_minutes(1, with_tasks({task("a"), task("b")}));
    add_mark(1, "a", 1);
    add_mark(1, "b", 2);
    const std::string before = body(1);
    // The trigger is made after the marks are in place, since it would refuse their inserts as
    // well.
    sql("CREATE TRIGGER refuse BEFORE INSERT ON done BEGIN SELECT RAISE(ABORT, 'disk trouble'); "
        "END;");

    // The mark moved to the new text is the last statement.
    auto r = write_minutes_edit(store_, 1, 0, task_rows({{0, "a2", std::nullopt, std::nullopt}}));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "会議の保存先を扱えません: disk trouble");
    EXPECT_EQ(body(1), before);
    EXPECT_EQ(revision(1), "0,0");
    EXPECT_EQ(marks(1), "a@1 b@2");
}

// The failing step is the write of the tidied text to the lines. Minutes, marks and lines share
// one transaction, so the old body stays, and the mark on "a" stays although the new content has
// no such item.
TEST_F(MinutesRowTest, FailedRewriteKeepsTheOldMinutesAndMarks) {
    add_meeting(1, "completed");
    add_line(1, 0, "own", "L0");
    put_minutes(1, with_tasks({task("a")}));
    add_mark(1, "a", 1);
    const std::string before = body(1);
    sql("CREATE TRIGGER refuse BEFORE UPDATE ON transcript_lines BEGIN SELECT RAISE(ABORT, "
        "'disk trouble'); END;");

    BuiltMinutes built;
    built.content = with_tasks({task("b")});
    built.tidied = {"T0"};
    built.title = "新しい題";
    auto r = save_rebuilt_minutes(store_, 1, built);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "会議の保存先を扱えません: disk trouble");
    EXPECT_EQ(body(1), before);
    EXPECT_EQ(revision(1), "0,0");
    EXPECT_EQ(marks(1), "a@1");
}

TEST_F(MinutesRowTest, RebuildWritesMinutesTitleAndTidiedLines) {
    const std::int64_t start = 1'700'000'000;
    const std::int32_t offset = 9 * 3600;
    // The title is the automatic one for this start and offset, the same offset the rebuild brings
    // along. That is what lets the proposed title replace it.
    add_meeting(1, "completed", meeting::default_meeting_title(start, offset), start);
    add_line(1, 0, "own", "L0");
    add_line(1, 1, "remote", "L1");
    put_minutes(1, with_tasks({task("a")}));
    add_mark(1, "a", 1);
    // hand_edited is set here so that the later "1,0" shows the rebuild clearing it.
    sql("UPDATE minutes SET hand_edited = 1");

    BuiltMinutes built;
    built.content = with_tasks({task("a"), task("b")});
    built.tidied = {"T0", "T1"};
    built.title = "予算会議";
    built.created_at = 500;
    built.utc_offset = offset;
    built.format = minutes::MinutesFormat::concise;
    auto r = save_rebuilt_minutes(store_, 1, built);
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_TRUE(*r);
    EXPECT_EQ(body(1), minutes::serialize_minutes_content(built.content));
    EXPECT_EQ(revision(1), "1,0");
    EXPECT_EQ(value("SELECT format || ',' || created_at FROM minutes"), "concise,500");
    EXPECT_EQ(value("SELECT title FROM meetings"), "予算会議");
    EXPECT_EQ(value("SELECT group_concat(minutes_tidied, ',') FROM (SELECT * FROM "
                    "transcript_lines ORDER BY position)"),
              "T0,T1");
    EXPECT_EQ(marks(1), "a@1");
}

TEST_F(MinutesRowTest, RebuildOfAMeetingNotCompletedWritesNothing) {
    add_meeting(1, "processing", "m");
    add_line(1, 0, "own", "L0");
    BuiltMinutes built;
    built.content = with_tasks({task("a")});
    built.tidied = {"T0"};
    built.title = "題";
    // Meeting 1 is still processing and meeting 2 does not exist. Both give a successful result
    // holding false, and neither the title nor the tidied text is written.
    for (std::int64_t id : {1, 2}) {
        auto r = save_rebuilt_minutes(store_, id, built);
        ASSERT_TRUE(r) << r.error().message();
        EXPECT_FALSE(*r);
    }
    EXPECT_EQ(count("minutes"), 0);
    EXPECT_EQ(value("SELECT title FROM meetings"), "m");
    EXPECT_EQ(value("SELECT minutes_tidied FROM transcript_lines"), "NULL");
}

// A title counts as automatic only if it equals the default title computed from the meeting's
// start and the offset passed with the rebuild.
TEST_F(MinutesRowTest, ProposedTitleReplacesOnlyTheAutomaticTitle) {
    const std::int64_t start = 1'700'000'000;
    const std::int32_t tokyo = 9 * 3600;
    add_meeting(1, "completed", meeting::default_meeting_title(start, tokyo), start);
    add_meeting(2, "completed", "顧客との打ち合わせ", start);
    // This default title was made with offset 0. The start falls at 22:13:20 in UTC but at
    // 07:13:20 the next day nine hours east, so the title does not match the Tokyo default and is
    // kept as if typed by hand.
    add_meeting(3, "completed", meeting::default_meeting_title(start, 0), start);
    add_meeting(4, "completed", meeting::default_meeting_title(start, tokyo), start);

    BuiltMinutes built;
    built.title = "提案の題";
    built.utc_offset = tokyo;
    // Meeting 9 does not exist. Adopting a title for it succeeds without doing anything, as the
    // count of 4 at the end confirms.
    for (std::int64_t id : {1, 2, 3, 9}) {
        auto r =
            store_.transaction([&](Transaction& tx) { return adopt_minutes_title(tx, id, built); });
        ASSERT_TRUE(r) << r.error().message();
    }
    // Without a proposed title, meeting 4 keeps its automatic one.
    built.title.reset();
    auto r = store_.transaction([&](Transaction& tx) { return adopt_minutes_title(tx, 4, built); });
    ASSERT_TRUE(r);

    EXPECT_EQ(value("SELECT group_concat(title, '|') FROM (SELECT * FROM meetings ORDER BY id)"),
              "提案の題|顧客との打ち合わせ|" + meeting::default_meeting_title(start, 0) + "|" +
                  meeting::default_meeting_title(start, tokyo));
    EXPECT_EQ(count("meetings"), 4);
}

TEST_F(MinutesRowTest, UnreadableBodyFailsEveryReaderWithTheReadersMessage) {
    add_meeting(1, "completed");
    put_minutes(1, with_tasks({task("a")}));
    // The body is valid JSON, but the content reader refuses it. The test asks that reader for its
    // message instead of spelling it out, so a change of wording there does not break this test.
    sql("UPDATE minutes SET body = '{\"agenda\":[]}'");
    auto reader = minutes::deserialize_minutes_content("{\"agenda\":[]}");
    ASSERT_FALSE(reader);
    const std::string cause = reader.error().message;

    auto read = read_minutes(store_, 1);
    ASSERT_FALSE(read);
    // The index is the zero-based place of body in the query that failed: second in the query of
    // read_minutes, first in the query that the three writers below report.
    EXPECT_EQ(read.error().message(),
              "会議の保存先を扱えません: Conversion error from type Text at index: 1, " + cause);

    auto marked = write_task_done(store_, 1, "a", true, 1);
    ASSERT_FALSE(marked);
    EXPECT_EQ(marked.error().message(),
              "会議の保存先を扱えません: Conversion error from type Text at index: 0, " + cause);
    auto edited = write_minutes_edit(store_, 1, std::nullopt, task_rows({}));
    ASSERT_FALSE(edited);
    EXPECT_EQ(edited.error(), marked.error());
    auto changed = write_task_change(store_, 1, std::nullopt, {"a", 0, std::nullopt, std::nullopt},
                                     std::nullopt);
    ASSERT_FALSE(changed);
    EXPECT_EQ(changed.error(), marked.error());

    // None of the failed writers may repair, replace or mark anything in minutes they cannot read.
    EXPECT_EQ(body(1), "{\"agenda\":[]}");
    EXPECT_EQ(revision(1), "0,0");
    EXPECT_EQ(count("done"), 0);
}

TEST_F(MinutesRowTest, AColumnOfAnotherTypeFailsTheReadersNotConverted) {
    add_meeting(1, "completed");
    put_minutes(1, with_tasks({task("a")}));
    // A text that does not look like a number stays text even in an integer column, so the value
    // reaches the reader with the wrong type. The read fails instead of taking it for false or
    // true.
    sql("UPDATE minutes SET hand_edited = 'yes'");
    auto read = read_minutes(store_, 1);
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error().message(),
              "会議の保存先を扱えません: Invalid column type Text at index: 3, name: hand_edited");

    // The cast keeps the bytes of the body and changes only its storage class. That alone is
    // enough for the read to be refused.
    sql("UPDATE minutes SET hand_edited = 0, body = CAST(body AS BLOB)");
    const std::string blob_body =
        "会議の保存先を扱えません: Invalid column type Blob at index: 1, name: body";
    read = read_minutes(store_, 1);
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error().message(), blob_body);
    auto marked = write_task_done(store_, 1, "a", true, 1);
    ASSERT_FALSE(marked);
    EXPECT_EQ(marked.error().message(),
              "会議の保存先を扱えません: Invalid column type Blob at index: 0, name: body");
    // The edit reports the very error of the done mark, index 0 included.
    auto edited = write_minutes_edit(store_, 1, std::nullopt, task_rows({}));
    ASSERT_FALSE(edited);
    EXPECT_EQ(edited.error(), marked.error());
    EXPECT_EQ(count("done"), 0);
}

// The byte 0xFF can never occur in UTF-8. The JSON library refuses it while the body is being
// serialized, so the write ends before new minutes are stored.
TEST_F(MinutesRowTest, InvalidUtf8FailsTheWriteAndTheReadInsteadOfBeingReplaced) {
    add_meeting(1, "completed");
    put_minutes(1, with_tasks({task("a")}));
    const std::string before = body(1);
    const std::string cause =
        "ToSql conversion failure: [json.exception.type_error.316] invalid "
        "UTF-8 byte at index 1: 0xFF";

    BuiltMinutes built;
    built.content = with_tasks({task("b\xff")});
    auto rebuilt = save_rebuilt_minutes(store_, 1, built);
    ASSERT_FALSE(rebuilt);
    EXPECT_EQ(rebuilt.error().message(), "会議の保存先を扱えません: " + cause);
    // The bad byte follows one plain letter here as in the rebuild above, so both messages name
    // index 1 and share one expected text.
    auto edited = write_minutes_edit(store_, 1, std::nullopt,
                                     task_rows({{0, "a\xff", std::nullopt, std::nullopt}}));
    ASSERT_FALSE(edited);
    EXPECT_EQ(edited.error().message(), "会議の保存先を扱えません: " + cause);
    EXPECT_EQ(body(1), before);
    EXPECT_EQ(revision(1), "0,0");

    // A stored body with such a byte is a conversion failure of the column, not a replaced text.
    sql("UPDATE minutes SET body = CAST(X'7B226167656E6461223A5B2261FF225D7D' AS TEXT)");
    auto read = read_minutes(store_, 1);
    ASSERT_FALSE(read);
    // Only the beginning is compared, because the rest is the wording of the JSON reader.
    EXPECT_TRUE(read.error().message().starts_with(
        "会議の保存先を扱えません: Conversion error from type Text at index: 1, "))
        << read.error().message();
}

}  // namespace
}  // namespace sorvenda::store
