/*
 * Tests naming the speakers of a meeting, merging one speaker into another and undoing that merge.
 * A merge rewrites the transcript lines and the task owners in the minutes, and leaves a row in
 * speaker_merges with what the undo needs to put them back. The undo takes the newest row,
 * restores what still matches it and removes the row. The tests set up rows with the fixture, call
 * the store functions through small helpers and compare the tables afterwards, often as one
 * snapshot text.
 */
#include "store/speaker_names.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "base/strict_json.h"
#include "minutes_rows_fixture.h"

namespace sorvenda::store {
namespace {

using minutes::TaskOwner;
using testing::task;
using testing::with_tasks;
using transcript::Speaker;

class SpeakerNamesTest : public testing::MinutesRowsTest {
  protected:
    // A completed meeting with the lines own, group:1, group:0, group:1, remote.
    void add_grouped_meeting(std::int64_t id) {
        add_meeting(id, "completed");
        add_line(id, 0, "own", "おはよう");
        add_line(id, 1, "group:1", "はい");
        add_line(id, 2, "group:0", "どうも");
        add_line(id, 3, "group:1", "では");
        add_line(id, 4, "remote", "また");
    }
    // Sets a name, or clears it when `text` is nullopt. Success has two layers: no store error,
    // and true for a completed meeting. The assertions leave only this helper, so a test goes on
    // after a failure here.
    void name(std::int64_t id, Speaker speaker, std::optional<std::string> text) {
        auto r = write_speaker_name(store_, id, speaker, text);
        ASSERT_TRUE(r) << r.error().message();
        ASSERT_TRUE(*r);
    }
    // `from` is the speaker that disappears and `into` the one that receives its lines. A store
    // error fails the test and comes back as NotCompleted, so it can't pass for a merge; tests
    // that expect an error call merge_speaker_rows themselves.
    MergeOutcome merge(std::int64_t id, Speaker from, Speaker into) {
        auto r = merge_speaker_rows(store_, id, from, into);
        EXPECT_TRUE(r) << r.error().message();
        return r.value_or(MergeOutcome::NotCompleted);
    }
    UnmergeOutcome undo(std::int64_t id) {
        auto r = unmerge_speaker_rows(store_, id);
        EXPECT_TRUE(r) << r.error().message();
        return r.value_or(UnmergeOutcome::NotCompleted);
    }
    transcript::SpeakerNames names(std::int64_t id) {
        auto r = read_speaker_names(store_, id);
        EXPECT_TRUE(r) << r.error().message();
        return r.value_or(transcript::SpeakerNames{});
    }
    // Everything a merge may touch, as one text.
    std::string snapshot(std::int64_t id) {
        // The names are sorted so that equal tables give equal texts, and IFNULL covers a database
        // without names, where group_concat gives NULL and would turn the whole SQL text into
        // NULL. Of speaker_merges only the row count is included, so the contents of a record need
        // checks of their own.
        return speakers(id) + "|" +
               value(
                   "SELECT IFNULL(group_concat(speaker || '=' || name, ' '), '') FROM (SELECT "
                   "* FROM speaker_names ORDER BY speaker)") +
               "|" + body(id) + "|" + revision(id) + "|" + std::to_string(count("speaker_merges"));
    }
};

TEST_F(SpeakerNamesTest, NamesAreStoredReplacedAndCleared) {
    add_grouped_meeting(1);
    name(1, Speaker::group(1), "田中");
    name(1, Speaker::group(1), "田中さん");
    name(1, Speaker::own(), "私");
    name(1, Speaker::participant(), "講師");  // no line needed
    // 300 doesn't fit in one byte, so this also checks that group numbers are kept wider than
    // that.
    name(1, Speaker::group(300), "鈴木");
    name(1, Speaker::own(), std::nullopt);

    transcript::SpeakerNames expected;
    expected.participant = "講師";
    expected.groups = {{1, "田中さん"}, {300, "鈴木"}};
    EXPECT_EQ(names(1), expected);
    // Four speakers were named and one was cleared. The second name for group 1 replaced the
    // first, and clearing removed the row of `own` instead of leaving an empty name.
    EXPECT_EQ(count("speaker_names"), 3);
    EXPECT_EQ(value("SELECT group_concat(speaker, ' ') FROM (SELECT * FROM speaker_names ORDER BY "
                    "speaker)"),
              "group:1 group:300 participant");

    // The single-name read works inside an open transaction and takes the stored key as text, not
    // a Speaker.
    auto in_tx =
        store_.transaction([&](Transaction& tx) { return read_speaker_name(tx, 1, "group:300"); });
    ASSERT_TRUE(in_tx);
    EXPECT_EQ(*in_tx, "鈴木");
}

TEST_F(SpeakerNamesTest, NamingNeedsACompletedMeeting) {
    add_meeting(1, "processing");
    // Meeting 1 isn't completed and meeting 2 doesn't exist. Both are answered with false, not
    // with an error.
    for (std::int64_t id : {1, 2}) {
        auto r = write_speaker_name(store_, id, Speaker::own(), "私");
        ASSERT_TRUE(r) << r.error().message();
        EXPECT_FALSE(*r);
    }
    EXPECT_EQ(count("speaker_names"), 0);
}

TEST_F(SpeakerNamesTest, UnacceptedKeysReadAsTheRemoteSpeaker) {
    add_meeting(1, "completed");
    add_line(1, 0, "someone", "a");
    add_line(1, 1, "remote", "b");
    add_line(1, 2, "group:01", "c");
    add_line(1, 3, "group:1", "d");
    add_line(1, 4, "own", "e");
    // Written by SQL because write_speaker_name takes a Speaker and so can't be handed such keys.
    // 'someone' is read as the remote speaker, while 'group:+2' is still read as group 2.
    sql("INSERT INTO speaker_names VALUES (1, 'someone', '誰か'), (1, 'group:+2', '佐藤')");

    transcript::SpeakerNames expected;
    expected.remote = "誰か";
    expected.groups = {{2, "佐藤"}};
    EXPECT_EQ(names(1), expected);

    auto speakers = read_speakers(store_, 1);
    ASSERT_TRUE(speakers) << speakers.error().message();
    // Five lines give three speakers: 'someone' falls together with 'remote', and 'group:01' adds
    // no speaker of its own. The order is own, remote, groups, not that of the lines, where own
    // comes last.
    EXPECT_EQ(*speakers,
              (std::vector<Speaker>{Speaker::own(), Speaker::remote(), Speaker::group(1)}));
    // A meeting that doesn't exist has an empty list of speakers; it is no error.
    auto none = read_speakers(store_, 2);
    ASSERT_TRUE(none);
    EXPECT_TRUE(none->empty());
}

TEST_F(SpeakerNamesTest, MergeMovesLinesNameAndOwnersAndUndoTakesItBack) {
    add_grouped_meeting(1);
    name(1, Speaker::group(1), "田中");
    name(1, Speaker::group(0), "佐藤");
    const auto g0 = TaskOwner::of_speaker(Speaker::group(0));
    const auto g1 = TaskOwner::of_speaker(Speaker::group(1));
    // One owner is the speaker to be merged, one is free text and one is another speaker. Only the
    // first may change, even though the free text looks like a speaker's label.
    const auto before =
        with_tasks({task("資料", g1, "金曜"), task("連絡", TaskOwner::of_text("話し手 B")),
                    task("確認", TaskOwner::of_speaker(Speaker::own()))});
    put_minutes(1, before);
    const std::string snapshot_before = snapshot(1);

    EXPECT_EQ(merge(1, Speaker::group(1), Speaker::group(0)), MergeOutcome::Merged);
    EXPECT_EQ(speakers(1), "0:own 1:group:0 2:group:0 3:group:0 4:remote");
    transcript::SpeakerNames merged_names;
    // Both groups had a name. The receiving speaker keeps its own, and 田中 survives only in the
    // merge record.
    merged_names.groups = {{0, "佐藤"}};
    EXPECT_EQ(names(1), merged_names);
    const auto after =
        with_tasks({task("資料", g0, "金曜"), task("連絡", TaskOwner::of_text("話し手 B")),
                    task("確認", TaskOwner::of_speaker(Speaker::own()))});
    EXPECT_EQ(body(1), minutes::serialize_minutes_content(after));
    // The merge raises the first number from 0 to 1. The second stays 0; it becomes 1 when the
    // minutes are edited with write_minutes_edit, as a later test shows.
    EXPECT_EQ(revision(1), "1,0");
    EXPECT_EQ(value("SELECT from_speaker || '>' || into_speaker || ' ' || line_positions || ' ' || "
                    "IFNULL(from_name, 'NULL') FROM speaker_merges"),
              "group:1>group:0 [1,3] 田中");
    EXPECT_EQ(value("SELECT minutes_before FROM speaker_merges"),
              minutes::serialize_minutes_content(before));
    EXPECT_EQ(value("SELECT minutes_after FROM speaker_merges"), body(1));

    auto last = read_last_merge(store_, 1);
    // The outer layer is the store's result, the inner one is empty when there is no merge to
    // undo.
    ASSERT_TRUE(last && *last);
    EXPECT_EQ(**last, (LastMerge{Speaker::group(1), Speaker::group(0)}));
    EXPECT_EQ(base::dump_json_compact(serialize_last_merge(**last)),
              R"({"from":"group:1","into":"group:0"})");

    EXPECT_EQ(undo(1), UnmergeOutcome::Undone);
    // Everything as before, but the minutes revision went up twice.
    sql("UPDATE minutes SET revision = revision - 2");
    EXPECT_EQ(snapshot(1), snapshot_before);
    auto none = read_last_merge(store_, 1);
    ASSERT_TRUE(none);
    // The undo used up the record, which is why a second undo finds nothing.
    EXPECT_FALSE(*none);
    EXPECT_EQ(undo(1), UnmergeOutcome::NothingToUndo);
}

TEST_F(SpeakerNamesTest, NothingToMergeLeavesTheStoreUntouched) {
    add_grouped_meeting(1);
    put_minutes(1, with_tasks({task("a")}));
    const std::string before = snapshot(1);
    // Three ways to have nothing to merge: a speaker into itself, a speaker without lines (group
    // 5), and a receiving speaker that has no line in this meeting. The equal snapshot shows that
    // none of them raised the minutes revision or left a record.
    EXPECT_EQ(merge(1, Speaker::group(1), Speaker::group(1)), MergeOutcome::NothingToMerge);
    EXPECT_EQ(merge(1, Speaker::group(5), Speaker::group(0)), MergeOutcome::NothingToMerge);
    EXPECT_EQ(merge(1, Speaker::group(0), Speaker::participant()), MergeOutcome::NothingToMerge);
    EXPECT_EQ(snapshot(1), before);

    // Both groups have lines here, so the refusal can only come from the meeting's state. Meeting
    // 3 doesn't exist and gets the same answer.
    add_meeting(2, "processing");
    add_line(2, 0, "group:0", "a");
    add_line(2, 1, "group:1", "b");
    EXPECT_EQ(merge(2, Speaker::group(1), Speaker::group(0)), MergeOutcome::NotCompleted);
    EXPECT_EQ(merge(3, Speaker::group(1), Speaker::group(0)), MergeOutcome::NotCompleted);
    EXPECT_EQ(undo(2), UnmergeOutcome::NotCompleted);
    EXPECT_EQ(undo(3), UnmergeOutcome::NotCompleted);
    EXPECT_EQ(speakers(2), "0:group:0 1:group:1");
    EXPECT_EQ(count("speaker_merges"), 0);
}

TEST_F(SpeakerNamesTest, MergeWithoutMinutesRecordsNoMinutes) {
    add_grouped_meeting(1);
    EXPECT_EQ(merge(1, Speaker::group(0), Speaker::group(1)), MergeOutcome::Merged);
    // Missing minutes and a missing name are recorded as NULL, and the undo must then not create a
    // minutes row.
    EXPECT_EQ(value("SELECT IFNULL(minutes_before, 'NULL') || ',' || IFNULL(minutes_after, "
                    "'NULL') || ',' || IFNULL(from_name, 'NULL') FROM speaker_merges"),
              "NULL,NULL,NULL");
    EXPECT_EQ(undo(1), UnmergeOutcome::Undone);
    EXPECT_EQ(count("minutes"), 0);
    // Only position 2 was moved, so only that line goes back; positions 1 and 3 had group:1 before
    // the merge.
    EXPECT_EQ(speakers(1), "0:own 1:group:1 2:group:0 3:group:1 4:remote");
}

TEST_F(SpeakerNamesTest, UndoLeavesMinutesChangedSinceTheMerge) {
    add_grouped_meeting(1);
    name(1, Speaker::group(1), "田中");
    put_minutes(1, with_tasks({task("a", TaskOwner::of_speaker(Speaker::group(1)))}));
    ASSERT_EQ(merge(1, Speaker::group(1), Speaker::group(0)), MergeOutcome::Merged);
    // The edit comes between merge and undo, so the minutes are no longer the ones the merge
    // wrote. Putting the old body back would lose the new agenda.
    auto edited = write_minutes_edit(store_, 1, 1, {{"新しい議題"}, {}, {}, {}, {}});
    ASSERT_TRUE(edited && *edited == MinutesWriteOutcome::Saved);
    const std::string edited_body = body(1);
    // Named after the merge; the undo clears it since the merged group had no name before.
    name(1, Speaker::group(0), "佐藤");

    EXPECT_EQ(undo(1), UnmergeOutcome::Undone);
    EXPECT_EQ(speakers(1), "0:own 1:group:1 2:group:0 3:group:1 4:remote");
    transcript::SpeakerNames restored;
    // 田中 comes back from the merge record, and the name given to the receiving group after the
    // merge stays.
    restored.groups = {{0, "佐藤"}, {1, "田中"}};
    EXPECT_EQ(names(1), restored);
    EXPECT_EQ(body(1), edited_body);
    // One step for the merge and one for the edit: the undo left the minutes alone and didn't
    // raise the revision.
    EXPECT_EQ(revision(1), "2,1");
}

TEST_F(SpeakerNamesTest, UndoRestoresOnlyLinesThatStillHaveTheReceivingSpeaker) {
    add_grouped_meeting(1);
    name(1, Speaker::group(0), "佐藤");
    ASSERT_EQ(merge(1, Speaker::group(0), Speaker::group(1)), MergeOutcome::Merged);
    // The line the merge moved now has another speaker, and a name was given to the merged group.
    sql("UPDATE transcript_lines SET speaker = 'own' WHERE position = 2");
    name(1, Speaker::group(0), "別人");
    EXPECT_EQ(undo(1), UnmergeOutcome::Undone);
    // Position 2 was the only line moved, from group:0 to group:1. It no longer has group:1, so
    // the undo leaves it at own and the later change wins.
    EXPECT_EQ(speakers(1), "0:own 1:group:1 2:own 3:group:1 4:remote");
    // For the name it is the other way round: the recorded 佐藤 replaces the later 別人.
    EXPECT_EQ(names(1).groups, (std::map<std::uint16_t, std::string>{{0, "佐藤"}}));
}

TEST_F(SpeakerNamesTest, StackedMergesUndoNewestFirst) {
    add_grouped_meeting(1);
    add_line(1, 5, "group:2", "最後");
    ASSERT_EQ(merge(1, Speaker::group(1), Speaker::group(0)), MergeOutcome::Merged);
    // The second merge moves positions 1, 2 and 3, among them the two lines that the first merge
    // brought to group:0.
    ASSERT_EQ(merge(1, Speaker::group(0), Speaker::group(2)), MergeOutcome::Merged);
    EXPECT_EQ(speakers(1), "0:own 1:group:2 2:group:2 3:group:2 4:remote 5:group:2");
    auto last = read_last_merge(store_, 1);
    ASSERT_TRUE(last && *last);
    EXPECT_EQ(**last, (LastMerge{Speaker::group(0), Speaker::group(2)}));

    EXPECT_EQ(undo(1), UnmergeOutcome::Undone);
    // The newest record returns 1, 2 and 3 to group:0, and the next undo returns 1 and 3 to
    // group:1. The order matters: an undo restores only lines that still have the receiving
    // speaker, and the first record expects group:0.
    EXPECT_EQ(speakers(1), "0:own 1:group:0 2:group:0 3:group:0 4:remote 5:group:2");
    EXPECT_EQ(undo(1), UnmergeOutcome::Undone);
    EXPECT_EQ(speakers(1), "0:own 1:group:1 2:group:0 3:group:1 4:remote 5:group:2");
    EXPECT_EQ(undo(1), UnmergeOutcome::NothingToUndo);
}

TEST_F(SpeakerNamesTest, FailedMergeAndUndoLeaveNothingBehind) {
    add_grouped_meeting(1);
    name(1, Speaker::group(1), "田中");
    put_minutes(1, with_tasks({task("a", TaskOwner::of_speaker(Speaker::group(1)))}));
    const std::string before = snapshot(1);
    // The trigger makes writing the merge record fail. The equal snapshot shows that lines, names
    // and minutes are changed together with the record or not at all.
    sql("CREATE TRIGGER refuse BEFORE INSERT ON speaker_merges BEGIN SELECT RAISE(ABORT, "
        "'disk trouble'); END;");
    auto merged = merge_speaker_rows(store_, 1, Speaker::group(1), Speaker::group(0));
    ASSERT_FALSE(merged);
    EXPECT_EQ(merged.error().message(), "会議の保存先を扱えません: disk trouble");
    EXPECT_EQ(snapshot(1), before);

    // Has to go before the next merge, which would be refused as well, and it frees the name for
    // the second trigger.
    sql("DROP TRIGGER refuse");
    ASSERT_EQ(merge(1, Speaker::group(1), Speaker::group(0)), MergeOutcome::Merged);
    const std::string after = snapshot(1);
    // Now removing the record fails, so the undo must leave the merged state whole, including the
    // record, and can be tried again.
    sql("CREATE TRIGGER refuse BEFORE DELETE ON speaker_merges BEGIN SELECT RAISE(ABORT, "
        "'disk trouble'); END;");
    auto undone = unmerge_speaker_rows(store_, 1);
    ASSERT_FALSE(undone);
    EXPECT_EQ(undone.error().message(), "会議の保存先を扱えません: disk trouble");
    EXPECT_EQ(snapshot(1), after);
}

TEST_F(SpeakerNamesTest, UnreadableRecordsFailWithConversionErrors) {
    add_grouped_meeting(1);
    put_minutes(1, with_tasks({}));
    sql("UPDATE minutes SET body = 'nope'");
    const std::string before = snapshot(1);
    auto merged = merge_speaker_rows(store_, 1, Speaker::group(1), Speaker::group(0));
    ASSERT_FALSE(merged);
    // The expected text is taken from the reader itself, so the test doesn't depend on its
    // wording, only on the merge passing it on.
    auto reader = minutes::deserialize_minutes_content("nope");
    ASSERT_FALSE(reader);
    EXPECT_EQ(merged.error().message(),
              "会議の保存先を扱えません: Conversion error from type Text at index: 0, " +
                  reader.error().message);
    EXPECT_EQ(snapshot(1), before);

    // Inserted by hand, as the merge above failed and left no record. The second position is the
    // string "3" instead of a number.
    sql("INSERT INTO speaker_merges (meeting_id, from_speaker, into_speaker, line_positions)"
        " VALUES (1, 'group:1', 'group:0', '[1,\"3\"]')");
    auto undone = unmerge_speaker_rows(store_, 1);
    ASSERT_FALSE(undone);
    EXPECT_EQ(
        undone.error().message(),
        "会議の保存先を扱えません: Conversion error from type Text at index: 3, a line position is not an integer");
    // The record that couldn't be read is still there after the failed undo.
    EXPECT_EQ(count("speaker_merges"), 1);
}

}  // namespace
}  // namespace sorvenda::store
