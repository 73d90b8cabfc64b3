#pragma once
// JSON forms of meeting records for the page. Include <nlohmann/json.hpp> where the result is
// used.

#include <cstdint>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "store/meetings.h"

namespace sorvenda::store {

// {"id", "title", "started_at", "duration_seconds", "status", "form", "scheduled"} in that order;
// "scheduled" is the label object or null. `scheduled_at` is never part of it.
nlohmann::ordered_json serialize_meeting_record(const MeetingRecord& record);
nlohmann::ordered_json serialize_meeting_status(MeetingStatus status);
nlohmann::ordered_json serialize_meeting_form(MeetingForm form);

// Appends the compact JSON text of serialize_meeting_record(record), byte for byte as
// base::dump_json_compact writes it, without building the JSON value: for the whole list, which
// the page asks for again and again.
void append_meeting_record_json(std::string& out, const MeetingRecord& record);

// A string or an integer appended as dump_json_compact writes it, for other replies written as
// text.
void append_json_string(std::string& out, std::string_view text);
void append_json_integer(std::string& out, std::int64_t value);

}  // namespace sorvenda::store
