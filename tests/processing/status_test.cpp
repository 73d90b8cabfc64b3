/*
 * Checks the estimate of the remaining time, the status built from the running job, and the
 * reporters that write progress. The status tests share a job placed in the slot, with a fake
 * clock and a recording flag as its pause source; they play time and pauses by changing those two
 * and asking again. Asking for the status also polls the pause source, so the order of the calls
 * matters.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "processing/status.h"
#include "processing_fixture.h"

namespace sorvenda::processing {
namespace {

using testing::FakeClock;

TEST(RemainingTime, WorkedExamples) {
    using S = ProcessingStage;
    struct Case {
        const char* name;
        S stage;
        float p0, p1, p2;
        std::int64_t audio;
        bool speakers;
        std::int64_t elapsed;
        std::optional<RemainingTime> expected;
    };
    // With 600 s of audio the speakers take 95 s and the minutes 152 s, together 247. Half a
    // transcription done in 120 s leaves another 120 s, given as 0.85 to 1.3 times that: 102 + 247
    // = 349 and 156 + 247 = 403. At 30 s, or at 2 percent, the pace is not used and a wider range
    // takes its place. Speakers half done leave 47.5 + 152 = 199.5, so 200. Finished minutes give
    // no estimate, while an empty meeting gives zeros.
    const std::vector<Case> cases = {
        {"first minute", S::Transcription, 0.5f, 0, 0, 600, true, 30, RemainingTime{462, 927}},
        {"from the pace", S::Transcription, 0.5f, 0, 0, 600, true, 120, RemainingTime{349, 403}},
        {"below 3 percent", S::Transcription, 0.02f, 0, 0, 600, true, 300,
         RemainingTime{95 + 152 + 421, 95 + 152 + 1333}},
        {"transcription done", S::Transcription, 1.0f, 0, 0, 600, true, 300,
         RemainingTime{247, 247}},
        {"no speakers", S::Transcription, 1.0f, 0, 0, 600, false, 300, RemainingTime{152, 152}},
        {"speaker half way rounds away", S::SpeakerAttribution, 1, 0.5f, 0, 600, true, 300,
         RemainingTime{200, 200}},
        {"minutes done", S::Minutes, 1, 1, 1.0f, 600, true, 300, std::nullopt},
        {"empty meeting", S::Transcription, 0, 0, 0, 0, true, 0, RemainingTime{0, 0}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(remaining_time(c.stage, c.p0, c.p1, c.p2, c.audio, true, c.speakers, c.elapsed,
                                 std::max<std::int64_t>(c.elapsed, 0)),
                  c.expected)
            << c.name;
    }
}

class StatusTest : public ::testing::Test {
  protected:
    StatusTest() {
        auto job = std::make_shared<ProcessingJob>();
        job->clock = clock_;
        // The lambda holds a pointer to this fixture, so the job must not be polled after the
        // fixture is gone.
        job->pause_source = [this] { return recording_.load(); };
        job->meeting_id = 5;
        job->started_at = clock_->now();
        job->audio_seconds = 600;
        job_ = job;
        slot_.with([&](auto& s) { s = ports::RunningJob{5, job}; });
    }
    std::shared_ptr<FakeClock> clock_ = std::make_shared<FakeClock>();
    std::atomic<bool> recording_{false};
    std::shared_ptr<ProcessingJob> job_;
    ProcessingSlot slot_;
};

TEST_F(StatusTest, PausedTimeIsWholeSecondsAndNeverNegative) {
    const std::int64_t t0 = clock_->now();
    recording_ = true;
    EXPECT_TRUE(poll_paused(*job_));
    recording_ = false;
    EXPECT_FALSE(poll_paused(*job_));  // ended within the same second
    EXPECT_EQ(job_->state.paused_total, 0);

    recording_ = true;
    EXPECT_TRUE(poll_paused(*job_));
    // The pause began at t0 and ends at t0 - 30; its length of -30 s counts as 0.
    clock_->now_ = t0 - 30;  // the clock steps back
    recording_ = false;
    EXPECT_FALSE(poll_paused(*job_));
    EXPECT_EQ(job_->state.paused_total, 0);

    clock_->now_ = t0 + 10;
    recording_ = true;
    // No poll_paused call comes before this: the status call itself notices the pause and starts
    // it at t0 + 10.
    auto status = processing_status(slot_, clock_->now());
    ASSERT_TRUE(status);
    EXPECT_TRUE(status->paused);
    EXPECT_EQ(status->elapsed_seconds, 10);
    clock_->now_ = t0 + 50;  // 40 s paused: elapsed stands still
    status = processing_status(slot_, clock_->now());
    EXPECT_EQ(status->elapsed_seconds, 10);
    // The pause lasts until the first poll that sees it over.
    recording_ = false;
    clock_->now_ = t0 + 55;
    status = processing_status(slot_, clock_->now());
    EXPECT_FALSE(status->paused);
    EXPECT_EQ(status->elapsed_seconds, 10);
    // The pause ran from t0 + 10 to the poll at t0 + 55, so elapsed is 55 - 45 = 10, and at t0 +
    // 60 it is 15.
    EXPECT_EQ(job_->state.paused_total, 45);
    clock_->now_ = t0 + 60;
    EXPECT_EQ(processing_status(slot_, clock_->now())->elapsed_seconds, 15);

    clock_->now_ = t0 - 1000;
    EXPECT_EQ(processing_status(slot_, clock_->now())->elapsed_seconds, 0);
}

TEST_F(StatusTest, StagesAndJsonShape) {
    {
        std::scoped_lock lock(job_->mutex);
        job_->state.stage = ProcessingStage::SpeakerAttribution;
        job_->state.speaker_progress = 0.0711414f;
    }
    auto status = processing_status(slot_, clock_->now());
    ASSERT_TRUE(status);
    const auto json = serialize_processing_status(*status);
    // The stage before the current one is reported as done with 1.0 and the one after it as
    // pending. The progress keeps the short digits of a float. The remaining time is 95 *
    // 0.9288586, about 88, plus 152, so 240.
    EXPECT_EQ(
        json.dump(),
        R"({"meeting_id":5,"stages":[{"stage":"transcription","state":"done","progress":1.0},)"
        R"({"stage":"speaker_attribution","state":"running","progress":0.0711414},)"
        R"({"stage":"minutes","state":"pending","progress":0.0}],"elapsed_seconds":0,)"
        R"("remaining":{"low_seconds":240,"high_seconds":240},"cancelling":false,"paused":false})");

    // A job that rebuilds the minutes gives no status, just like an empty slot.
    slot_.with([&](auto& s) { s->job->kind = JobKind::minutes_rebuild({}); });
    EXPECT_FALSE(processing_status(slot_, clock_->now()));
    slot_.with([](auto& s) { s.reset(); });
    EXPECT_FALSE(processing_status(slot_, clock_->now()));
}

TEST(StageReporters, ProgressOnlyGrowsAndIsClamped) {
    ProcessingJob job;
    // The pass starts at 0.25 and fills 0.5, so half reported is 0.25 + 0.5 * 0.5 = 0.5. A lower
    // value and NaN change nothing, and 7 counts as 1, which gives 0.75.
    TranscriptionReporter transcription(job, 0.25f, 0.5f);
    transcription.report(0.5f);
    EXPECT_FLOAT_EQ(job.state.transcription_progress, 0.5f);
    transcription.report(0.1f);
    transcription.report(std::nanf(""));
    EXPECT_FLOAT_EQ(job.state.transcription_progress, 0.5f);
    transcription.report(7.0f);
    EXPECT_FLOAT_EQ(job.state.transcription_progress, 0.75f);
    SpeakerReporter speaker(job);
    speaker.report(3.0f);
    EXPECT_FLOAT_EQ(job.state.speaker_progress, 1.0f);
}

}  // namespace
}  // namespace sorvenda::processing
