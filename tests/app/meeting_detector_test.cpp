/*
 * Drives MeetingDetector one round at a time with a fake microphone list, a fake prompt window and
 * the fixture's clock, and checks when a prompt is raised, dropped and shown. tick_at sets the
 * clock and runs a round; prompt() then reads the question held in the core, while shown() and
 * take_calls() tell what the detector believes is on screen and what the window was asked to do.
 * The two sides can differ for a while, since a dismissal or a settings change clears the question
 * at once and the detector catches up in its next round. The last test runs the real loop on its
 * own thread, so both fakes lock around their state.
 */
#include "app/meeting_detector.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "app/active_recording.h"
#include "core_fixture.h"
#include "store/settings.h"

namespace sorvenda::app {
namespace {

using Users = std::expected<std::vector<std::string>, std::string>;
constexpr auto kStarted = MeetingPromptKind::Started;
constexpr auto kEnded = MeetingPromptKind::Ended;

const std::string kZoom = "/opt/zoom/zoom";
const std::string kTeams = "/usr/bin/teams";
const std::string kChrome = "/opt/google/chrome/chrome";
const std::string kEditor = "/usr/bin/audacity";

// Repeats the last answer, be it a list or an error, until another is set. Calls are counted
// either way, which lets a test tell a round that skipped the list from one that read it.
class FakeMicUsers final : public ports::MicUsers {
  public:
    Users list_mic_users() override {
        std::scoped_lock lock(mutex_);
        ++calls_;
        return answer_;
    }
    void answer(Users users) {
        std::scoped_lock lock(mutex_);
        answer_ = std::move(users);
    }
    int calls() {
        std::scoped_lock lock(mutex_);
        return calls_;
    }

  private:
    std::mutex mutex_;
    Users answer_;   // guarded by mutex_
    int calls_ = 0;  // guarded by mutex_
};

// A call is recorded before the error is looked at, so a failed attempt still appears in
// take_calls(). An error stays in force until it is set back to nullopt.
class FakeWindow final : public MeetingPromptWindow {
  public:
    std::expected<void, std::string> show() override {
        std::scoped_lock lock(mutex_);
        calls_.push_back("show");
        if (show_error_)
            return std::unexpected(*show_error_);
        return {};
    }
    std::expected<void, std::string> hide() override {
        std::scoped_lock lock(mutex_);
        calls_.push_back("hide");
        if (hide_error_)
            return std::unexpected(*hide_error_);
        return {};
    }
    // The calls since the last take.
    std::vector<std::string> take_calls() {
        std::scoped_lock lock(mutex_);
        return std::exchange(calls_, {});
    }
    void fail_show(std::optional<std::string> error) {
        std::scoped_lock lock(mutex_);
        show_error_ = std::move(error);
    }
    void fail_hide(std::optional<std::string> error) {
        std::scoped_lock lock(mutex_);
        hide_error_ = std::move(error);
    }

  private:
    std::mutex mutex_;
    // All guarded by mutex_.
    std::vector<std::string> calls_;
    std::optional<std::string> show_error_;
    std::optional<std::string> hide_error_;
};

using Calls = std::vector<std::string>;

class MeetingDetectorTest : public testing::CoreTest {
  protected:
    // The fake list has to be in the ports before start_core takes them, and the core has to be in
    // the registry before the first tick, because the detector reaches the core only through the
    // registry.
    void SetUp() override {
        auto set = test_ports();
        set.mic_users = mic_;
        auto started = start_core(data_dir(), std::move(set));
        if (!started)
            throw std::runtime_error(started.error().message());
        core_ = *started;
        registry_->put(core_);
        mic_->answer(Users{});
    }

    // One round at the fake clock's time plus `seconds` from the start.
    void tick_at(std::int64_t seconds) {
        clock_->now_seconds = kStart + seconds;
        detector_.tick();
    }
    void users(std::vector<std::string> paths) { mic_->answer(Users{std::move(paths)}); }
    // Only the presence of an ActiveRecording matters here: a default-made one stands for a
    // running recording and null for none, without capturing any sound.
    void recording(bool on) {
        *core_->recording->lock() = on ? std::make_shared<app::ActiveRecording>() : nullptr;
    }
    std::optional<MeetingPromptKind> prompt() const { return current_meeting_prompt(*core_); }

