/*
 * Splits a scheduled time and the present into local date and clock parts at one offset, formats
 * the scheduled one and compares their calendar days.
 */
#include "meeting_core/meeting/schedule_label.h"

#include <fmt/format.h>

#include "base/civil_date.h"

namespace sorvenda::meeting {

std::string_view schedule_day_text(ScheduleDay day) {
    switch (day) {
        case ScheduleDay::Today:
            return "today";
        case ScheduleDay::Tomorrow:
            return "tomorrow";
        case ScheduleDay::Later:
            // Leaves the switch for the final return, so a value outside the enumerators also
            // reads as "later".
            break;
    }
    return "later";
}

ScheduleLabel schedule_label(std::int64_t scheduled_at, std::int64_t now,
                             std::int32_t utc_offset_seconds) {
    const base::LocalDateTime local = base::local_date_time(scheduled_at, utc_offset_seconds);
    const base::LocalDateTime local_now = base::local_date_time(now, utc_offset_seconds);
    ScheduleLabel label;
    label.at = scheduled_at;
    label.time = fmt::format("{:02}:{:02}", local.hour, local.minute);
    label.date = fmt::format("{}月{}日", local.date.month, local.date.day);
    // Day numbers are far from the int64 limits (seconds / 86,400), so the difference is safe.
    const std::int64_t days_ahead = local.day_number - local_now.day_number;
    // Calendar days count, not hours: at offset 32400, now 50400 is 23:00 and 54000 is 00:00 of
    // the next day, so one hour ahead gives Tomorrow.
    label.day = days_ahead == 0   ? ScheduleDay::Today
                : days_ahead == 1 ? ScheduleDay::Tomorrow
                                  : ScheduleDay::Later;
    return label;
}

}  // namespace sorvenda::meeting
