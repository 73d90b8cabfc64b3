/*
 * Tests complete_processing, which turns a processing meeting into a completed one: it replaces
 * the transcript lines, optionally writes the built minutes, and clears the stage caches, the
 * merges and the recorded failure. Each test seeds a meeting as a retried run would find it,
 * completes it through the fixture's helper and compares the rows as text. A true result means
 * completed, false means the meeting was not processing or does not exist, and an error means the
 * store failed. In the last two cases the stored rows must stay as they were.
 */
#include "store/complete_meeting.h"

#include <gtest/gtest.h>

#include "meeting_core/meeting/meeting_title.h"
#include "minutes_rows_fixture.h"

namespace sorvenda::store {
namespace {

using testing::task;
using testing::with_tasks;
using transcript::Speaker;

// Seeds meetings and renders their rows as single strings, so a test can compare a whole state
// with one EXPECT_EQ. The rest of the table helpers, such as body, revision and marks, come from
// the base fixture.
class CompleteMeetingTest : public testing::MinutesRowsTest {
  protected:
    // A processing meeting as a retried run finds it: an earlier failure, both stage caches, old
    // lines, a merge record, a name and a bookmark.
    void add_processing_meeting(std::int64_t id, const std::string& title = "m",
                                std::int64_t started_at = 0) {
        // The meeting has to exist first, since the UPDATE below would otherwise match no row and
        // leave the failure and cache flags unset.
        add_meeting(id, "processing", title, started_at);
        const auto m = std::to_string(id);
        sql("UPDATE meetings SET transcribed = 1, voice_grouped = 1, voice_people = 3, failed_stage = 'speaker_attribution', failure_reason = '失敗', queued_seq = 4 WHERE id = " +
            m + "; INSERT INTO stage_segments VALUES (" + m +
            ", 'own', 0, 1, 2, 'seg');"
            "INSERT INTO stage_voice_spans VALUES (" +
            m +
            ", 0, 1, 2, 7); INSERT INTO speaker_merges (meeting_id, from_speaker, "
            "into_speaker, line_positions) VALUES (" +
            m + ", 'group:1', 'group:0', '[0]'); INSERT INTO speaker_names VALUES (" + m +
            ", 'own', '私'); INSERT INTO bookmarks VALUES (" + m + ", 500);");
        // Positions 0 and 1 are used again by kLines, so an old text that survived the completion
        // would show in the line checks.
        add_line(id, 0, "own", "古い行");
        add_line(id, 1, "remote", "古い行 2");
    }
    // Gives status, completed_at, transcribed, voice_grouped, failed_stage, failure_reason,
    // voice_people and queued_seq, in that order. In SQL, joining NULL to a text gives NULL, so
    // without IFNULL one empty column would blank the whole string.
    std::string meeting_state(std::int64_t id) {
        return value(
            "SELECT status || ',' || IFNULL(completed_at, 'NULL') || ',' || transcribed "
            "|| ',' || voice_grouped || ',' || IFNULL(failed_stage, 'NULL') || ',' || "
            "IFNULL(failure_reason, 'NULL') || ',' || IFNULL(voice_people, 'NULL') || "
            "',' || IFNULL(queued_seq, 'NULL') FROM meetings WHERE id = " +
            std::to_string(id));
    }
    // Every row the completion may touch, as one text.
    std::string snapshot(std::int64_t id) {
        // The three counts at the end cover the whole tables, not just this meeting, and are
        // joined without a separator: one row in each gives "111". group_concat over no lines
        // gives NULL, which the outer IFNULL turns into an empty text.
        const auto m = std::to_string(id);
        return meeting_state(id) + "|" + value("SELECT title FROM meetings WHERE id = " + m) + "|" +
               speakers(id) + "|" +
               value(
                   "SELECT IFNULL(group_concat(text || ':' || IFNULL(minutes_tidied, 'NULL'), "
                   "' '), '') FROM transcript_lines WHERE meeting_id = " +
                   m) +
               "|" + body(id) + "|" + revision(id) + "|" + marks(id) + "|" +
               std::to_string(count("stage_segments")) +
               std::to_string(count("stage_voice_spans")) + std::to_string(count("speaker_merges"));
    }
    std::expected<bool, StoreError> complete(std::int64_t id,
                                             const std::vector<transcript::TranscriptLine>& lines,
                                             const std::optional<BuiltMinutes>& minutes) {
        // The fixed finish time is the 1700003600 that the tests expect in completed_at.
        return complete_processing(store_, id, lines, minutes, 1'700'003'600);
    }
};

// The second line carries an original_text on purpose, because completion does not store it. A
// line's index here becomes its position in the table.
const std::vector<transcript::TranscriptLine> kLines = {
    {0, 1200, Speaker::own(), "おはようございます", std::nullopt},
    {1300, 2500, Speaker::group(12), "よろしく", "編集前"},
    {2600, 4000, Speaker::participant(), "では始めます", std::nullopt},
};

TEST_F(CompleteMeetingTest, WritesTheLinesAndClearsWhatTheRunKept) {
    add_processing_meeting(1);
    put_minutes(1, with_tasks({task("前の議事録")}));
    const std::string minutes_before = body(1);

    auto r = complete(1, kLines, std::nullopt);
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_TRUE(*r);
    // The cache flags are back to 0 and the failure is gone, while voice_people 3 and queued_seq 4
    // outlive the completion.
    EXPECT_EQ(meeting_state(1), "completed,1700003600,0,0,NULL,NULL,3,4");
    EXPECT_EQ(speakers(1), "0:own 1:group:12 2:participant");
    // The inner ORDER BY feeds group_concat the rows by position. The four NULLs of each line are
    // original_text, minutes_tidied, minutes_basis and minutes_ack, so nothing from an earlier
    // edit or tidying is carried over.
    EXPECT_EQ(
        value("SELECT group_concat(start_ms || '-' || end_ms || ' ' || text || ' ' || "
              "IFNULL(original_text, 'NULL') || IFNULL(minutes_tidied, 'NULL') || "
              "IFNULL(minutes_basis, 'NULL') || IFNULL(minutes_ack, 'NULL'), '|') FROM "
              "(SELECT * FROM transcript_lines ORDER BY position)"),
        "0-1200 おはようございます NULLNULLNULLNULL|1300-2500 よろしく NULLNULLNULLNULL|2600-4000 では始めます NULLNULLNULLNULL");
    auto lines = read_transcript_lines(store_, 1);
    ASSERT_TRUE(lines);
    std::vector<transcript::TranscriptLine> stored = kLines;
    // The lines read back equal the ones passed in, except for the original text that was dropped
    // on writing.
    stored[1].original_text.reset();
    EXPECT_EQ(*lines, stored);

    EXPECT_EQ(count("stage_segments"), 0);
    EXPECT_EQ(count("stage_voice_spans"), 0);
    EXPECT_EQ(count("speaker_merges"), 0);
    // Without minutes the old minutes row stays; names and bookmarks are not the run's.
    EXPECT_EQ(body(1), minutes_before);
    // The revision did not move, so the minutes row was not rewritten; a completion with minutes
    // takes the first number to 1, as the next test shows.
    EXPECT_EQ(revision(1), "0,0");
    EXPECT_EQ(count("speaker_names"), 1);
    EXPECT_EQ(count("bookmarks"), 1);
}

TEST_F(CompleteMeetingTest, WritesMinutesTitleAndTidiedTexts) {
    const std::int64_t start = 1'700'000'000;
    const std::int32_t offset = 9 * 3600;
    // The meeting bears the default title for the same start and offset that the built minutes
    // use, which is the case where the built title replaces it.
    add_processing_meeting(1, meeting::default_meeting_title(start, offset), start);
    // Both old tasks get a mark, but only one of them returns in the new minutes.
    put_minutes(1, with_tasks({task("残る"), task("消える")}));
    add_mark(1, "残る", 10);
    add_mark(1, "消える", 11);

    BuiltMinutes built;
    built.content = with_tasks({task("残る"), task("新しい")});
    // One tidied text per line, matched by order: T0 goes to position 0, T2 to position 2.
    built.tidied = {"T0", "T1", "T2"};
    built.title = "予算会議";
    built.created_at = 1'700'003'500;
    built.utc_offset = offset;
    auto r = complete(1, kLines, built);
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_TRUE(*r);
    EXPECT_EQ(value("SELECT group_concat(minutes_tidied, ',') FROM (SELECT * FROM "
                    "transcript_lines ORDER BY position)"),
              "T0,T1,T2");
    EXPECT_EQ(body(1), minutes::serialize_minutes_content(built.content));
    EXPECT_EQ(revision(1), "1,0");
    EXPECT_EQ(value("SELECT created_at FROM minutes"), "1700003500");
    EXPECT_EQ(value("SELECT title FROM meetings"), "予算会議");
    // The mark of the task that stayed keeps its value 10. The mark of the vanished task is gone,
    // and the new task starts without one.
    EXPECT_EQ(marks(1), "残る@10");
}

TEST_F(CompleteMeetingTest, AMeetingThatIsNotProcessingIsLeftAlone) {
    for (const char* status : {"recorded", "failed", "completed", "queued"}) {
        SCOPED_TRACE(status);
        // All rounds share one database and use meeting 1 again, so the rows of the previous
        // status must go first.
        sql("DELETE FROM meetings; DELETE FROM stage_segments; DELETE FROM stage_voice_spans; "
            "DELETE FROM speaker_merges; DELETE FROM transcript_lines; DELETE FROM minutes; "
            "DELETE FROM speaker_names; DELETE FROM bookmarks");
        add_processing_meeting(1);
        // Seeded as processing and then switched, so the status is the only difference from a
        // meeting that would complete. No WHERE is needed, as there is just one meeting.
        sql(std::string("UPDATE meetings SET status = '") + status + "'");
        put_minutes(1, with_tasks({task("a")}));
        const std::string before = snapshot(1);

        BuiltMinutes built;
        built.content = with_tasks({task("b")});
        built.tidied = {"T0"};
        auto r = complete(1, kLines, built);
        ASSERT_TRUE(r) << r.error().message();
        // A wrong status is an ordinary answer, not an error, and the minutes passed in must not
        // be written.
        EXPECT_FALSE(*r);
        EXPECT_EQ(snapshot(1), before);
    }
    // An unknown id gets the same false and creates nothing. The two lines counted below are the
    // old ones of meeting 1.
    auto missing = complete(9, kLines, std::nullopt);
    ASSERT_TRUE(missing);
    EXPECT_FALSE(*missing);
    EXPECT_EQ(count("meetings"), 1);
    EXPECT_EQ(count("transcript_lines"), 2);
}

TEST_F(CompleteMeetingTest, AnEmptyTranscriptCompletes) {
    add_processing_meeting(1);
    // No lines is a valid result: the two old lines are removed and the meeting still completes.
    auto r = complete(1, {}, std::nullopt);
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_TRUE(*r);
    EXPECT_EQ(count("transcript_lines"), 0);
    EXPECT_EQ(meeting_state(1), "completed,1700003600,0,0,NULL,NULL,3,4");
}

// Failing at the last statement, at a line insert or inside the minutes write: nothing stays.
TEST_F(CompleteMeetingTest, AFailureAnywhereLeavesTheMeetingProcessing) {
    // The second trigger refuses only the third line, so the failure can strike with the new list
    // partly written.
    const std::vector<std::string> triggers = {
        "BEFORE UPDATE ON transcript_lines",
        "BEFORE INSERT ON transcript_lines WHEN new.position = 2",
        "BEFORE UPDATE ON minutes",
    };
    add_processing_meeting(1);
    put_minutes(1, with_tasks({task("a")}));
    add_mark(1, "a", 3);
    // Taken once before the loop. Each round must come back to this same state, so every trigger
    // meets the meeting as it was seeded.
    const std::string before = snapshot(1);
    BuiltMinutes built;
    built.content = with_tasks({task("b")});
    built.tidied = {"T0", "T1", "T2"};
    built.title = "題";
    for (const auto& when : triggers) {
        SCOPED_TRACE(when);
        sql("CREATE TRIGGER refuse " + when +
            " BEGIN SELECT RAISE(ABORT, 'database or disk is full'); END;");
        auto r = complete(1, kLines, built);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().message(), "会議の保存先を扱えません: database or disk is full");
        EXPECT_EQ(snapshot(1), before);
        // The next round creates a trigger of the same name, and the final run needs none at all.
        sql("DROP TRIGGER refuse");
    }
    // The same input now succeeds, so the failures left the meeting fit for another try.
    auto r = complete(1, kLines, built);
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_TRUE(*r);
}

}  // namespace
}  // namespace sorvenda::store
