/*
 * Drives the supervisor tick by tick against a real store and real files, and observes it through
 * a log of step names, the counted ticks and whether an expired voice file still exists. The
 * registry starts empty, so a test decides when ticks begin to count by putting the core in it.
 * Deleting the file is the sign that the purge ran, so the moment a test creates it matters:
 * before a tick that purges, or just after one. The last test runs the real loop on its own thread
 * instead of calling the tick itself.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "app/supervisor.h"
#include "core_fixture.h"
#include "recording_files/recording_files.h"
#include "store/settings.h"

namespace sorvenda::app {
namespace {

namespace fs = std::filesystem;

class SupervisorTest : public testing::CoreTest {
  protected:
    // The core is started but not registered here. The 30-day retention is what makes a 31-day-old
    // recording due for deletion.
    void SetUp() override {
        core_ = start();
        ASSERT_TRUE(store::write_setting(core_->store, "audio_retention", "days30"));
    }

    // A completed meeting 31 days old with its own voice file.
    fs::path expired_recording() {
        // Ids count up from 1, so a test can make several recordings without their rows or file
        // paths colliding.
        const std::int64_t id = ++last_id_;
        sql(core_->store,
            "INSERT INTO meetings (id, title, started_at, duration_seconds, status, completed_at) "
            "VALUES (" +
                std::to_string(id) + ", 't', 0, 1, 'completed', " +
                std::to_string(clock_->now() - 31 * 86'400) + ")");
        const auto path = recording_files::recording_file_paths(data_dir(), id).own_voice;
        fs::create_directories(path.parent_path());
        sorvenda::testing::write_file_bytes(path, "audio");
        return path;
    }

    // The steps capture this fixture and append to its log, so the log's order is the order in
    // which the supervisor called them.
    SupervisorSteps recording_steps() {
        return SupervisorSteps{
            .supervise_recording = [this](CoreState&) { log_.push_back("recording"); },
            .start_due_schedules = [this](CoreState&) { log_.push_back("schedules"); },
            .refresh_recording_indicators = [this] { log_.push_back("refresh"); },
        };
    }

    std::shared_ptr<CoreState> core_;
    std::shared_ptr<CoreRegistry> registry_ = std::make_shared<CoreRegistry>();
    std::vector<std::string> log_;
    std::int64_t last_id_ = 0;
};

TEST_F(SupervisorTest, WithoutACoreOnlyTheIndicatorsAreRefreshedAndNoTickIsCounted) {
    const auto audio = expired_recording();
    RecordingSupervisor supervisor(registry_, recording_steps());
    supervisor.tick();
    supervisor.tick();
    EXPECT_EQ(log_, (std::vector<std::string>{"refresh", "refresh"}));
    EXPECT_EQ(supervisor.counted_ticks(), 0u);
    EXPECT_TRUE(fs::exists(audio));
}

TEST_F(SupervisorTest, TheFirstCountedTickPurgesThenChecksTheRecordingThenSchedulesThenRefreshes) {
    const auto audio = expired_recording();
    registry_->put(core_);
    SupervisorSteps steps = recording_steps();
    // Checks the file from inside the step: had the purge not run yet, the logged name would
    // differ and the comparison below would fail.
    steps.supervise_recording = [&](CoreState& core) {
        EXPECT_EQ(&core, core_.get());
        log_.push_back(fs::exists(audio) ? "recording before purge" : "recording");
    };
    RecordingSupervisor supervisor(registry_, steps);
    supervisor.tick();
    EXPECT_EQ(log_, (std::vector<std::string>{"recording", "schedules", "refresh"}));
    EXPECT_EQ(supervisor.counted_ticks(), 1u);
    EXPECT_FALSE(fs::exists(audio));
}

TEST_F(SupervisorTest, ThePurgeRunsOnEvery3600thCountedTickOnly) {
    RecordingSupervisor supervisor(registry_, {});
    supervisor.tick();  // not counted: no core yet
    registry_->put(core_);
    supervisor.tick();  // counted tick 0
    EXPECT_EQ(supervisor.counted_ticks(), 1u);

    // Created after counted tick 0 has already purged, so only a later purge can remove it.
    const auto audio = expired_recording();
    // Counted ticks 1 to 3599; with tick 0 that makes 3600, and the next one is number 3600, the
    // first multiple after 0.
    for (int i = 1; i < 3600; ++i) {
        supervisor.tick();
        if (i == 1800) {
            registry_->put(nullptr);
            supervisor.tick();  // uncounted ticks do not bring the purge closer
            supervisor.tick();
            registry_->put(core_);
        }
    }
    EXPECT_EQ(supervisor.counted_ticks(), 3600u);
    EXPECT_TRUE(fs::exists(audio));
    supervisor.tick();  // counted tick 3600
    EXPECT_FALSE(fs::exists(audio));
}

TEST_F(SupervisorTest, AnUnreadableSettingIsLoggedAndTheTickGoesOn) {
    registry_->put(core_);
    // Makes reading the retention setting fail while the core itself stays registered.
    sql(core_->store, "DROP TABLE settings");
    RecordingSupervisor supervisor(registry_, recording_steps());
    ::testing::internal::CaptureStderr();
    supervisor.tick();
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(err,
              "音声の自動削除に失敗しました: 会議の保存先を扱えません: no such table: settings\n");
    EXPECT_EQ(log_, (std::vector<std::string>{"recording", "schedules", "refresh"}));
    EXPECT_EQ(supervisor.counted_ticks(), 1u);
}

TEST_F(SupervisorTest, AFailedPurgeIsLoggedAndTheTickGoesOn) {
    registry_->put(core_);
    const auto audio = expired_recording();
    fs::remove(audio);
    // A directory with something in it now stands at the voice file's path, so deleting it as a
    // file fails.
    fs::create_directories(audio / "inside");
    RecordingSupervisor supervisor(registry_, recording_steps());
    ::testing::internal::CaptureStderr();
    supervisor.tick();
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_TRUE(err.ends_with(
        "音声の自動削除に失敗しました: 会議の録音のファイルを読めません: Is a directory (os error 21)\n"))
        << err;
    EXPECT_EQ(log_.size(), 3u);
}

TEST_F(SupervisorTest, AStepThatThrowsAfterThePurgeStillCountsItsTick) {
    registry_->put(core_);
    const auto first = expired_recording();
    SupervisorSteps steps = recording_steps();
    bool throw_now = true;
    steps.supervise_recording = [&](CoreState&) {
        // Throws on the first call only, as the exchange clears the flag while reading it.
        if (std::exchange(throw_now, false))
            throw std::runtime_error("device check failed");
    };
    RecordingSupervisor supervisor(registry_, steps);
    EXPECT_THROW(supervisor.tick(), std::runtime_error);
    EXPECT_FALSE(fs::exists(first));
    EXPECT_EQ(supervisor.counted_ticks(), 1u);

    // Had the throwing tick not been counted, the next would be number 0 again and would purge
    // this file.
    const auto second = expired_recording();
    supervisor.tick();
    EXPECT_TRUE(fs::exists(second)) << "the purge ran again on the next tick";
    EXPECT_EQ(supervisor.counted_ticks(), 2u);
}

TEST_F(SupervisorTest, TheLoopSleepsBeforeEachTick) {
    registry_->put(core_);
    std::atomic<int> refreshed{0};
    std::atomic<int> checked{0};
    SupervisorSteps steps{
        .supervise_recording = [&](CoreState&) { ++checked; },
        .start_due_schedules = {},
        .refresh_recording_indicators = [&] { ++refreshed; },
    };
    const auto began = std::chrono::steady_clock::now();
    std::chrono::steady_clock::time_point first_tick{};
    std::atomic<bool> seen_first{false};
    // Replaces the refresh step set above to also note the time of the first tick. Only the loop's
    // thread writes that time, and it is read after the join, so it needs no atomic.
    steps.refresh_recording_indicators = [&] {
        if (!seen_first.exchange(true))
            first_tick = std::chrono::steady_clock::now();
        ++refreshed;
    };
    {
        // Leaving this scope requests the stop and joins the thread, which must happen before the
        // locals captured by reference are read or destroyed.
        std::jthread thread([&](std::stop_token stop) {
            run_recording_supervisor(registry_, steps, std::chrono::milliseconds(20), stop);
        });
        while (refreshed.load() < 3)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_GE(first_tick - began, std::chrono::milliseconds(20));
    // The recording check comes before the refresh within a tick, so three refreshes imply at
    // least three checks.
    EXPECT_GE(checked.load(), 3);
}

}  // namespace
}  // namespace sorvenda::app
