/*
 * Runs a recording against a fake clock, disk and capture, and checks what a poll of its status
 * reports and what a supervisor tick does to it. A test begins a recording, sends chunks or device
 * events, waits until they are delivered, and then polls with status() or runs tick(). Free space,
 * the time limit and device events take effect on a tick, so the fakes are set first and the tick
 * follows. A recording that a tick has ended shows as an empty slot, a pending notice and a higher
 * finished_recordings count.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <future>
#include <memory>
#include <string>

#include "app/core_registry.h"
#include "app/recording.h"
#include "app/recording_json.h"
#include "app/recording_status.h"
#include "app/supervisor.h"
#include "recording_fixture.h"

#include <nlohmann/json.hpp>

namespace sorvenda::app {
namespace {

using app::VoiceHealth;
using ports::Voice;

class RecordingStatusTest : public testing::RecordingTest {
  protected:
    void SetUp() override {
        RecordingTest::SetUp();
        // The supervisor reaches the core through the registry, so without this a tick would find
        // no recording to check.
        registry_->put(core_);
    }

    // The supervisor as the application runs it, with this module's check as its recording step.
    void tick() { supervisor_.tick(); }

    // Throws when nothing is recording, because gtest's ASSERT macros cannot be used in a function
    // that returns a value; gtest reports the exception as a failure. A poll uses up the levels
    // gathered so far, so a test that checks levels keeps the result instead of calling again.
    app::RecordingStatus status() {
        auto s = recording_status(*core_);
        if (!s)
            throw std::runtime_error("no recording");
        return *s;
    }

    // Must stay above supervisor_: members are initialised in the order they are declared, and
    // supervisor_ copies this pointer.
    std::shared_ptr<CoreRegistry> registry_ = std::make_shared<CoreRegistry>();
    // A tick runs with the other two steps left empty.
    RecordingSupervisor supervisor_{registry_,
                                    SupervisorSteps{.supervise_recording = supervise_recording,
                                                    .start_due_schedules = {},
                                                    .refresh_recording_indicators = {}}};
};

TEST_F(RecordingStatusTest, NothingRecordingGivesNoStatus) {
    EXPECT_EQ(recording_status(*core_), std::nullopt);
}

TEST_F(RecordingStatusTest, AFreshRecordingReportsItsFieldsInOrder) {
    const auto record = begin();
    clock_->now_seconds += 5;
    const auto json = app::serialize_recording_status(status());
    // Compared as text, because the order of the fields is part of the check. An absent value is
    // written as null, not left out. The title goes through the JSON library so that it gets the
    // same quoting and escapes.
    EXPECT_EQ(
        json.dump(),
        "{\"meeting_id\":" + std::to_string(record.id) +
            ",\"title\":" + nlohmann::ordered_json(record.title).dump() +
            ",\"title_is_provisional\":true,\"started_at\":" + std::to_string(record.started_at) +
            ",\"elapsed_seconds\":5,\"stopping\":false,\"own_voice_level\":0.0,"
            "\"remote_voice_level\":0.0,\"error\":null,\"own_voice_health\":\"waiting\","
            "\"remote_voice_health\":\"waiting\",\"device_notices\":[],"
            "\"low_disk_minutes\":null,\"bookmark_count\":0,\"last_bookmark_ms\":null,"
            "\"bookmark_key_notice\":null,\"bookmark_refusal\":null}");
}

TEST_F(RecordingStatusTest, EachPollsLevelsCoverOnlyTheSamplesSinceThePreviousPoll) {
    begin();
    capture_->chunk(Voice::Own, 10'000, 160, 8192);
    capture_->chunk(Voice::Remote, 10'000, 160, 32'767);
    capture_->wait_delivered();
    auto first = status();
    // The level is not proportional to the sample: 8192 is a quarter of full scale (32768) and
    // reads 0.5, its square root.
    EXPECT_FLOAT_EQ(first.own_voice_level, 0.5f);
    EXPECT_NEAR(first.remote_voice_level, 1.0f, 1e-4);
    // Nothing arrived between the two polls, so both levels fall back to zero instead of holding
    // the last value.
    auto second = status();
    EXPECT_EQ(second.own_voice_level, 0.f);
    EXPECT_EQ(second.remote_voice_level, 0.f);
}

TEST_F(RecordingStatusTest, VoicesTurnSilentAfterTheirWindows) {
    const auto record = begin();
    capture_->chunk(Voice::Remote, 1'000'000);  // heard one second in
    capture_->wait_delivered();
    struct Case {
        std::int64_t elapsed;
        VoiceHealth own;
        VoiceHealth remote;
    };
    // The own voice is never heard, so it waits through second 29 and turns silent at 30, counted
    // from the start. The remote voice was heard at second 1 and turns silent 120 seconds after
    // that: at 120 only 119 have passed, at 121 the window is full.
    for (const Case c : {Case{0, VoiceHealth::Waiting, VoiceHealth::Heard},
                         Case{29, VoiceHealth::Waiting, VoiceHealth::Heard},
                         Case{30, VoiceHealth::Silent, VoiceHealth::Heard},
                         Case{120, VoiceHealth::Silent, VoiceHealth::Heard},
                         Case{121, VoiceHealth::Silent, VoiceHealth::Silent}}) {
        SCOPED_TRACE(c.elapsed);
        clock_->now_seconds = record.started_at + c.elapsed;
        const auto s = status();
        EXPECT_EQ(s.elapsed_seconds, c.elapsed);
        EXPECT_EQ(s.own_voice_health, c.own);
        EXPECT_EQ(s.remote_voice_health, c.remote);
    }
    // A clock set back to before the start gives zero elapsed seconds, not -10.
    clock_->now_seconds = record.started_at - 10;
    EXPECT_EQ(status().elapsed_seconds, 0);
}

TEST_F(RecordingStatusTest, LowDiskMinutesAreReportedAndTheStopComesBelowAMinute) {
    begin();
    EXPECT_EQ(status().low_disk_minutes, std::nullopt);  // before the first reading
    struct Case {
        std::uint64_t free;
        std::optional<std::int64_t> minutes;
    };
    // The numbers fit 67,200 bytes a second, cut to whole seconds and then rounded up to minutes.
    // 40,320,000 bytes are 600 seconds, too many for a warning; one byte less is 599 seconds,
    // shown as 10 minutes. 4,099,200 bytes are 61 seconds, shown as 2, and one byte less is 60
    // seconds, shown as 1.
    for (const Case c : {Case{40'320'000, std::nullopt}, Case{40'319'999, 10}, Case{4'099'200, 2},
                         Case{4'099'199, 1}, Case{4'032'000, 1}}) {
        SCOPED_TRACE(c.free);
        disk_->bytes = c.free;
        tick();
        ASSERT_TRUE(slot());
        EXPECT_EQ(status().low_disk_minutes, c.minutes);
    }
    EXPECT_EQ(core_->finished_recordings.load(), 0u);

    // One byte under 60 seconds' worth, so the tick stops the recording instead of warning.
    disk_->bytes = 4'031'999;
    tick();
    EXPECT_FALSE(slot());
    EXPECT_EQ(core_->finished_recordings.load(), 1u);
    EXPECT_EQ(
        pending_notice()->notice,
        "空き容量がなくなりそうなので、録音を止めました。ここまでの録音は会議として残っています。空きを作ってから、もう一度録音してください。");
}

TEST_F(RecordingStatusTest, AFailedFreeSpaceReadingIsLoggedAndKeepsTheLastOne) {
    begin();
    disk_->bytes = 5'000'000;
    tick();
    disk_->failing = true;
    ::testing::internal::CaptureStderr();
    tick();
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "空き容量を読めません: statvfs が失敗しました\n");
    // Still worked out from the 5,000,000 bytes of the first tick: 74 whole seconds, rounded up to
    // 2 minutes. A failed reading must neither clear the warning nor stop the recording.
    EXPECT_EQ(status().low_disk_minutes, 2);
    EXPECT_TRUE(slot());
}

TEST_F(RecordingStatusTest, TheFourHourLimitStopsAtFourteenThousandFourHundredSeconds) {
    const auto record = begin();
    // The limit is inclusive: 14,399 seconds go on, 14,400 stop.
    clock_->now_seconds = record.started_at + 14'399;
    tick();
    ASSERT_TRUE(slot());
    clock_->now_seconds = record.started_at + 14'400;
    tick();
    EXPECT_FALSE(slot());
    EXPECT_EQ(core_->finished_recordings.load(), 1u);
    EXPECT_EQ(pending_notice()->notice, app::stop_notice_text(app::StopReason::time_limit()));
    EXPECT_EQ(stored(record.id).status, store::MeetingStatus::Recorded);
}

TEST_F(RecordingStatusTest, DeviceSwitchesBecomeNoticesTheOwnVoicesFirst) {
    begin();
    capture_->event(ports::DeviceSwitched{Voice::Remote});
    capture_->event(ports::DeviceSwitched{Voice::Own});
    capture_->event(ports::DeviceSwitched{Voice::Own});
    capture_->wait_delivered();
    tick();
    // The remote switch came first and the own voice switched twice, yet the own notice leads and
    // appears once. The list follows the voices, not the events.
    EXPECT_EQ(
        status().device_notices,
        (std::vector<std::string>{
            "マイクが変わったので、いまの既定のマイクへ切り替えて録音を続けています。",
            "音の出口が変わったので、いまの既定の出口へ切り替えて、相手の声の録音を続けています。"}));
    EXPECT_TRUE(slot());
}

TEST_F(RecordingStatusTest, TwoGiveUpsInOneTickStopOnceWithTheFirstText) {
    begin();
    capture_->event(ports::DeviceGaveUp{Voice::Own, "マイクが見つかりません。"});
    capture_->event(ports::DeviceGaveUp{Voice::Remote, "音の出口が見つかりません。"});
    capture_->wait_delivered();
    ::testing::internal::CaptureStderr();
    tick();
    // A second stop attempt would find no recording and log an error, so empty output shows that
    // the second give-up did not try one.
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    EXPECT_FALSE(slot());
    EXPECT_EQ(core_->finished_recordings.load(), 1u);
    EXPECT_EQ(
        pending_notice()->notice,
        "マイクが見つかりません。 録音を止めました。ここまでの録音は会議として残っています。");
    tick();
    EXPECT_EQ(core_->finished_recordings.load(), 1u);
}

TEST_F(RecordingStatusTest, TheSupervisorLeavesAStoppingRecordingAndItsEventsAlone) {
    begin();
    capture_->event(ports::DeviceSwitched{Voice::Own});
    capture_->wait_delivered();
    // Keeps the stop waiting inside the capture, so the slot is still there but marked as stopping
    // when the tick comes.
    capture_->hold_stop();
    auto stop = std::async(std::launch::async,
                           [&] { return finish_recording(*core_, std::nullopt, std::nullopt); });
    capture_->wait_stop_begun();
    // Either this or the clock below would end a running recording on the next tick.
    disk_->bytes = 1;
    clock_->now_seconds += 20'000;
    tick();
    EXPECT_TRUE(slot());
    EXPECT_EQ(slot()->own_device_notice, std::nullopt);
    // The event is still queued, so the tick did not take it from a recording that is being
    // stopped.
    EXPECT_EQ(slot()->device_events->take_all().size(), 1u);
    // Must come before stop.get(), which would otherwise wait for ever.
    capture_->release_stop();
    ASSERT_TRUE(stop.get());
    // The stop had no reason, so it is the user's own and is not counted.
    EXPECT_EQ(core_->finished_recordings.load(), 0u);
}

}  // namespace
}  // namespace sorvenda::app
