/*
 * Checks how a chosen minute of the day becomes a start time and how due meetings get started. The
 * first test is plain clock arithmetic on a clock of its own; the others drive the fixture's
 * store, fake clock, transcriber and notifier. A schedule is set through
 * schedule_meeting_processing or written straight with store::mark_scheduled, and
 * start_due_schedules is the tick that acts on it. Where a job has to stay in progress, the
 * transcriber's gate is closed before the start and opened afterwards.
 */
#include <gtest/gtest.h>

#include "processing/schedule.h"
#include "processing_fixture.h"

namespace sorvenda::processing {
namespace {

using testing::ProcessingTest;

// The minute counts from local midnight, so the UTC offset takes part in choosing the day. A time
// equal to now counts as passed: at 22:00:00 a start at 22:00 lies 86400 + 79200 s after this
// midnight, while one second earlier it lies 79200 s after it.
TEST(NextOccurrence, TodayStrictlyBeforeElseTomorrow) {
    constexpr std::int32_t jst = 9 * 3600;
    // 2026-12-16 00:00 local (JST) as Unix seconds.
    const std::int64_t midnight = 1'797'346'800;
    struct Case {
        const char* name;
        std::int64_t local_seconds;
        int minute;
        std::int64_t expected_from_midnight;
        meeting::ScheduleDay day;
    };
    const std::vector<Case> cases = {
        {"21:59:59 for 22:00", 21 * 3600 + 3599, 22 * 60, 22 * 3600, meeting::ScheduleDay::Today},
        {"22:00:00 for 22:00", 22 * 3600, 22 * 60, 86400 + 22 * 3600,
         meeting::ScheduleDay::Tomorrow},
        {"23:30 for 00:00", 23 * 3600 + 1800, 0, 86400, meeting::ScheduleDay::Tomorrow},
    };
    for (const Case& c : cases) {
        testing::FakeClock clock;
        clock.offset_ = jst;
        clock.now_ = midnight + c.local_seconds;
        const auto label = preview_schedule(c.minute, clock);
        EXPECT_EQ(label.at, midnight + c.expected_from_midnight) << c.name;
        EXPECT_EQ(label.day, c.day) << c.name;
    }
    // Minute 0 asked for at 23:30 belongs to the next local day, so the date is the 17th although
    // the clock still reads the 16th.
    testing::FakeClock clock;
    clock.offset_ = jst;
    clock.now_ = midnight + 23 * 3600 + 1800;
    const auto label = preview_schedule(0, clock);
    EXPECT_EQ(label.time, "00:00");
    EXPECT_EQ(label.date, "12月17日");
}

class ScheduleTest : public ProcessingTest {};

TEST_F(ScheduleTest, ScheduleCancelAndRefusals) {
    const std::int64_t id = recorded_meeting();
    auto scheduled = schedule_meeting_processing(context(), id, 22 * 60, PeopleChoice::count(5));
    ASSERT_TRUE(scheduled) << scheduled.error().message();
    EXPECT_EQ(scheduled->status, store::MeetingStatus::Scheduled);
    ASSERT_TRUE(scheduled->scheduled);
    EXPECT_EQ(scheduled->scheduled->time, "22:00");
    EXPECT_EQ(store::read_voice_people(store_, id).value(), std::optional<std::uint8_t>(5));
    auto moved = schedule_meeting_processing(context(), id, 23 * 60, PeopleChoice::unchanged());
    ASSERT_TRUE(moved);
    EXPECT_EQ(moved->scheduled->time, "23:00");

    auto cancelled = cancel_scheduled_processing(context(), id);
    ASSERT_TRUE(cancelled);
    EXPECT_EQ(cancelled->status, store::MeetingStatus::Recorded);
    // The first cancel put the meeting back to Recorded, so there is no schedule left and the
    // second one is refused.
    auto again = cancel_scheduled_processing(context(), id);
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error().message(), "この会議は、時刻を指定して整形処理する予約をしていません");

    ASSERT_TRUE(enqueue_processing(context(), id, start_request(PeopleChoice::unchanged())));
    wait_idle();
    auto completed = schedule_meeting_processing(context(), id, 60, PeopleChoice::unchanged());
    ASSERT_FALSE(completed);
    EXPECT_EQ(completed.error().message(), "この会議は、整形処理を始められる状態ではありません");
    auto missing = schedule_meeting_processing(context(), 777, 60, PeopleChoice::unchanged());
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().message(), "会議が見つかりません");
}

