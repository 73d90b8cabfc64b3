#pragma once
// The human-readable form of a scheduled processing time, as the page shows it. Pure.

#include <cstdint>
#include <string>
#include <string_view>

namespace sorvenda::meeting {

// The local calendar day of a scheduled time against the local day of now.
enum class ScheduleDay {
    Today,
    Tomorrow,
    Later,  // every other day, past days included
};

struct ScheduleLabel {
    std::int64_t at = 0;  // Unix seconds, unchanged
    std::string time;     // local "HH:MM"
    ScheduleDay day = ScheduleDay::Today;
    std::string date;  // local "{}月{}日", no leading zeros

    bool operator==(const ScheduleLabel&) const = default;
};

// "today", "tomorrow", "later".
std::string_view schedule_day_text(ScheduleDay day);

// Local times are the Unix times shifted by `utc_offset_seconds`, split into days with floor
// division.
ScheduleLabel schedule_label(std::int64_t scheduled_at, std::int64_t now,
                             std::int32_t utc_offset_seconds);

}  // namespace sorvenda::meeting
