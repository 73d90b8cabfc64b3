#include "store/meetings_json.h"

#include <nlohmann/json.hpp>

#include "meeting_core/meeting/schedule_label_json.h"

namespace sorvenda::store {

nlohmann::ordered_json serialize_meeting_status(MeetingStatus status) {
    return std::string(meeting_status_text(status));
}

nlohmann::ordered_json serialize_meeting_form(MeetingForm form) {
    return std::string(meeting_form_text(form));
}

nlohmann::ordered_json serialize_meeting_record(const MeetingRecord& record) {
    nlohmann::ordered_json out = nlohmann::ordered_json::object();
    out["id"] = record.id;
    out["title"] = record.title;
    out["started_at"] = record.started_at;
    out["duration_seconds"] = record.duration_seconds;
    out["status"] = serialize_meeting_status(record.status);
    out["form"] = serialize_meeting_form(record.form);
    out["scheduled"] = record.scheduled ? meeting::serialize_schedule_label(*record.scheduled)
                                        : nlohmann::ordered_json(nullptr);
    return out;
}

}  // namespace sorvenda::store