TEST_F(ScheduleTest, TickStartsDueMeetingsInOrderNotWhileRecordingAndTellsOfLateStarts) {
    // With the gate closed the first job stays in transcription, so the second can be seen waiting
    // in the queue.
    transcriber_->gate.close();
    const std::int64_t now = clock_->now();
    const std::int64_t late = recorded_meeting(16000, 16000, "遅れた会議");
    const std::int64_t on_time = recorded_meeting(16000, 16000, "間に合った会議");
    const std::int64_t future = recorded_meeting();
    // The times go straight into the store, as a minute of the day could not name a moment just
    // past.
    ASSERT_TRUE(store::mark_scheduled(store_, late, now - 600).value());
    ASSERT_TRUE(store::mark_scheduled(store_, on_time, now - 30).value());
    ASSERT_TRUE(store::mark_scheduled(store_, future, now + 600).value());

    recording_->store(true);
    start_due_schedules(context());
    EXPECT_EQ(status_of(late), store::MeetingStatus::Scheduled);
    recording_->store(false);

    start_due_schedules(context());
    EXPECT_EQ(status_of(late), store::MeetingStatus::Processing);
    EXPECT_EQ(status_of(on_time), store::MeetingStatus::Queued);
    EXPECT_EQ(status_of(future), store::MeetingStatus::Scheduled);
    const auto sent = notifier_->sent();
    ASSERT_EQ(sent.size(), 1u);  // none for the start 30 s late
    EXPECT_EQ(sent[0].first, "予定の時刻を過ぎていたので、整形処理を始めました");
    // The notice names the planned time and not the time of the start, so the expected text is
    // built from now - 600.
    const std::string time = meeting::schedule_label(now - 600, now, clock_->utc_offset()).time;
    EXPECT_EQ(sent[0].second,
              "「遅れた会議」は " + time + " に整形処理する予定でした。いま始めました。");
    transcriber_->gate.open();
    wait_idle();
    EXPECT_EQ(status_of(on_time), store::MeetingStatus::Completed);
}

TEST_F(ScheduleTest, LateQueuedStartSaysItWaits) {
    transcriber_->gate.close();
    const std::int64_t running = recorded_meeting();
    ASSERT_TRUE(enqueue_processing(context(), running, start_request(PeopleChoice::unchanged())));
    const std::int64_t id = recorded_meeting(16000, 16000, "後の会議");
    // 121 s is late enough for a notice, unlike the 30 s in the test above. The closed gate holds
    // the running job, so this meeting can do no more than queue, and the notice has a different
    // title for that.
    ASSERT_TRUE(store::mark_scheduled(store_, id, clock_->now() - 121).value());
    start_due_schedules(context());
    EXPECT_EQ(status_of(id), store::MeetingStatus::Queued);
    const auto sent = notifier_->sent();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].first, "予定の時刻を過ぎていたので、順番待ちに入れました");
    transcriber_->gate.open();
}

// A due meeting the store refuses to start on every tick (a full disk, say): one line, then
// another only when the cause changes, or when it comes back after the meeting moved on.
TEST_F(ScheduleTest, ADueMeetingThatCannotStartIsLoggedOnceAndAgainWhenTheCauseChanges) {
    const std::int64_t id = recorded_meeting();
    ASSERT_TRUE(store::mark_scheduled(store_, id, clock_->now() - 30).value());
    // The trigger lets an update that keeps the status at 'scheduled' through, so mark_scheduled
    // still works, and aborts a change to another status with why as the error text. Dropping the
    // old trigger first lets a second call swap the cause. The text goes into the SQL between
    // single quotes, so it must contain none.
    const auto refuse = [&](const std::string& why) {
        auto made = store_.locked([&](store::Connection& conn) {
            return conn.execute_batch(
                "DROP TRIGGER IF EXISTS refuse_start;"
                "CREATE TRIGGER refuse_start BEFORE UPDATE OF status ON meetings "
                "WHEN NEW.status <> 'scheduled' BEGIN SELECT RAISE(ABORT, '" +
                why + "'); END;");
        });
        ASSERT_TRUE(made) << made.error().message;
    };
    // Returns what the given number of ticks wrote to stderr together, so a repeated line would
    // break the exact comparisons below.
    const auto ticks = [&](int count) {
        ::testing::internal::CaptureStderr();
        for (int i = 0; i < count; ++i)
            start_due_schedules(context());
        return ::testing::internal::GetCapturedStderr();
    };
    const std::string line = "時刻が来た会議の整形処理を始められません（会議 " +
                             std::to_string(id) + "）: 会議の保存先を扱えません: ";
    refuse("disk full");
    EXPECT_EQ(ticks(3), line + "disk full\n");
    refuse("disk still full");
    EXPECT_EQ(ticks(3), line + "disk still full\n");
    // The meeting is no longer due (its schedule moved on), then due and refused again.
    ASSERT_TRUE(store::mark_scheduled(store_, id, clock_->now() + 600).value());
    // A tick that finds the meeting not due also ends the memory of the logged cause, which is why
    // the same cause is written again below.
    EXPECT_EQ(ticks(1), "");
    ASSERT_TRUE(store::mark_scheduled(store_, id, clock_->now() - 30).value());
    EXPECT_EQ(ticks(2), line + "disk still full\n");
    EXPECT_EQ(status_of(id), store::MeetingStatus::Scheduled);
}

}  // namespace
}  // namespace sorvenda::processing
