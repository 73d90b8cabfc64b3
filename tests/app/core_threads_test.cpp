// The core with its two periodic threads, started as the application starts them and stopped as
// an orderly quit stops them: nothing is left running or holding the core.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

#include "app/ending.h"
#include "app/meeting_detector.h"
#include "app/processing_context.h"
#include "app/recording_status.h"
#include "app/supervisor.h"
#include "core_fixture.h"
#include "processing/cancel.h"
#include "processing/job.h"
#include "processing/queue.h"
#include "store/meetings.h"
#include "testing/temp_dir.h"

namespace sorvenda::app {
namespace {

using namespace std::chrono_literals;

// Reports the same program as using the microphone on every call. The counter is atomic because
// the detector thread raises it while the test reads it.
class CountingMicUsers final : public ports::MicUsers {
  public:
    std::expected<std::vector<std::string>, std::string> list_mic_users() override {
        ++calls;
        return std::vector<std::string>{"/opt/zoom/zoom"};
    }
    std::atomic<int> calls{0};
};

// Counts how often the prompt is shown, from the detector's thread, and accepts every hide.
class CountingPromptWindow final : public MeetingPromptWindow {
  public:
    std::expected<void, std::string> show() override {
        ++shown;
        return {};
    }
    std::expected<void, std::string> hide() override { return {}; }
    std::atomic<int> shown{0};
};

class CoreThreadsTest : public testing::CoreTest {
  protected:
    // The microphone port is replaced before the start, since the core takes its ports then.
    // Afterwards the registry is the one owner the test keeps: the local result ends with this
    // function, and the check for a core nobody holds depends on that.
    void SetUp() override {
        auto ports = test_ports();
        ports.mic_users = mic_;
        auto core = start_core(data_dir(), std::move(ports));
        ASSERT_TRUE(core) << core.error().message();
        registry_->put(*core);
    }

    // The steps the application gives its supervisor.
    SupervisorSteps steps() {
        // The refresh step merely counts, so its number is the number of supervisor rounds. No
        // step for due schedules is given.
        return SupervisorSteps{
            .supervise_recording = [](CoreState& core) { supervise_recording(core); },
            .start_due_schedules = {},
            .refresh_recording_indicators = [this] { ++refreshed_; },
        };
    }

    template <class Done>
    static void wait_until(Done done) {
        // There is no time limit here, so the condition has to be one that the running threads
        // will make true.
        while (!done())
            std::this_thread::sleep_for(1ms);
    }

    std::shared_ptr<CountingMicUsers> mic_ = std::make_shared<CountingMicUsers>();
    std::shared_ptr<CountingPromptWindow> window_ = std::make_shared<CountingPromptWindow>();
    std::shared_ptr<CoreRegistry> registry_ = std::make_shared<CoreRegistry>();
    std::atomic<int> refreshed_{0};
};

TEST_F(CoreThreadsTest, BothThreadsTickAndAQuitStopsAndJoinsThemLeavingTheCoreUnheld) {
    // A weak pointer watches the core without keeping it alive; a shared one would make the check
    // below fail by itself.
    std::weak_ptr<CoreState> core = registry_->get();
    {
        // The handles live in this block, and leaving it joins both threads. What follows can
        // therefore read final counts.
        auto supervisor = spawn_recording_supervisor(registry_, steps(), 2ms);
        auto detector = spawn_meeting_detector(registry_, window_, 2ms);
        ASSERT_TRUE(supervisor.joinable());
        ASSERT_TRUE(detector.joinable());
        // Five rounds of each thread show that they repeat and do not run just once.
        wait_until([&] { return refreshed_.load() >= 5 && mic_->calls.load() >= 5; });
        // The same program was seen in at least five rounds, yet the prompt came up once: a use
        // already announced is not announced again.
        EXPECT_EQ(window_->shown.load(), 1);
        // Both stops are asked for before either thread is joined, so the two can wind down
        // together.
        supervisor.request_stop();
        detector.request_stop();
    }
    const int refreshed = refreshed_.load();
    const int calls = mic_->calls.load();
    // Drops the registry's own reference, so the core must now be gone unless a thread or the
    // prompt's side kept one.
    registry_->put(nullptr);
    EXPECT_TRUE(core.expired()) << "a thread still holds the core";
    // Twenty milliseconds are ten periods of 2 ms, long enough for a thread that was still alive
    // to raise a counter.
    std::this_thread::sleep_for(20ms);
    EXPECT_EQ(refreshed_.load(), refreshed);
    EXPECT_EQ(mic_->calls.load(), calls);
}

// The threads sleep a second and two between rounds: a quit must not wait for the sleep to end.
TEST_F(CoreThreadsTest, AStopRequestEndsTheSleepAtOnce) {
    {
        // With a period of an hour, a sleep that ignored the stop would hold the test here for
        // that hour. No stop is requested explicitly; destroying the handles at the end of the
        // block has to do it.
        auto supervisor = spawn_recording_supervisor(registry_, steps(), 1h);
        auto detector = spawn_meeting_detector(registry_, window_, 1h);
        ASSERT_TRUE(supervisor.joinable());
        ASSERT_TRUE(detector.joinable());
    }
    // Zero rounds show that the threads wait first and work afterwards, and that a stop during the
    // wait does not start one last round.
    EXPECT_EQ(refreshed_.load(), 0);
    EXPECT_EQ(mic_->calls.load(), 0);
}

// Echo removal that runs until the job is asked to stop, as a long recording's would.
class EndlessEchoRemover final : public ports::EchoRemover {
  public:
    std::expected<void, ports::WorkError> remove_echo(const std::filesystem::path&,
                                                      const std::filesystem::path&,
                                                      std::span<const ports::TimingRecord>,
                                                      std::span<const ports::TimingRecord>,
                                                      const std::filesystem::path&,
                                                      ports::StageReporter& reporter) override {
        // Set before the loop, so the test can wait until the job is truly inside this stage and
        // then quit.
        entered.store(true);
        // The reporter is the sole way out, so the thread can be joined only if the ending passes
        // its cancel request on to the running job.
        while (!reporter.cancel_requested())
            std::this_thread::sleep_for(1ms);
        return std::unexpected(ports::WorkError::cancelled());
    }
    std::atomic<bool> entered{false};
};

class CoreEndingTest : public testing::CoreTest {
  protected:
    template <class Done>
    static void wait_until(Done done) {
        while (!done())
            std::this_thread::sleep_for(1ms);
    }

