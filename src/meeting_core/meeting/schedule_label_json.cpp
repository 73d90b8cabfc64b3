/*
 * Writes a schedule label as an insertion-ordered JSON object, so the order of the assignments is
 * the order of the keys in the output.
 */
#include "meeting_core/meeting/schedule_label_json.h"

#include <nlohmann/json.hpp>

namespace sorvenda::meeting {

nlohmann::ordered_json serialize_schedule_day(ScheduleDay day) {
    return std::string(schedule_day_text(day));
}

nlohmann::ordered_json serialize_schedule_label(const ScheduleLabel& label) {
    nlohmann::ordered_json out = nlohmann::ordered_json::object();
    out["at"] = label.at;
    out["time"] = label.time;
    out["day"] = serialize_schedule_day(label.day);
    out["date"] = label.date;
    return out;
}

}  // namespace sorvenda::meeting
