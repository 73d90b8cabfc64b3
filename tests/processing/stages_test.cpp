/*
 * Checks how the transcription stage divides its progress between echo removal and the two voices,
 * and how it treats the meeting's folder on disk. The table test calls the share calculation
 * alone; the stage tests record a meeting, mark it as processing and call run_transcription_stage
 * directly with a job built on the spot. An empty result means the stage got through, a filled one
 * carries the failure. The fake transcriber's on_call hook is the tests' view into the running
 * stage.
 */
#include "processing/stages.h"

#include <gtest/gtest.h>

#include "processing_fixture.h"
#include "store/stage_caches.h"

namespace sorvenda::processing {
namespace {

using testing::ProcessingTest;

// Two bytes for each sample of a single channel.
constexpr std::uint64_t kBytesPerSecond = 2 * recording_files::kSampleRateHz;

// The expected values fit an echo weight of one fiftieth of the own voice: 50 s give 1 + 50 + 49 =
// 100, and one sample each gives 0.02 / 2.02 = 0.00990099 and 1 / 2.02 = 0.4950495. Bytes count in
// whole samples, so a single byte is no sample. The echo removal runs when both voices have
// samples, and with neither voice the shares are 0 and not the result of a division by zero.
TEST(TranscriptionShares, EchoThenEachVoiceByItsDuration) {
    struct Case {
        const char* name;
        std::uint64_t own_bytes;
        std::uint64_t remote_bytes;
        TranscriptionShares expected;
    };
    const Case cases[] = {
        // 50 s and 49 s: the echo weighs 1 s of 100.
        {"both voices", 50 * kBytesPerSecond, 49 * kBytesPerSecond, {true, 0.01f, 0.5f, 0.49f}},
        {"a torn last sample counts for nothing",
         50 * kBytesPerSecond + 1,
         49 * kBytesPerSecond + 1,
         {true, 0.01f, 0.5f, 0.49f}},
        {"one sample each", 2, 2, {true, 0.00990099f, 0.4950495f, 0.4950495f}},
        {"no remote samples", kBytesPerSecond, 0, {false, 0, 1, 0}},
        {"half a remote sample", kBytesPerSecond, 1, {false, 0, 1, 0}},
        {"no own samples", 0, kBytesPerSecond, {false, 0, 0, 1}},
        {"neither voice", 0, 0, {false, 0, 0, 0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto shares = transcription_shares(c.own_bytes, c.remote_bytes);
        EXPECT_EQ(shares.echo_runs, c.expected.echo_runs);
        EXPECT_NEAR(shares.echo, c.expected.echo, 1e-6);
        EXPECT_NEAR(shares.own, c.expected.own, 1e-6);
        EXPECT_NEAR(shares.remote, c.expected.remote, 1e-6);
    }
}

class TranscriptionStageTest : public ProcessingTest {
  protected:
    StageContext stage_context() { return {.store = store_, .ports = ports_}; }
};

// The progress the stage reports: the echo removal fills its share (the fake reports 1.0), then
// each voice's pass runs from where the one before ended; the points are read on entry to each
// recognition and after it reports half of its voice, and once more when the stage is done.
TEST_F(TranscriptionStageTest, EachPassFillsItsShareOfTheProgress) {
    struct Case {
        const char* name;
        std::size_t own_seconds;
        std::size_t remote_seconds;
        std::vector<float> points;
        float end;
    };
    // For 50 s and 49 s the own pass starts at 0.01 and stands at 0.01 + 0.5 * 0.5 = 0.26 half
    // way; the remote pass starts at 0.51 and stands at 0.51 + 0.49 * 0.5 = 0.755. A voice without
    // samples gets no recognition call, hence two points or none.
    const Case cases[] = {
        {"both voices", 50, 49, {0.01f, 0.26f, 0.51f, 0.755f}, 1.0f},
        {"no remote samples", 1, 0, {0.0f, 0.5f}, 1.0f},
        {"no own samples", 0, 1, {0.0f, 0.5f}, 1.0f},
        {"neither voice", 0, 0, {}, 0.0f},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::int64_t id = recorded_meeting(c.own_seconds * recording_files::kSampleRateHz,
                                                 c.remote_seconds * recording_files::kSampleRateHz);
        // The stage runs here without the queue, so the test itself moves the meeting out of
        // Recorded.
        ASSERT_TRUE(store::mark_processing(store_, id, store::MeetingStatus::Recorded).value());
        ProcessingJob job;
        job.meeting_id = id;
        job.clock = clock_;
        // The lock on the job's state ends with this lambda, so it is not held while the reporter
        // is called.
        const auto progress = [&job] {
            std::scoped_lock lock(job.mutex);
            return job.state.transcription_progress;
        };
        std::vector<float> points;
        // The hook refers to this round's locals, so it is set anew before each run.
        transcriber_->on_call = [&](ports::StageReporter& reporter) {
            points.push_back(progress());
            reporter.report(0.5f);
            points.push_back(progress());
        };

        const auto ended = run_transcription_stage(
            stage_context(), job, recording_files::meeting_folder(dir_.path(), id));
        EXPECT_FALSE(ended.has_value());
        ASSERT_EQ(points.size(), c.points.size());
        for (std::size_t i = 0; i < points.size(); ++i)
            EXPECT_NEAR(points[i], c.points[i], 1e-6) << "point " << i;
        EXPECT_NEAR(progress(), c.end, 1e-6);
        // A result is stored even when neither voice had samples.
        EXPECT_TRUE(store::read_transcription_stage(store_, id).value().has_value());
    }
}

// A meeting folder that is a link: the stage reads and makes nothing through it, and the work
// folder's removal leaves the target's own "work" as it is.
TEST_F(TranscriptionStageTest, AMeetingFolderThatIsALinkIsMissingAndNothingIsMadeOrRemovedThere) {
    const std::int64_t id =
        recorded_meeting(recording_files::kSampleRateHz, recording_files::kSampleRateHz);
    ASSERT_TRUE(store::mark_processing(store_, id, store::MeetingStatus::Recorded).value());
    const auto folder = recording_files::meeting_folder(dir_.path(), id);
    const auto elsewhere = dir_.path() / "elsewhere";
    // The recordings still exist behind the link, so the failure below comes from not following it
    // and not from absent files.
    std::filesystem::rename(folder, elsewhere);
    std::filesystem::create_directory_symlink(elsewhere, folder);
    ProcessingJob job;
    job.meeting_id = id;
    job.clock = clock_;
    int calls = 0;
    transcriber_->on_call = [&](ports::StageReporter&) { ++calls; };

    const auto ended = run_transcription_stage(stage_context(), job, folder);
    ASSERT_TRUE(ended.has_value());
    EXPECT_EQ(ended->kind, JobOutcome::Kind::Failed);
    EXPECT_EQ(ended->failure.stage, ProcessingStage::Transcription);
    // Missing, as the link is not followed.
    EXPECT_EQ(ended->failure.reason,
              "録音のファイルを読めません（詳細: No such file or directory (os error 2)）");
    EXPECT_EQ(calls, 0);
    EXPECT_FALSE(std::filesystem::exists(elsewhere / "work"));

    // Now the target has a work folder of its own; a removal that followed the link would delete
    // the file in it.
    std::filesystem::create_directory(elsewhere / "work");
    sorvenda::testing::write_file_bytes(elsewhere / "work" / "keep", "not ours");
    remove_work_folder_below(folder);
    EXPECT_EQ(sorvenda::testing::read_file_bytes(elsewhere / "work" / "keep"), "not ours");
    EXPECT_TRUE(std::filesystem::is_symlink(folder));
}

}  // namespace
}  // namespace sorvenda::processing
