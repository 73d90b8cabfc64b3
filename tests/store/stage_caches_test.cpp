#include "store/stage_caches.h"

#include <gtest/gtest.h>

#include "store_fixture.h"

namespace sorvenda::store {
namespace {

class StageCacheTest : public testing::StoreTest {
  protected:
    void add_meeting(std::int64_t id, const std::string& status) {
        sql("INSERT INTO meetings (id, title, started_at, duration_seconds, status) VALUES (" +
            std::to_string(id) + ", 'm', 0, 60, '" + status + "')");
    }
    // The first column of the first row as text ("NULL" for NULL, "none" without a row).
    std::string value(const std::string& query) {
        auto r = store_.locked([&](Connection& c) {
            return from_db(c.query_one<std::string>(
                query, [](Row& row) { return row.opt_text(0).value_or("NULL"); }));
        });
        return r && *r ? **r : "none";
    }
    std::string flags(std::int64_t id) {
        return value(
            "SELECT transcribed || ',' || voice_grouped || ',' || IFNULL(voice_people, "
            "'NULL') FROM meetings WHERE id = " +
            std::to_string(id));
    }
    // A cached result of both stages, as an earlier run left it.
    void cache_both(std::int64_t id) {
        const auto m = std::to_string(id);
        sql("UPDATE meetings SET transcribed = 1, voice_grouped = 1 WHERE id = " + m +
            "; INSERT INTO stage_segments VALUES (" + m +
            ", 'own', 0, 1, 2, 'old');"
            "INSERT INTO stage_voice_spans VALUES (" +
            m + ", 0, 1, 2, 7);");
    }
};

const std::vector<transcript::StageSegment> kOwn = {{0, 1500, "A"}, {2000, 3000, "B"}};
const std::vector<transcript::StageSegment> kRemote = {
    {100, 900, "C"}, {1000, 1100, "D"}, {5000, 6000, "E"}};

TEST_F(StageCacheTest, TranscriptionRoundTripsByVoiceAndPosition) {
    add_meeting(1, "processing");
    auto saved = save_transcription_stage(store_, 1, kOwn, kRemote);
    ASSERT_TRUE(saved) << saved.error().message();
    EXPECT_TRUE(*saved);
    EXPECT_EQ(value("SELECT group_concat(voice || ':' || position || ':' || text, ' ') FROM "
                    "(SELECT * FROM stage_segments ORDER BY voice, position)"),
              "own:0:A own:1:B remote:0:C remote:1:D remote:2:E");
    EXPECT_EQ(flags(1), "1,0,NULL");

    auto read = read_transcription_stage(store_, 1);
    ASSERT_TRUE(read && *read);
    EXPECT_EQ(**read, (transcript::TranscriptionStage{kOwn, kRemote}));
}

TEST_F(StageCacheTest, NewTranscriptionReplacesItAndDropsVoiceGrouping) {
    add_meeting(1, "processing");
    add_meeting(2, "processing");
    cache_both(1);
    cache_both(2);
    ASSERT_TRUE(save_transcription_stage(store_, 1, {}, {{1, 2, "new"}}).value_or(false));

    auto spans = read_voice_group_stage(store_, 1);
    ASSERT_TRUE(spans);
    EXPECT_FALSE(*spans);
    EXPECT_EQ(flags(1), "1,0,NULL");
    EXPECT_EQ(value("SELECT COUNT(*) FROM stage_voice_spans WHERE meeting_id = 1"), "0");
    auto read = read_transcription_stage(store_, 1);
    ASSERT_TRUE(read && *read);
    EXPECT_EQ(**read, (transcript::TranscriptionStage{{}, {{1, 2, "new"}}}));
    // Another meeting's caches are left alone.
    EXPECT_EQ(flags(2), "1,1,NULL");
    EXPECT_EQ(count("stage_voice_spans"), 1);
}

TEST_F(StageCacheTest, SavesForAMeetingThatIsNotProcessingWriteNothing) {
    for (const char* status : {"recorded", "queued", "failed", "completed"}) {
        SCOPED_TRACE(status);
        sql("DELETE FROM meetings; DELETE FROM stage_segments; DELETE FROM stage_voice_spans;");
        add_meeting(1, status);
        cache_both(1);
        auto transcribed = save_transcription_stage(store_, 1, kOwn, kRemote);
        ASSERT_TRUE(transcribed);
        EXPECT_FALSE(*transcribed);
        auto grouped = save_voice_group_stage(store_, 1, {{0, 5, 1}});
        ASSERT_TRUE(grouped);
        EXPECT_FALSE(*grouped);
        EXPECT_EQ(flags(1), "1,1,NULL");
        EXPECT_EQ(value("SELECT group_concat(text) FROM stage_segments"), "old");
        EXPECT_EQ(value("SELECT group_concat(grp) FROM stage_voice_spans"), "7");
    }
    // A meeting cancelled back to recorded keeps its flag at 0; a missing meeting gets no rows.
    sql("DELETE FROM meetings; DELETE FROM stage_segments; DELETE FROM stage_voice_spans;");
    add_meeting(1, "recorded");
    EXPECT_EQ(save_transcription_stage(store_, 1, kOwn, kRemote), false);
    EXPECT_EQ(save_transcription_stage(store_, 99, kOwn, kRemote), false);
    EXPECT_EQ(save_voice_group_stage(store_, 99, {{0, 5, 1}}), false);
    EXPECT_EQ(flags(1), "0,0,NULL");
    EXPECT_EQ(count("stage_segments"), 0);
    EXPECT_EQ(count("stage_voice_spans"), 0);
}

TEST_F(StageCacheTest, ReadsFollowTheFlagsNotTheRows) {
    add_meeting(1, "processing");
    add_meeting(2, "processing");
    // Flag on, no rows: an empty result, not none.
    sql("UPDATE meetings SET transcribed = 1 WHERE id = 1;"
        "INSERT INTO stage_segments VALUES (2, 'own', 0, 1, 2, 'stale');"
        "INSERT INTO stage_voice_spans VALUES (2, 0, 1, 2, 3);");
    auto empty = read_transcription_stage(store_, 1);
    ASSERT_TRUE(empty && *empty);
    EXPECT_EQ(**empty, transcript::TranscriptionStage{});
    // Rows without the flag do not count.
    auto stale = read_transcription_stage(store_, 2);
    ASSERT_TRUE(stale);
    EXPECT_FALSE(*stale);
    auto stale_spans = read_voice_group_stage(store_, 2);
    ASSERT_TRUE(stale_spans);
    EXPECT_FALSE(*stale_spans);
    // A meeting that does not exist answers none, not an error.
    auto missing = read_transcription_stage(store_, 99);
    ASSERT_TRUE(missing);
    EXPECT_FALSE(*missing);
    auto missing_spans = read_voice_group_stage(store_, 99);
    ASSERT_TRUE(missing_spans);
    EXPECT_FALSE(*missing_spans);
}

TEST_F(StageCacheTest, VoiceGroupingRoundTripsAndKeepsTheTranscription) {
    add_meeting(1, "processing");
    ASSERT_TRUE(save_transcription_stage(store_, 1, kOwn, kRemote).value_or(false));
    const std::vector<transcript::VoiceSpan> spans = {
        {0, 1000, 0}, {1000, 2500, 4294967295u}, {3000, 4000, 1}};
    ASSERT_TRUE(save_voice_group_stage(store_, 1, spans).value_or(false));
    EXPECT_EQ(flags(1), "1,1,NULL");
    auto read = read_voice_group_stage(store_, 1);
    ASSERT_TRUE(read && *read);
    EXPECT_EQ(**read, spans);
    auto transcription = read_transcription_stage(store_, 1);
    ASSERT_TRUE(transcription && *transcription);
    EXPECT_EQ(**transcription, (transcript::TranscriptionStage{kOwn, kRemote}));

    // A later grouping replaces the earlier one; an empty one still counts as a result.
    ASSERT_TRUE(save_voice_group_stage(store_, 1, {}).value_or(false));
    auto empty = read_voice_group_stage(store_, 1);
    ASSERT_TRUE(empty && *empty);
    EXPECT_TRUE((*empty)->empty());
    EXPECT_EQ(count("stage_voice_spans"), 0);
}

TEST_F(StageCacheTest, OutOfRangeValuesReadLeniently) {
    add_meeting(1, "processing");
    sql("UPDATE meetings SET transcribed = 1, voice_grouped = 1;"
        "INSERT INTO stage_segments VALUES (1, 'own', 0, -5, -1, 'a'), (1, 'Own', 0, 3, 4, 'b'),"
        " (1, 'remote', 0, 5, 6, 'c');"
        "INSERT INTO stage_voice_spans VALUES (1, 0, -5, 10, 4294967296), (1, 1, 10, 20, -1),"
        " (1, 2, 20, 30, 2);");
    auto segments = read_transcription_stage(store_, 1);
    ASSERT_TRUE(segments && *segments);
    EXPECT_EQ((*segments)->own, (std::vector<transcript::StageSegment>{{0, 0, "a"}}));
    EXPECT_EQ((*segments)->remote,
              (std::vector<transcript::StageSegment>{{3, 4, "b"}, {5, 6, "c"}}));
    auto spans = read_voice_group_stage(store_, 1);
    ASSERT_TRUE(spans && *spans);
    EXPECT_EQ(**spans, (std::vector<transcript::VoiceSpan>{{0, 10, 0}, {10, 20, 0}, {20, 30, 2}}));
}

TEST_F(StageCacheTest, FailedSavesLeaveTheEarlierCache) {
    add_meeting(1, "processing");
    cache_both(1);
    // Each save fails at its very last insert.
    sql("CREATE TRIGGER refuse_segment BEFORE INSERT ON stage_segments WHEN NEW.text = 'E'"
        " BEGIN SELECT RAISE(ABORT, 'refused'); END;"
        "CREATE TRIGGER refuse_span BEFORE INSERT ON stage_voice_spans WHEN NEW.position = 1"
        " BEGIN SELECT RAISE(ABORT, 'refused'); END;");
    auto transcribed = save_transcription_stage(store_, 1, kOwn, kRemote);
    ASSERT_FALSE(transcribed);
    EXPECT_EQ(transcribed.error().message(), "会議の保存先を扱えません: refused");
    auto grouped = save_voice_group_stage(store_, 1, {{0, 1, 0}, {1, 2, 0}});
    ASSERT_FALSE(grouped);
    EXPECT_EQ(grouped.error().message(), "会議の保存先を扱えません: refused");

    EXPECT_EQ(flags(1), "1,1,NULL");
    EXPECT_EQ(value("SELECT group_concat(text) FROM stage_segments"), "old");
    EXPECT_EQ(value("SELECT group_concat(grp) FROM stage_voice_spans"), "7");
}

TEST_F(StageCacheTest, ChangingThePeopleDropsOnlyTheVoiceGrouping) {
    add_meeting(1, "processing");
    cache_both(1);
    ASSERT_TRUE(write_voice_people(store_, 1, 3));
    EXPECT_EQ(flags(1), "1,0,3");
    EXPECT_EQ(count("stage_voice_spans"), 0);
    EXPECT_EQ(count("stage_segments"), 1);

    // The same number keeps what was cached since.
    ASSERT_TRUE(save_voice_group_stage(store_, 1, {{0, 1, 5}}).value_or(false));
    ASSERT_TRUE(write_voice_people(store_, 1, 3));
    EXPECT_EQ(flags(1), "1,1,3");
    EXPECT_EQ(count("stage_voice_spans"), 1);

    // Back to automatic is a change too; automatic again is not.
    ASSERT_TRUE(write_voice_people(store_, 1, std::nullopt));
    EXPECT_EQ(flags(1), "1,0,NULL");
    EXPECT_EQ(count("stage_voice_spans"), 0);
    ASSERT_TRUE(save_voice_group_stage(store_, 1, {{0, 1, 5}}).value_or(false));
    ASSERT_TRUE(write_voice_people(store_, 1, std::nullopt));
    EXPECT_EQ(flags(1), "1,1,NULL");
}

TEST_F(StageCacheTest, PeopleAreWrittenInAnyStatus) {
    add_meeting(1, "completed");
    ASSERT_TRUE(write_voice_people(store_, 1, 255));
    EXPECT_EQ(flags(1), "0,0,255");
    // A missing meeting is no error.
    EXPECT_TRUE(write_voice_people(store_, 99, 2));
}

TEST_F(StageCacheTest, FailedPeopleWriteChangesNothing) {
    add_meeting(1, "processing");
    cache_both(1);
    sql("CREATE TRIGGER refuse BEFORE DELETE ON stage_voice_spans"
        " BEGIN SELECT RAISE(ABORT, 'refused'); END;");
    auto written = write_voice_people(store_, 1, 4);
    ASSERT_FALSE(written);
    EXPECT_EQ(written.error().message(), "会議の保存先を扱えません: refused");
    EXPECT_EQ(flags(1), "1,1,NULL");
    EXPECT_EQ(count("stage_voice_spans"), 1);
}

}  // namespace
}  // namespace sorvenda::store
