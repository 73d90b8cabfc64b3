#pragma once
// JSON forms of meeting records for the page. Include <nlohmann/json.hpp> where the result is
// used.

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "meeting_core/meeting/schedule_label.h"
#include "store/kept.h"
#include "store/meetings.h"
#include "store/store.h"
#include "store/store_error.h"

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

// The whole meeting list as JSON text, byte for byte as append_meeting_record_json writes each
// record inside "[" … "]" in the order of visit_meetings. The text without the schedule labels is
// kept by the store while the meetings stand still; the labels, which move with the clock, are
// written anew on every read. Thread-safe; kept as store/kept.h keeps.
class MeetingListText {
  public:
    // The label of a meeting's scheduled time.
    using LabelOf = std::function<meeting::ScheduleLabel(std::int64_t scheduled_at)>;

    std::expected<std::string, StoreError> read(const MeetingStore& store, const LabelOf& label_of);

  private:
    // Text up to a scheduled meeting's label, and that meeting's time.
    struct Piece {
        std::string text;
        std::int64_t scheduled_at = 0;
    };
    struct Pieces {
        std::vector<Piece> pieces;
        std::string tail;
    };
    KeptValue<Pieces> kept_{{Table::meetings}};
};

}  // namespace sorvenda::store