    static constexpr std::int64_t kStart = 1'750'000'000;
    std::shared_ptr<FakeMicUsers> mic_ = std::make_shared<FakeMicUsers>();
    std::shared_ptr<FakeWindow> window_ = std::make_shared<FakeWindow>();
    std::shared_ptr<CoreRegistry> registry_ = std::make_shared<CoreRegistry>();
    std::shared_ptr<CoreState> core_;
    // Declared after registry_ and window_, since members are initialised in declaration order and
    // this one copies both pointers.
    MeetingDetector detector_{registry_, window_};
};

TEST_F(MeetingDetectorTest, ZoomTakingTheMicrophoneShowsTheStartedPromptOnce) {
    // The first round has an app that is no meeting app on the microphone, so the prompt at second
    // 2 is owed to Zoom and not to the microphone merely being in use.
    users({kEditor});
    tick_at(0);
    EXPECT_EQ(prompt(), std::nullopt);
    EXPECT_EQ(window_->take_calls(), Calls{});

    users({kEditor, kZoom});
    tick_at(2);
    EXPECT_EQ(prompt(), kStarted);
    EXPECT_EQ(detector_.shown(), kStarted);
    EXPECT_EQ(window_->take_calls(), Calls{"show"});

    tick_at(4);
    EXPECT_EQ(prompt(), kStarted);
    EXPECT_EQ(window_->take_calls(), Calls{});

    // Zoom lets go: the question goes away and the bar with it.
    users({});
    tick_at(6);
    EXPECT_EQ(prompt(), std::nullopt);
    EXPECT_EQ(window_->take_calls(), Calls{"hide"});
    EXPECT_EQ(detector_.shown(), std::nullopt);
}

TEST_F(MeetingDetectorTest, AMeetingAppAlreadyUsingTheMicrophoneRaisesNoPrompt) {
    users({kChrome});
    tick_at(0);
    EXPECT_EQ(prompt(), kStarted);
    window_->take_calls();
    // Dismissing clears the question in the core and hides the window itself, but the detector
    // still counts the bar as shown. That is why the next round sends a second hide.
    dismiss_meeting_prompt(*core_, *window_);
    EXPECT_EQ(window_->take_calls(), Calls{"hide"});

    // Zoom joins while Chrome still holds the microphone: no change, no prompt.
    users({kChrome, kZoom});
    tick_at(2);
    EXPECT_EQ(window_->take_calls(), Calls{"hide"});  // the dismissed bar catches up
    tick_at(4);
    EXPECT_EQ(prompt(), std::nullopt);
    EXPECT_EQ(window_->take_calls(), Calls{});
}

TEST_F(MeetingDetectorTest, AnIgnoredPromptExpiresAfter30SecondsAndDoesNotComeBack) {
    users({kZoom});
    tick_at(0);
    // Raised at second 0, the prompt still stands at 29 and is gone at exactly 30. Zoom holds the
    // microphone throughout, so the later rounds show that an unchanged user does not raise it
    // again.
    tick_at(29);
    EXPECT_EQ(prompt(), kStarted);
    EXPECT_EQ(window_->take_calls(), Calls{"show"});

    tick_at(30);
    EXPECT_EQ(prompt(), std::nullopt);
    EXPECT_EQ(window_->take_calls(), Calls{"hide"});

    tick_at(32);
    tick_at(100);
    EXPECT_EQ(prompt(), std::nullopt);
    EXPECT_EQ(window_->take_calls(), Calls{});
}

TEST_F(MeetingDetectorTest, AStartedPromptGoesWhenARecordingBegins) {
    users({kZoom});
    tick_at(0);
    recording(true);
    tick_at(2);
    EXPECT_EQ(prompt(), std::nullopt);
    EXPECT_EQ(window_->take_calls(), (Calls{"show", "hide"}));
}

TEST_F(MeetingDetectorTest, TheEndedPromptComesOncePerRecordingWhenTheMeetingAppLetsGo) {
    recording(true);
    users({kTeams});
    tick_at(0);
    tick_at(2);
    EXPECT_EQ(prompt(), std::nullopt);

    // The editor still holds the microphone here. The question depends on the meeting apps having
    // left, not on the microphone being free.
    users({kEditor});
    tick_at(4);
    EXPECT_EQ(prompt(), kEnded);
    EXPECT_EQ(window_->take_calls(), Calls{"show"});
    dismiss_meeting_prompt(*core_, *window_);
    window_->take_calls();

    // Teams comes back and leaves again in the same recording: no second question.
    users({kTeams});
    tick_at(6);
    users({});
    tick_at(8);
    EXPECT_EQ(prompt(), std::nullopt);
    EXPECT_EQ(window_->take_calls(), Calls{"hide"});  // the dismissed bar catches up

    // The next recording asks again.
    recording(false);
    // A round without a recording has to pass here, so that the detector sees the first recording
    // end and may ask once more in the next.
    tick_at(10);
    recording(true);
    users({kTeams});
    tick_at(12);
    users({});
    tick_at(14);
    EXPECT_EQ(prompt(), kEnded);
}

TEST_F(MeetingDetectorTest, TheEndedPromptGoesWhenTheRecordingStops) {
    recording(true);
    users({kZoom});
    tick_at(0);
    users({});
    tick_at(2);
    ASSERT_EQ(prompt(), kEnded);
    recording(false);
    tick_at(4);
    EXPECT_EQ(prompt(), std::nullopt);
    EXPECT_EQ(window_->take_calls(), (Calls{"show", "hide"}));
}

TEST_F(MeetingDetectorTest, ARecordingWithoutMeetingAppsNeverAsksToStop) {
    recording(true);
    users({kEditor});
    for (std::int64_t t = 0; t <= 10; t += 2)
        tick_at(t);
    users({});
    tick_at(12);
    EXPECT_EQ(prompt(), std::nullopt);
    EXPECT_EQ(window_->take_calls(), Calls{});
}

TEST_F(MeetingDetectorTest, OnlyExactlyOffTurnsTheFeatureOff) {
    struct Case {
        std::optional<std::string> value;
        bool on;
    };
    // The missing value comes first because the later cases write the setting into the same store
    // and nothing removes it again.
    const Case cases[] = {
        {std::nullopt, true}, {"on", true}, {"Off", true},
        {" off", true},       {"", true},   {"off", false},
    };
    std::int64_t t = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value.value_or("<missing>"));
        if (c.value) {
            ASSERT_TRUE(store::write_setting(core_->store, "meeting_prompt", *c.value));
        }
        // An empty round before each case makes Zoom's arrival a change every time. The call count
        // is taken after that round, so the difference covers the second round alone: 1 when the
        // feature is on, and 0 when it is off, as the list is then not even read.
        users({});
        tick_at(t += 2);
        users({kZoom});
        const int calls_before = mic_->calls();
        tick_at(t += 2);
        EXPECT_EQ(prompt(), c.on ? std::optional(kStarted) : std::nullopt);
        EXPECT_EQ(mic_->calls() - calls_before, c.on ? 1 : 0);
        dismiss_meeting_prompt(*core_, *window_);
    }
}

