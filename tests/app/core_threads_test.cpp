// The core with its two periodic threads, started as the application starts them and stopped as
// an orderly quit stops them: nothing is left running or holding the core.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

#include "app/meeting_detector.h"
#include "app/recording_status.h"
#include "app/supervisor.h"
#include "core_fixture.h"

namespace sorvenda::app {
namespace {

using namespace std::chrono_literals;

class CountingMicUsers final : public ports::MicUsers {
  public:
    std::expected<std::vector<std::string>, std::string> list_mic_users() override {
        ++calls;
        return std::vector<std::string>{"/opt/zoom/zoom"};
    }
    std::atomic<int> calls{0};
};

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
    void SetUp() override {
        auto ports = test_ports();
        ports.mic_users = mic_;
        auto core = start_core(data_dir(), std::move(ports));
        ASSERT_TRUE(core) << core.error().message();
        registry_->put(*core);
    }

    // The steps the application gives its supervisor.
    SupervisorSteps steps() {
        return SupervisorSteps{
            .supervise_recording = [](CoreState& core) { supervise_recording(core); },
            .start_due_schedules = {},
            .refresh_recording_indicators = [this] { ++refreshed_; },
        };
    }

    template <class Done>
    static void wait_until(Done done) {
        while (!done())
            std::this_thread::sleep_for(1ms);
    }

    std::shared_ptr<CountingMicUsers> mic_ = std::make_shared<CountingMicUsers>();
    std::shared_ptr<CountingPromptWindow> window_ = std::make_shared<CountingPromptWindow>();
    std::shared_ptr<CoreRegistry> registry_ = std::make_shared<CoreRegistry>();
    std::atomic<int> refreshed_{0};
};

TEST_F(CoreThreadsTest, BothThreadsTickAndAQuitStopsAndJoinsThemLeavingTheCoreUnheld) {
    std::weak_ptr<CoreState> core = registry_->get();
    {
        auto supervisor = spawn_recording_supervisor(registry_, steps(), 2ms);
        auto detector = spawn_meeting_detector(registry_, window_, 2ms);
        ASSERT_TRUE(supervisor.joinable());
        ASSERT_TRUE(detector.joinable());
        wait_until([&] { return refreshed_.load() >= 5 && mic_->calls.load() >= 5; });
        EXPECT_EQ(window_->shown.load(), 1);
        supervisor.request_stop();
        detector.request_stop();
    }
    const int refreshed = refreshed_.load();
    const int calls = mic_->calls.load();
    registry_->put(nullptr);
    EXPECT_TRUE(core.expired()) << "a thread still holds the core";
    std::this_thread::sleep_for(20ms);
    EXPECT_EQ(refreshed_.load(), refreshed);
    EXPECT_EQ(mic_->calls.load(), calls);
}

// The threads sleep a second and two between rounds: a quit must not wait for the sleep to end.
TEST_F(CoreThreadsTest, AStopRequestEndsTheSleepAtOnce) {
    {
        auto supervisor = spawn_recording_supervisor(registry_, steps(), 1h);
        auto detector = spawn_meeting_detector(registry_, window_, 1h);
        ASSERT_TRUE(supervisor.joinable());
        ASSERT_TRUE(detector.joinable());
    }
    EXPECT_EQ(refreshed_.load(), 0);
    EXPECT_EQ(mic_->calls.load(), 0);
}

}  // namespace
}  // namespace sorvenda::app
