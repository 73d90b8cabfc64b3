/*
 * Turns a local minute of the day into a Unix instant, stores it on a meeting or clears it again,
 * and on each tick passes the meetings whose instant has come to enqueue_processing. Scheduling
 * and cancelling hold the processing slot's lock over their reads and writes and return the
 * meeting as read afterwards. The tick reads the due list without that lock and leaves the binding
 * check to enqueue_processing, so a meeting changed in between is passed over. What the tick has
 * logged is kept in the context's schedule_log from one tick to the next.
 */
#include "processing/schedule.h"

#include <set>
#include <string>

#include <fmt/format.h>

#include "base/log.h"
#include "base/said_once.h"
#include "store/stage_caches.h"
#include "store/status_transitions.h"

namespace sorvenda::processing {

namespace {

constexpr base::Logger kLog{"processing"};

using Kind = ProcessingCommandError::Kind;
constexpr std::int64_t kDaySeconds = 86400;

// Rounds down where C++ division rounds toward zero. For -1 and 86400, q is 0 with remainder -1;
// the signs differ, so the result is -1, the day before the epoch. Plain division would put that
// instant in day 0.
std::int64_t floor_div(std::int64_t a, std::int64_t b) {
    std::int64_t q = a / b;
    if ((a % b != 0) && ((a < 0) != (b < 0)))
        --q;
    return q;
}

// The label depends on the current time and offset, so it is worked out here for the returned
// record; a record without an instant loses any label it carried.
store::MeetingRecord with_label(store::MeetingRecord record, ports::Clock& clock) {
    if (record.scheduled_at)
        record.scheduled =
            meeting::schedule_label(*record.scheduled_at, clock.now(), clock.utc_offset());
    else
        record.scheduled.reset();
    return record;
}

}  // namespace

// Works in local seconds and converts back with the same offset. With minute 540, offset 32400 and
// now 0, local is 32400 and so is today's candidate; being equal it does not count as ahead, so
// the result is 32400 + 86400 - 32400 = 86400. One second earlier, at now -1, the result is 0. The
// minute's range is not checked here.
std::int64_t next_occurrence(int minute_of_day, std::int64_t now, std::int32_t utc_offset) {
    const std::int64_t local = now + utc_offset;
    const std::int64_t candidate = floor_div(local, kDaySeconds) * kDaySeconds + minute_of_day * 60;
    const std::int64_t at = local < candidate ? candidate : candidate + kDaySeconds;
    return at - utc_offset;
}

meeting::ScheduleLabel preview_schedule(int minute_of_day, ports::Clock& clock) {
    // Read once, so that the occurrence and its label are reckoned from the same instant.
    const std::int64_t now = clock.now();
    const std::int32_t offset = clock.utc_offset();
    return meeting::schedule_label(next_occurrence(minute_of_day, now, offset), now, offset);
}

std::expected<store::MeetingRecord, ProcessingCommandError> schedule_meeting_processing(
    const ProcessingContext& context, std::int64_t meeting_id, int minute_of_day,
    PeopleChoice people) {
    ports::Clock& clock = *context.ports.clock;
    const std::int64_t at = next_occurrence(minute_of_day, clock.now(), clock.utc_offset());
    // Held until the return: enqueue_processing takes the same lock, so no start can fall between
    // storing the time and storing the number of people.
    auto slot = context.processing_slot->lock();
    // A stopped recording the store could not take yet goes first, so that this move finds it.
    if (auto written = context.unwritten_moves->write(context.store, meeting_id); !written)
        return std::unexpected(ProcessingCommandError::store(std::move(written.error())));
    // Only a failure matters here; the record returned to the caller is read again after the
    // writes.
    auto meeting = read_meeting_for_command(context.store, *context.unwritten_moves, meeting_id);
    if (!meeting)
        return std::unexpected(std::move(meeting.error()));
    auto marked = store::mark_scheduled(context.store, meeting_id, at);
    if (!marked)
        return std::unexpected(ProcessingCommandError::store(marked.error()));
    // Refused before the number of people is touched, so a meeting that cannot be scheduled keeps
    // its stored choice.
    if (!*marked)
        return std::unexpected(ProcessingCommandError::of(Kind::NotStartable));
    if (!people.keep) {
        if (auto written = store::write_voice_people(context.store, meeting_id, people.people);
            !written)
            return std::unexpected(ProcessingCommandError::store(written.error()));
    }
    auto reread = read_meeting_for_command(context.store, *context.unwritten_moves, meeting_id);
    if (!reread)
        return std::unexpected(std::move(reread.error()));
    return with_label(std::move(*reread), clock);
}

std::expected<store::MeetingRecord, ProcessingCommandError> cancel_scheduled_processing(
    const ProcessingContext& context, std::int64_t meeting_id) {
    auto slot = context.processing_slot->lock();
    auto meeting = read_meeting_for_command(context.store, *context.unwritten_moves, meeting_id);
    if (!meeting)
        return std::unexpected(std::move(meeting.error()));
    auto cleared = store::clear_schedule(context.store, meeting_id);
    if (!cleared)
        return std::unexpected(ProcessingCommandError::store(cleared.error()));
    if (!*cleared)
        return std::unexpected(ProcessingCommandError::of(Kind::NotScheduled));
    auto reread = read_meeting_for_command(context.store, *context.unwritten_moves, meeting_id);
    if (!reread)
        return std::unexpected(std::move(reread.error()));
    return std::move(*reread);
}

void start_due_schedules(const ProcessingContext& context) {
    // A paused tick also leaves the log's memory alone, so a cause already logged is not logged
    // again just because of the pause.
    if (context.pause_source && context.pause_source())
        return;
    ports::Clock& clock = *context.ports.clock;
    // One reading serves the due list, the check in enqueue_processing and the lateness below.
    const std::int64_t now = clock.now();
    // Each second's tick meets a cause that stays (a full disk) again: it is logged once, and
    // again when its text changes or after it went away.
    base::SaidOnce& said = *context.schedule_log;
    // A key beside the meeting ids, so that the text about reading the list is remembered apart
    // from that of a meeting.
    constexpr std::int64_t kReadFailure = -1;
    auto due = store::read_due_scheduled(context.store, now);
    if (!due) {
        const std::string text = due.error().message();
        if (said.changed(kReadFailure, text))
            kLog.warning("時刻待ちの会議を読めません: {}", text);
        said.keep_only({kReadFailure});
        return;
    }
    // Meetings whose failure still stands after this tick. The others are forgotten at its end,
    // the read failure too, so that a cause which comes back is logged again.
    std::set<std::int64_t> failing;
    const auto end_of_tick = [&] { said.keep_only(failing); };
    for (const store::DueSchedule& schedule : *due) {
        // Status and time are asked for again because the meeting may have been cancelled or moved
        // to another time since the list was read.
        EnqueueRequest request{.allowed = {store::MeetingStatus::Scheduled},
                               .must_be_due = true,
                               .now = now,
                               .people = PeopleChoice::unchanged(),
                               .refusal = Kind::NotStartable};
        auto started = enqueue_processing(context, schedule.meeting_id, request);
        if (!started) {
            const Kind kind = started.error().kind();
            if (kind == Kind::Recording) {
                // The meetings after it were not tried: what was said of them stays.
                for (const store::DueSchedule& left : *due)
                    failing.insert(left.meeting_id);
                end_of_tick();
                return;
            }
            // Not a failure: the meeting is no longer waiting or its time was moved on, so nothing
            // is logged.
            if (kind == Kind::NotStartable || kind == Kind::NotDue)
                continue;
            failing.insert(schedule.meeting_id);
            const std::string text = started.error().message();
            if (said.changed(schedule.meeting_id, text))
                kLog.error("時刻が来た会議の整形処理を始められません（会議 {}）: {}",
                           schedule.meeting_id, text);
            continue;
        }
        // A start up to 120 seconds late is silent; from 121 on the user is told, if there is a
        // notifier.
        if (now - schedule.scheduled_at <= kLateStartNoticeSeconds || !context.ports.notifier)
            continue;
        const std::string time =
            meeting::schedule_label(schedule.scheduled_at, now, clock.utc_offset()).time;
        if (started->status == store::MeetingStatus::Processing) {
            context.ports.notifier->notify(
                "予定の時刻を過ぎていたので、整形処理を始めました",
                fmt::format("「{}」は {} に整形処理する予定でした。いま始めました。",
                            started->title, time));
        } else {
            context.ports.notifier->notify(
                "予定の時刻を過ぎていたので、順番待ちに入れました",
                fmt::format("「{}」は {} に整形処理する予定でした。前の会議が終わると始まります。",
                            started->title, time));
        }
    }
    end_of_tick();
}

}  // namespace sorvenda::processing