TEST_F(MeetingDetectorTest, TurningTheFeatureOffTakesThePromptDown) {
    users({kZoom});
    tick_at(0);
    ASSERT_EQ(prompt(), kStarted);
    // Saving "off" clears the question in the core straight away but does not touch the window;
    // the hide comes with the round at second 2.
    ASSERT_TRUE(save_meeting_prompt_setting(*core_, false));
    EXPECT_EQ(prompt(), std::nullopt);
    EXPECT_EQ(store::read_setting(core_->store, "meeting_prompt").value(), "off");

    tick_at(2);
    EXPECT_EQ(window_->take_calls(), (Calls{"show", "hide"}));

    // Back on with Zoom still holding the microphone: the feature saw nothing while off, so this
    // is a change.
    ASSERT_TRUE(save_meeting_prompt_setting(*core_, true));
    EXPECT_EQ(store::read_setting(core_->store, "meeting_prompt").value(), "on");
    tick_at(4);
    EXPECT_EQ(prompt(), kStarted);
}

TEST_F(MeetingDetectorTest, AFailingListIsLoggedOnceAndChangesNothingButTheExpiry) {
    users({kZoom});
    tick_at(0);
    ASSERT_EQ(prompt(), kStarted);

    ::testing::internal::CaptureStderr();
    mic_->answer(std::unexpected(
        std::string("音声の受け口の一覧を読めません（録音側の端末が見つかりません）")));
    // Two failing rounds in a row give one log line. They leave the prompt standing, since a list
    // that can't be read does not mean that Zoom has left, yet the expiry at second 30 still runs
    // while the list fails.
    tick_at(2);
    tick_at(4);
    const std::string logged = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(
        logged,
        "マイクを使っているアプリを読めません（会議の通知は出しません）: 音声の受け口の一覧を読めません（録音側の端末が見つかりません）\n");
    EXPECT_EQ(prompt(), kStarted);
    tick_at(30);
    EXPECT_EQ(prompt(), std::nullopt);

    // A success in between: the next failure is logged again.
    ::testing::internal::CaptureStderr();
    users({kZoom});
    tick_at(32);
    mic_->answer(std::unexpected(std::string("x")));
    tick_at(34);
    tick_at(36);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "マイクを使っているアプリを読めません（会議の通知は出しません）: x\n");
}