    // A recorded meeting with a second of silence in each voice.
    std::int64_t recorded_meeting(const CoreState& core) {
        // The start lies an hour back on the fake clock, and the meeting is then marked as
        // recorded with a duration of 1.
        auto id = store::insert_recording_meeting(core.store, "会議", clock_->now() - 3600);
        EXPECT_TRUE(id);
        EXPECT_TRUE(store::mark_recorded(core.store, *id, 1));
        std::filesystem::create_directories(folder(*id));
        for (auto voice : {ports::Voice::Own, ports::Voice::Remote}) {
            // The size is in bytes: 16,000 samples of two bytes each make 32,000.
            const auto header = recording_files::wav_header(32000);
            std::string bytes(reinterpret_cast<const char*>(header.data()), header.size());
            bytes.append(32000, '\0');
            sorvenda::testing::write_file_bytes(recording_files::voice_wav_path(folder(*id), voice),
                                                bytes);
            std::string timing;
            // Writes one 16-byte record, two unsigned 64-bit numbers with the lowest byte first.
            // 16000 is 0x3e80, so its bytes are 80, 3e and six zeros, whatever the byte order of
            // the machine.
            for (std::uint64_t value : {std::uint64_t{1'000'000}, std::uint64_t{16000}})
                for (int i = 0; i < 8; ++i)
                    timing.push_back(static_cast<char>((value >> (8 * i)) & 0xff));
            sorvenda::testing::write_file_bytes(
                recording_files::timing_file_path(folder(*id), voice), timing);
        }
        return *id;
    }

    store::MeetingStatus status_of(const CoreState& core, std::int64_t id) {
        auto meeting = store::read_meeting(core.store, id);
        EXPECT_TRUE(meeting && *meeting);
        // A missing meeting is already reported above; the fallback just avoids reading an empty
        // optional, and Recording is a status that no check here expects.
        return meeting && *meeting ? (*meeting)->status : store::MeetingStatus::Recording;
    }
};

// A quit while a meeting is being processed and another waits: the "processing" thread is joined
// and lets go of the core, and the next start repairs both meetings.
TEST_F(CoreEndingTest, AQuitDuringProcessingJoinsTheThreadAndTheNextStartRepairsTheMeetings) {
    auto echo = std::make_shared<EndlessEchoRemover>();
    auto ports = test_ports();
    ports.echo_remover = echo;
    auto started = start_core(data_dir(), std::move(ports));
    ASSERT_TRUE(started) << started.error().message();
    // Moving out leaves the result empty. With a copy, it would keep the core alive and the expiry
    // check below could not pass.
    std::shared_ptr<CoreState> core = std::move(*started);
    const std::int64_t running = recorded_meeting(*core);
    const std::int64_t queued = recorded_meeting(*core);
    const auto choice = processing::PeopleChoice::unchanged();
    auto first = processing::enqueue_processing(processing_context(*core), running,
                                                processing::start_request(choice));
    ASSERT_TRUE(first) << first.error().message();
    auto second = processing::enqueue_processing(processing_context(*core), queued,
                                                 processing::start_request(choice));
    ASSERT_TRUE(second) << second.error().message();
    EXPECT_EQ(second->status, store::MeetingStatus::Queued);
    // Without this wait the quit could come before the first job has begun, and the test would not
    // cover a stop in the middle of a stage.
    wait_until([&] { return echo->entered.load(); });

    end_core(*core);
    EXPECT_TRUE(core->job_runner->idle());
    EXPECT_FALSE(core->ahead_reads.joinable()) << "the start's reads ahead outlive the ending";
    // The ending stops the work but does not rewrite the rows: both keep the status they had, and
    // that is what tells the next start which meetings were cut short.
    EXPECT_EQ(status_of(*core, running), store::MeetingStatus::Processing);
    EXPECT_EQ(status_of(*core, queued), store::MeetingStatus::Queued);
    // Taken before the reset, so that it can show whether the test's reference was the last one.
    std::weak_ptr<CoreState> held = core;
    core.reset();
    EXPECT_TRUE(held.expired()) << "the processing thread still holds the core";

    // The second start opens the same data folder with the ordinary test ports, as a new run of
    // the application would.
    auto next = start_core(data_dir(), test_ports());
    ASSERT_TRUE(next) << next.error().message();
    // A job that had begun is marked as failed and given a reason the user can read.
    EXPECT_EQ(status_of(**next, running), store::MeetingStatus::Failed);
    auto failure = processing::processing_failure_record((*next)->store, running);
    ASSERT_TRUE(failure && *failure);
    EXPECT_EQ((*failure)->reason, "アプリが閉じられたので、整形処理が途中で止まりました");
    // The waiting meeting had no work done on it, so it returns to Recorded and not to Failed.
    EXPECT_EQ(status_of(**next, queued), store::MeetingStatus::Recorded);
}

}  // namespace
}  // namespace sorvenda::app
