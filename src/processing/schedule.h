#pragma once
// Processing at a time of day: the next occurrence of a local time, scheduling and cancelling a
// meeting's schedule, and the supervisor's once-a-second start of the meetings that are due.

#include <cstdint>
#include <expected>
#include <optional>

#include "meeting_core/meeting/schedule_label.h"
#include "processing/command_error.h"
#include "processing/job.h"
#include "processing/queue.h"
#include "store/meetings.h"

namespace sorvenda::processing {

inline constexpr std::int64_t kLateStartNoticeSeconds = 120;

// The instant (Unix seconds) at which the local minute of the day next falls, strictly after now.
std::int64_t next_occurrence(int minute_of_day, std::int64_t now, std::int32_t utc_offset);

// The label of the next occurrence; stores nothing.
meeting::ScheduleLabel preview_schedule(int minute_of_day, ports::Clock& clock);

std::expected<store::MeetingRecord, ProcessingCommandError> schedule_meeting_processing(
    const ProcessingContext& context, std::int64_t meeting_id, int minute_of_day,
    PeopleChoice people);

std::expected<store::MeetingRecord, ProcessingCommandError> cancel_scheduled_processing(
    const ProcessingContext& context, std::int64_t meeting_id);

// One tick: starts or queues every due meeting in (time, id) order; nothing while recording.
void start_due_schedules(const ProcessingContext& context);

}  // namespace sorvenda::processing
