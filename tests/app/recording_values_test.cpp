/*
 * Checks the recording feature's value rules and texts as pure functions: errors and stop notices
 * become user sentences, sample counts become seconds, elapsed time becomes voice health, and free
 * bytes become a low-disk warning. Most tests are tables that sit on either side of a limit, so a
 * change from "less than" to "at most" fails a row. The last test takes the same kinds of values
 * through the JSON serializers and fixes the forms they have there. No test shares state with
 * another, so they can run in any order.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <string>

#include "app/active_recording.h"
#include "app/recording_json.h"
#include "app/recording_values.h"

namespace sorvenda::app {
namespace {

TEST(RecordingError, EveryVariantHasItsText) {
    // Variants that carry a cause append it after a colon, so those rows build a cause with a
    // known text. The file error takes its expected ending from IoError itself, which keeps the
    // row independent of how the system words error 28.
    const std::pair<RecordingError, std::string> cases[] = {
        {RecordingError::already_recording(), "すでに録音しています"},
        {RecordingError::not_recording(), "録音していません"},
        {RecordingError::stopping(), "録音を止めています。しばらくお待ちください"},
        {RecordingError::cannot_start(
             ports::WorkError::failed("録音のスレッドが始まる前に終了しました")),
         "録音を始められません: 録音のスレッドが始まる前に終了しました"},
        {RecordingError::cannot_start(ports::WorkError::not_ready()),
         "録音を始められません: 準備中です"},
        {RecordingError::store(store::StoreError::sqlite(store::DbError{10, "disk I/O error"})),
         "会議の保存先を扱えません: disk I/O error"},
        {RecordingError::files(base::IoError::from_errno(28)),
         "録音のファイルを作れません、または書けません: " + base::IoError::from_errno(28).text()},
    };
    for (const auto& [error, text] : cases)
        EXPECT_EQ(error.message(), text);
}

TEST(StopNotice, ReasonsAndWriteFailuresMakeTheNotice) {
    EXPECT_EQ(
        stop_notice_text(StopReason::time_limit()),
        "録音の上限の 4 時間に達したので、録音を止めました。ここまでの録音は会議として残っています。");
    EXPECT_EQ(
        stop_notice_text(StopReason::disk_low()),
        "空き容量がなくなりそうなので、録音を止めました。ここまでの録音は会議として残っています。空きを作ってから、もう一度録音してください。");
    EXPECT_EQ(stop_notice_text(StopReason::device_lost("マイクが外れました。")),
              "マイクが外れました。 録音を止めました。ここまでの録音は会議として残っています。");
    // The two inputs are independent: neither gives no notice at all, one gives its own text
    // unchanged, and both are joined by a single space with the stop reason first.
    EXPECT_EQ(stopped_notice_text(std::nullopt, std::nullopt), std::nullopt);
    EXPECT_EQ(stopped_notice_text(StopReason::disk_low(), std::nullopt),
              stop_notice_text(StopReason::disk_low()));
    EXPECT_EQ(stopped_notice_text(std::nullopt, "e"), write_failure_notice_text("e"));
    EXPECT_EQ(stopped_notice_text(StopReason::time_limit(), "e"),
              stop_notice_text(StopReason::time_limit()) + " " + write_failure_notice_text("e"));
}

TEST(RecordingDuration, TheLongerVoiceRoundedToTheNearestSecondHalvesUp) {
    struct Case {
        std::uint64_t own, remote;
        std::int64_t seconds;
    };
    // At 16,000 samples a second, half a second is 8,000: 23,999 samples give 1 and 24,000 give 2.
    // With 16,000 and 40,000 the longer voice decides, and 2.5 seconds become 3. The largest count
    // expects the quotient rounded down, because adding 8,000 to it in 64 bits would wrap to 7,999
    // and give 0.
    for (const Case c :
         {Case{7'999, 0, 0}, Case{0, 7'999, 0}, Case{8'000, 0, 1}, Case{16'000, 40'000, 3},
          Case{23'999, 0, 1}, Case{24'000, 0, 2},
          Case{~std::uint64_t{0}, 0, static_cast<std::int64_t>(~std::uint64_t{0} / 16'000)}}) {
        SCOPED_TRACE(c.own);
        EXPECT_EQ(recording_duration_seconds({.own = c.own, .remote = c.remote}), c.seconds);
    }
}

TEST(VoiceHealthRule, SilentFromTheWindowOnHeardOnlyOnceHeard) {
    struct Case {
        std::uint64_t elapsed_us;
        std::optional<std::uint64_t> heard_us;
        VoiceHealth health;
    };
    // Silence is measured from the last time the voice was heard, or from the start if it never
    // was. At 40,000,000 a voice heard at 10,000,001 has been quiet for 29,999,999 and is still
    // Heard, while one microsecond more makes it Silent. In the last row the voice was heard later
    // than the elapsed time, so a plain unsigned subtraction would wrap to a huge silence.
    for (const Case c : {Case{0, std::nullopt, VoiceHealth::Waiting},
                         Case{29'999'999, std::nullopt, VoiceHealth::Waiting},
                         Case{30'000'000, std::nullopt, VoiceHealth::Silent},
                         Case{40'000'000, 10'000'001, VoiceHealth::Heard},
                         Case{40'000'000, 10'000'000, VoiceHealth::Silent},
                         Case{0, 5'000'000, VoiceHealth::Heard}}) {
        SCOPED_TRACE(c.elapsed_us);
        EXPECT_EQ(voice_health(c.elapsed_us, c.heard_us, kOwnSilenceWindowUs), c.health);
    }
    // The remote voice has a longer window: 119 seconds of quiet still count as Heard, and 120
    // seconds are Silent.
    EXPECT_EQ(voice_health(120'000'000, 1'000'000, kRemoteSilenceWindowUs), VoiceHealth::Heard);
    EXPECT_EQ(voice_health(121'000'000, 1'000'000, kRemoteSilenceWindowUs), VoiceHealth::Silent);
}

TEST(LowDiskMinutes, OnlyBetweenOneAndTenMinutesLeft) {
    struct Case {
        std::optional<std::uint64_t> free;
        std::optional<std::int64_t> minutes;
    };
    // The rows fit 67,200 bytes a second, counted in whole seconds and then rounded up to minutes.
    // 4,032,000 bytes are 60 seconds and give 1, 4,099,200 are 61 and give 2, and 40,319,999 are
    // 599 and give 10. Below 60 seconds, from 600 seconds on, and with an unknown amount there is
    // no warning.
    for (const Case c :
         {Case{std::nullopt, std::nullopt}, Case{0, std::nullopt}, Case{4'031'999, std::nullopt},
          Case{4'032'000, 1}, Case{4'099'199, 1}, Case{4'099'200, 2}, Case{40'319'999, 10},
          Case{40'320'000, std::nullopt}}) {
        SCOPED_TRACE(c.free.value_or(0));
        EXPECT_EQ(low_disk_minutes(c.free), c.minutes);
    }
}

TEST(RecordingJson, StoppedNoticeAndHealthForms) {
    store::MeetingRecord record;
    record.id = 7;
    record.title = "会議";
    record.started_at = 100;
    record.duration_seconds = 3;
    record.status = store::MeetingStatus::Recorded;
    // The whole dumped text is compared, so the order of the keys is fixed too, and an absent
    // notice must appear as null instead of being left out.
    EXPECT_EQ(
        serialize_stopped_notice({.meeting = record, .notice = std::nullopt}).dump(),
        "{\"meeting\":{\"id\":7,\"title\":\"会議\",\"started_at\":100,\"duration_seconds\":3,\"status\":\"recorded\",\"form\":\"online\",\"scheduled\":null},\"notice\":null}");
    EXPECT_EQ(serialize_stopped_notice({.meeting = record, .notice = "n"})["notice"], "n");
    EXPECT_EQ(serialize_voice_health(VoiceHealth::Waiting), "waiting");
    EXPECT_EQ(serialize_voice_health(VoiceHealth::Heard), "heard");
    EXPECT_EQ(serialize_voice_health(VoiceHealth::Silent), "silent");

    RecordingStatus status;
    status.own_voice_level = 0.4f;
    status.device_notices = {"a", "b"};
    status.low_disk_minutes = 3;
    status.last_bookmark_ms = 3000;
    const auto json = serialize_recording_status(status);
    // The dumped text is compared because 0.4f widened to a double would print as
    // 0.4000000059604645; the level has to reach the page as 0.4.
    EXPECT_EQ(json["own_voice_level"].dump(), "0.4");
    EXPECT_EQ(json["device_notices"].dump(), R"(["a","b"])");
    EXPECT_EQ(json["low_disk_minutes"], 3);
    EXPECT_EQ(json["last_bookmark_ms"], 3000);
}

}  // namespace
}  // namespace sorvenda::app