TEST_F(MeetingDetectorTest, AFailingListDuringARecordingStillResetsAfterIt) {
    recording(true);
    users({kZoom});
    tick_at(0);
    recording(false);
    mic_->answer(std::unexpected(std::string("x")));
    ::testing::internal::CaptureStderr();
    // The only round without a recording is also one where the list fails, so the reset must not
    // depend on a readable list. If the sight of Zoom from second 0 survived it, the round at
    // second 4 would take Zoom for having just left and raise the ended prompt.
    tick_at(2);
    ::testing::internal::GetCapturedStderr();

    // The recording that follows starts with clean flags: Zoom leaving raises nothing unless it
    // was seen during this recording.
    recording(true);
    users({});
    tick_at(4);
    EXPECT_EQ(prompt(), std::nullopt);
}

TEST_F(MeetingDetectorTest, AFailedShowingIsLoggedAndTriedAgain) {
    window_->fail_show("会議の問いかけのバーを作れません: no display");
    users({kZoom});
    ::testing::internal::CaptureStderr();
    tick_at(0);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "会議の問いかけのバーを作れません: no display\n");
    // A failed show leaves shown() empty although the question stands in the core, and this
    // difference makes the next round try again.
    EXPECT_EQ(detector_.shown(), std::nullopt);

    window_->fail_show(std::nullopt);
    tick_at(2);
    EXPECT_EQ(detector_.shown(), kStarted);
    EXPECT_EQ(window_->take_calls(), (Calls{"show", "show"}));

    // A failed hide is handled differently from a failed show: it is logged, but shown() is
    // cleared all the same.
    window_->fail_hide("gone");
    users({});
    ::testing::internal::CaptureStderr();
    tick_at(4);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "会議の問いかけのバーを隠せません: gone\n");
    EXPECT_EQ(detector_.shown(), std::nullopt);
}

TEST_F(MeetingDetectorTest, NothingHappensUntilACoreIsRegistered) {
    auto empty = std::make_shared<CoreRegistry>();
    // This detector has a registry of its own that stays empty. The fixture's core, and with it
    // the microphone list, is out of its reach, hence no call at all.
    MeetingDetector detector(empty, window_);
    users({kZoom});
    detector.tick();
    EXPECT_EQ(mic_->calls(), 0);
    EXPECT_EQ(window_->take_calls(), Calls{});
}

TEST(MeetingPromptPosition, BottomRightWithTheScaledMarginNeverPastTheTopLeft) {
    struct Case {
        ScreenRect area;
        double scale;
        std::int32_t width, height;
        ScreenPoint expected;
    };
    // The margin is 16 times the scale, cut to a whole number, while width and height are already
    // in screen pixels and are not scaled again. First case: the margin is 24, so x = 2560 - 840 -
    // 24 = 1696 and y = 1400 - 84 - 24 = 1292. In the last case x would be -1280 + 500 - 560 - 16
    // = -1356 and y would be -32, so both are held at the area's corner.
    const Case cases[] = {
        {{0, 0, 2560, 1400}, 1.5, 840, 84, {1696, 1292}},
        {{0, 0, 1920, 1040}, 1.0, 560, 56, {1344, 968}},
        {{1920, 100, 1280, 700}, 1.25, 700, 70, {2480, 710}},  // 16 × 1.25 = 20
        {{1920, 100, 1280, 700}, 1.1, 700, 70, {2483, 713}},   // 17.6 cut to 17
        {{-1280, 0, 500, 40}, 1.0, 560, 56, {-1280, 0}},       // larger than the area
    };
    for (const auto& c : cases) {
        EXPECT_EQ(meeting_prompt_position(c.area, c.scale, c.width, c.height), c.expected)
            << c.area.x << "," << c.area.y << " scale " << c.scale;
    }
}

// The detector thread against the page's commands and the recording's start and stop.
TEST_F(MeetingDetectorTest, TheThreadSharesThePromptWithTheCommands) {
    users({kZoom});
    std::jthread thread([this](std::stop_token stop) {
        run_meeting_detector(registry_, window_, std::chrono::milliseconds(1), stop);
    });
    for (int i = 0; i < 200; ++i) {
        // The periods 3, 7 and 5 share no factor, so every mix of microphone users, recording
        // state and dismissal comes up within 105 steps, and 200 steps cover them all. The pause
        // lets the detector's rounds fall between and into these changes.
        users(i % 3 == 0 ? std::vector<std::string>{} : std::vector<std::string>{kTeams});
        recording(i % 7 < 3);
        if (i % 5 == 0)
            dismiss_meeting_prompt(*core_, *window_);
        (void)prompt();
        std::this_thread::sleep_for(std::chrono::microseconds(300));
    }
    thread.request_stop();
    // Joined before the test ends, so that no round is still using the core or the fakes when the
    // fixture is torn down. The order of events differs from run to run, so the check is only that
    // the loop has read the list at least once.
    thread.join();
    EXPECT_GT(mic_->calls(), 0);
}

}  // namespace
}  // namespace sorvenda::app
