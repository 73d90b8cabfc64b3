#pragma once
// JSON form of `ScheduleLabel`. Include <nlohmann/json.hpp> where the result is used.

#include <nlohmann/json_fwd.hpp>

#include "meeting_core/meeting/schedule_label.h"

namespace sorvenda::meeting {

// {"at", "time", "day", "date"} in that order; `day` as its text.
nlohmann::ordered_json serialize_schedule_label(const ScheduleLabel& label);
nlohmann::ordered_json serialize_schedule_day(ScheduleDay day);

}  // namespace sorvenda::meeting
