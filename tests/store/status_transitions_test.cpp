#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "store/meetings.h"
#include "store/status_transitions.h"
#include "store_fixture.h"

namespace sorvenda::store {
namespace {

using testing::ok;
using testing::StoreTest;

// The processing columns of one meeting row.
struct RowState {
    std::string status;
    std::optional<std::int64_t> queued_seq;
    std::optional<std::int64_t> scheduled_at;
    std::int64_t minutes_reached = 0;
    std::optional<std::string> failed_stage;
    std::optional<std::string> failure_reason;
    std::int64_t transcribed = 0;
    std::int64_t voice_grouped = 0;
    bool operator==(const RowState&) const = default;
};

std::ostream& operator<<(std::ostream& os, const RowState& s) {
    return os << s.status << " seq=" << s.queued_seq.value_or(-1)
              << " at=" << s.scheduled_at.value_or(-1) << " reached=" << s.minutes_reached
              << " stage=" << s.failed_stage.value_or("NULL")
              << " reason=" << s.failure_reason.value_or("NULL") << " t=" << s.transcribed
              << " g=" << s.voice_grouped;
}

class TransitionsTest : public StoreTest {
  protected:
    std::int64_t add(const std::string& status) {
        auto id = store_.locked([&](Connection& c) -> std::expected<std::int64_t, StoreError> {
            auto r = from_db(
                c.execute("INSERT INTO meetings (title, started_at, duration_seconds, status) "
                          "VALUES ('m', 1, 60, ?1)",
                          status));
            if (!r)
                return std::unexpected(r.error());
            return c.last_insert_rowid();
        });
        return ok(std::move(id));
    }
    void set(std::int64_t id, const std::string& assignments) {
        sql("UPDATE meetings SET " + assignments + " WHERE id = " + std::to_string(id));
    }
    RowState state(std::int64_t id) {
        auto r = store_.locked([&](Connection& c) {
            return from_db(c.query_one<RowState>(
                "SELECT status, queued_seq, scheduled_at, minutes_reached, failed_stage, "
                "failure_reason, transcribed, voice_grouped FROM meetings WHERE id = ?1",
                [](Row& row) {
                    return RowState{row.text(0),  row.opt_int64(1), row.opt_int64(2),
                                    row.int64(3), row.opt_text(4),  row.opt_text(5),
                                    row.int64(6), row.int64(7)};
                },
                id));
        });
        EXPECT_TRUE(r && *r);
        return r && *r ? **r : RowState{};
    }
    // A transcript line and both stage caches, with their flags set.
    void add_stage_rows(std::int64_t id) {
        std::string batch =
            "BEGIN;"
            "INSERT INTO transcript_lines (meeting_id, position, start_ms, end_ms, speaker, text)"
            " VALUES (%, 0, 0, 1, 'own', 't');"
            "INSERT INTO stage_segments (meeting_id, voice, position, start_ms, end_ms, text)"
            " VALUES (%, 'own', 0, 0, 1, 't');"
            "INSERT INTO stage_voice_spans (meeting_id, position, start_ms, end_ms, grp)"
            " VALUES (%, 0, 0, 1, 0);"
            "UPDATE meetings SET transcribed = 1, voice_grouped = 1 WHERE id = %;"
            "COMMIT;";
        for (auto at = batch.find('%'); at != std::string::npos; at = batch.find('%'))
            batch.replace(at, 1, std::to_string(id));
        sql(batch);
    }
    std::int64_t rows_of(const std::string& table, std::int64_t id) {
        auto r = store_.locked([&](Connection& c) {
            return from_db(c.query_one<std::int64_t>(
                "SELECT COUNT(*) FROM " + table + " WHERE meeting_id = ?1",
                [](Row& row) { return row.int64(0); }, id));
        });
        return r && *r ? **r : -1;
    }
};

TEST_F(TransitionsTest, ScheduleAndClear) {
    const auto id = add("recorded");
    EXPECT_EQ(ok(mark_scheduled(store_, id, 5000)), true);
    EXPECT_EQ(state(id).scheduled_at, 5000);
    EXPECT_EQ(ok(mark_scheduled(store_, id, 6000)), true);  // moving an existing schedule
    EXPECT_EQ(state(id).status, "scheduled");
    EXPECT_EQ(state(id).scheduled_at, 6000);
    EXPECT_EQ(ok(clear_schedule(store_, id)), true);
    EXPECT_EQ(state(id).status, "recorded");
    EXPECT_EQ(state(id).scheduled_at, std::nullopt);
    EXPECT_EQ(ok(clear_schedule(store_, id)), false);

    for (const char* status : {"recording", "queued", "processing", "failed", "completed"}) {
        const auto other = add(status);
        const auto before = state(other);
        EXPECT_EQ(ok(mark_scheduled(store_, other, 5000)), false) << status;
        EXPECT_EQ(state(other), before) << status;
    }
    EXPECT_EQ(ok(mark_scheduled(store_, 999, 5000)), false);
}

TEST_F(TransitionsTest, QueueIsFirstComeFirstServed) {
    const auto m4 = add("recorded");
    const auto m7 = add("recorded");
    const auto m9 = add("recorded");
    for (auto id : {m7, m4, m9})
        EXPECT_EQ(ok(mark_queued(store_, id, MeetingStatus::Recorded)), true);
    EXPECT_EQ(state(m7).queued_seq, 1);
    EXPECT_EQ(state(m4).queued_seq, 2);
    EXPECT_EQ(state(m9).queued_seq, 3);

    EXPECT_EQ(ok(read_next_queued(store_)), m7);
    EXPECT_EQ(ok(mark_processing(store_, m7, MeetingStatus::Queued)), true);
    EXPECT_EQ(ok(read_next_queued(store_)), m4);
}

TEST_F(TransitionsTest, QueuePositionFollowsTheLargest) {
    const auto a = add("queued");
    const auto b = add("queued");
    set(a, "queued_seq = 5");
    set(b, "queued_seq = 6");
    const auto c = add("failed");
    EXPECT_EQ(ok(mark_queued(store_, c, MeetingStatus::Failed)), true);
    EXPECT_EQ(state(c).queued_seq, 7);

    sql("UPDATE meetings SET queued_seq = NULL, status = 'recorded'");
    const auto d = add("scheduled");
    set(d, "scheduled_at = 4000");
    EXPECT_EQ(ok(mark_queued(store_, d, MeetingStatus::Scheduled)), true);
    EXPECT_EQ(state(d).queued_seq, 1);
    EXPECT_EQ(state(d).scheduled_at, 4000);  // kept while waiting in the queue
}

TEST_F(TransitionsTest, NextQueuedPutsMissingPositionFirstThenId) {
    const auto a = add("queued");
    const auto b = add("queued");
    const auto c = add("queued");
    set(a, "queued_seq = 2");
    set(b, "queued_seq = 2");
    set(c, "queued_seq = 3");
    EXPECT_EQ(ok(read_next_queued(store_)), a);
    const auto d = add("queued");  // no position
    EXPECT_EQ(ok(read_next_queued(store_)), d);
    sql("UPDATE meetings SET status = 'recorded'");
    EXPECT_EQ(ok(read_next_queued(store_)), std::nullopt);
}

TEST_F(TransitionsTest, QueuedAndProcessingRefuseUnacceptedExpectedStatuses) {
    // The database is gone, so any statement would fail: a refusal without one answers false.
    const auto id = add("queued");
    sql("DROP TABLE meetings");
    for (auto expected : {MeetingStatus::Recording, MeetingStatus::Queued,
                          MeetingStatus::Processing, MeetingStatus::Completed}) {
        EXPECT_EQ(ok(mark_queued(store_, id, expected)), false);
    }
    for (auto expected :
         {MeetingStatus::Recording, MeetingStatus::Processing, MeetingStatus::Completed}) {
        EXPECT_EQ(ok(mark_processing(store_, id, expected)), false);
    }
    auto needs_statement = mark_processing(store_, id, MeetingStatus::Queued);
    ASSERT_FALSE(needs_statement);
    EXPECT_EQ(needs_statement.error().message(),
              "会議の保存先を扱えません: no such table: meetings");
}

TEST_F(TransitionsTest, ProcessingChecksTheExpectedStatus) {
    const auto id = add("scheduled");
    set(id, "scheduled_at = 4000");
    EXPECT_EQ(ok(mark_processing(store_, id, MeetingStatus::Queued)), false);
    EXPECT_EQ(state(id).status, "scheduled");
    EXPECT_EQ(state(id).scheduled_at, 4000);
}

TEST_F(TransitionsTest, ProcessingKeepsFailureAndCaches) {
    const auto id = add("failed");
    set(id,
        "queued_seq = 3, scheduled_at = 10, minutes_reached = 1, failed_stage = 'minutes', "
        "failure_reason = 'r', transcribed = 1, voice_grouped = 1");
    EXPECT_EQ(ok(mark_processing(store_, id, MeetingStatus::Failed)), true);
    EXPECT_EQ(state(id),
              (RowState{"processing", std::nullopt, std::nullopt, 0, "minutes", "r", 1, 1}));
}

TEST_F(TransitionsTest, MinutesReachedAndFailedOnlyWhileProcessing) {
    const auto id = add("processing");
    EXPECT_EQ(ok(mark_minutes_reached(store_, id)), true);
    EXPECT_EQ(state(id).minutes_reached, 1);
    EXPECT_EQ(ok(read_reached_stage(store_, id)), ProcessingStage::Minutes);
    EXPECT_EQ(
        ok(mark_failed(store_, id, ProcessingStage::SpeakerAttribution, "声を分けられません")),
        true);
    EXPECT_EQ(state(id).status, "failed");
    EXPECT_EQ(state(id).failed_stage, "speaker_attribution");
    EXPECT_EQ(state(id).failure_reason, "声を分けられません");

    EXPECT_EQ(ok(mark_minutes_reached(store_, id)), false);
    EXPECT_EQ(ok(mark_failed(store_, id, ProcessingStage::Minutes, "x")), false);
    EXPECT_EQ(state(id).failed_stage, "speaker_attribution");
}

TEST_F(TransitionsTest, CancelFirstRunReturnsToRecordedAndDropsCaches) {
    for (const char* status : {"processing", "queued"}) {
        const auto id = add(status);
        set(id, "queued_seq = 4, scheduled_at = 100");
        add_stage_rows(id);
        ASSERT_TRUE(cancel_processing_rows(store_, id));
        EXPECT_EQ(state(id), (RowState{"recorded", std::nullopt, std::nullopt, 0, std::nullopt,
                                       std::nullopt, 0, 0}))
            << status;
        EXPECT_EQ(rows_of("transcript_lines", id), 0);
        EXPECT_EQ(rows_of("stage_segments", id), 0);
        EXPECT_EQ(rows_of("stage_voice_spans", id), 0);
    }
}

TEST_F(TransitionsTest, CancelRetryAfterLateFailureKeepsCaches) {
    for (const char* stage : {"minutes", "speaker_attribution"}) {
        const auto id = add("processing");
        set(id, std::string("failed_stage = '") + stage + "', failure_reason = '前の理由'");
        add_stage_rows(id);
        ASSERT_TRUE(cancel_processing_rows(store_, id));
        EXPECT_EQ(state(id),
                  (RowState{"failed", std::nullopt, std::nullopt, 0, stage, "前の理由", 1, 1}));
        EXPECT_EQ(rows_of("transcript_lines", id), 0);
        EXPECT_EQ(rows_of("stage_segments", id), 1);
        EXPECT_EQ(rows_of("stage_voice_spans", id), 1);
    }
}

TEST_F(TransitionsTest, CancelRetryAfterTranscriptionFailureDropsCaches) {
    const auto id = add("processing");
    set(id, "failed_stage = 'transcription', failure_reason = 'r'");
    add_stage_rows(id);
    ASSERT_TRUE(cancel_processing_rows(store_, id));
    EXPECT_EQ(state(id),
              (RowState{"failed", std::nullopt, std::nullopt, 0, "transcription", "r", 0, 0}));
    EXPECT_EQ(rows_of("stage_segments", id), 0);
}

TEST_F(TransitionsTest, CancelLeavesOtherStatusesAlone) {
    for (const char* status : {"completed", "recorded", "failed", "scheduled", "recording"}) {
        const auto id = add(status);
        set(id, "scheduled_at = 100");
        add_stage_rows(id);
        const auto before = state(id);
        ASSERT_TRUE(cancel_processing_rows(store_, id)) << status;
        EXPECT_EQ(state(id), before) << status;
        EXPECT_EQ(rows_of("transcript_lines", id), 1) << status;
        EXPECT_EQ(rows_of("stage_segments", id), 1) << status;
    }
    EXPECT_TRUE(cancel_processing_rows(store_, 999));
}

TEST_F(TransitionsTest, FailedCancelLeavesNothingBehind) {
    const auto id = add("processing");
    add_stage_rows(id);
    const auto before = state(id);
    sql("CREATE TRIGGER refuse BEFORE UPDATE OF status ON meetings "
        "BEGIN SELECT RAISE(ABORT, 'boom'); END");
    auto cancelled = cancel_processing_rows(store_, id);
    ASSERT_FALSE(cancelled);
    EXPECT_EQ(cancelled.error().message(), "会議の保存先を扱えません: boom");
    EXPECT_EQ(state(id), before);
    EXPECT_EQ(rows_of("transcript_lines", id), 1);
    EXPECT_EQ(rows_of("stage_segments", id), 1);
    EXPECT_EQ(rows_of("stage_voice_spans", id), 1);
}

TEST_F(TransitionsTest, SettleQueuedMeeting) {
    const auto from_schedule = add("queued");
    set(from_schedule, "queued_seq = 2, scheduled_at = 100");
    add_stage_rows(from_schedule);
    ASSERT_TRUE(settle_queued_meeting(store_, from_schedule));
    EXPECT_EQ(state(from_schedule),
              (RowState{"scheduled", std::nullopt, 100, 0, std::nullopt, std::nullopt, 1, 1}));
    EXPECT_EQ(rows_of("transcript_lines", from_schedule), 1);

    const auto plain = add("queued");
    set(plain, "queued_seq = 3");
    add_stage_rows(plain);
    ASSERT_TRUE(settle_queued_meeting(store_, plain));
    EXPECT_EQ(state(plain), (RowState{"recorded", std::nullopt, std::nullopt, 0, std::nullopt,
                                      std::nullopt, 0, 0}));
    EXPECT_EQ(rows_of("stage_segments", plain), 0);

    const auto retried = add("queued");
    set(retried, "failed_stage = 'minutes', failure_reason = 'r'");
    ASSERT_TRUE(settle_queued_meeting(store_, retried));
    EXPECT_EQ(state(retried).status, "failed");
}

TEST_F(TransitionsTest, DueSchedulesIncludeNowAndSortByTimeThenId) {
    const auto late = add("scheduled");
    const auto early_b = add("scheduled");
    const auto early_a = add("scheduled");
    const auto future = add("scheduled");
    const auto queued = add("queued");
    set(late, "scheduled_at = 1000");
    set(early_b, "scheduled_at = 900");
    set(early_a, "scheduled_at = 900");
    set(future, "scheduled_at = 1001");
    set(queued, "scheduled_at = 10");
    EXPECT_EQ(ok(read_due_scheduled(store_, 1000)),
              (std::vector<DueSchedule>{{early_b, 900}, {early_a, 900}, {late, 1000}}));
    EXPECT_EQ(ok(read_due_scheduled(store_, 899)), std::vector<DueSchedule>{});
}

TEST_F(TransitionsTest, ReachedStage) {
    const auto id = add("processing");
    EXPECT_EQ(ok(read_reached_stage(store_, id)), ProcessingStage::Transcription);
    set(id, "transcribed = 1");
    EXPECT_EQ(ok(read_reached_stage(store_, id)), ProcessingStage::SpeakerAttribution);
    set(id, "minutes_reached = 1");
    EXPECT_EQ(ok(read_reached_stage(store_, id)), ProcessingStage::Minutes);
    EXPECT_EQ(ok(read_reached_stage(store_, 999)), ProcessingStage::Transcription);
}

TEST_F(TransitionsTest, VoicePeopleOutsideOneToSixteenReadsAsNone) {
    const auto id = add("recorded");
    EXPECT_EQ(ok(read_voice_people(store_, id)), std::nullopt);
    const std::pair<const char*, std::optional<std::uint8_t>> cases[] = {
        {"0", std::nullopt}, {"17", std::nullopt},  {"-1", std::nullopt}, {"1", 1},
        {"16", 16},          {"256", std::nullopt},
    };
    for (const auto& [stored, expected] : cases) {
        set(id, std::string("voice_people = ") + stored);
        EXPECT_EQ(ok(read_voice_people(store_, id)), expected) << stored;
    }
    EXPECT_EQ(ok(read_voice_people(store_, 999)), std::nullopt);
}

TEST_F(TransitionsTest, StoredFailureOnlyForFailedMeetings) {
    const auto recorded = add("recorded");
    set(recorded, "failed_stage = 'minutes', failure_reason = 'r'");
    EXPECT_EQ(ok(read_failure(store_, recorded)), std::nullopt);
    EXPECT_EQ(ok(read_failure(store_, 999)), std::nullopt);

    const auto failed = add("failed");
    EXPECT_EQ(ok(read_failure(store_, failed)),
              (StoredFailure{ProcessingStage::Transcription, "", false}));
    set(failed, "failed_stage = 'minutes', failure_reason = '理由', transcribed = 1");
    EXPECT_EQ(ok(read_failure(store_, failed)),
              (StoredFailure{ProcessingStage::Minutes, "理由", true}));
    set(failed, "failed_stage = 'Minutes'");
    EXPECT_EQ(ok(read_failure(store_, failed))->stage, ProcessingStage::Transcription);
    set(failed, "failed_stage = 'speaker_attribution'");
    EXPECT_EQ(ok(read_failure(store_, failed))->stage, ProcessingStage::SpeakerAttribution);
}

TEST_F(TransitionsTest, OnlyOneOfRacingStartsWins) {
    for (int round = 0; round < 20; ++round) {
        const auto id = add("queued");
        std::atomic<int> wins{0};
        std::atomic<int> errors{0};
        std::vector<std::thread> threads;
        for (int t = 0; t < 4; ++t) {
            threads.emplace_back([&] {
                auto changed = mark_processing(store_, id, MeetingStatus::Queued);
                if (!changed)
                    ++errors;
                else if (*changed)
                    ++wins;
            });
        }
        for (auto& t : threads)
            t.join();
        EXPECT_EQ(errors.load(), 0);
        EXPECT_EQ(wins.load(), 1);
    }
}

TEST(ProcessingStageText, RoundTripAndLenientReading) {
    for (auto stage : {ProcessingStage::Transcription, ProcessingStage::SpeakerAttribution,
                       ProcessingStage::Minutes}) {
        EXPECT_EQ(processing_stage_from_text(processing_stage_text(stage)), stage);
    }
    EXPECT_EQ(processing_stage_text(ProcessingStage::SpeakerAttribution), "speaker_attribution");
    EXPECT_EQ(processing_stage_from_text(std::nullopt), ProcessingStage::Transcription);
    EXPECT_EQ(processing_stage_from_text("other"), ProcessingStage::Transcription);
}

}  // namespace
}  // namespace sorvenda::store
