/*
 * Turns meeting records into the JSON the page reads, along two paths that must give the same
 * bytes: one builds a JSON value, the other appends text straight to a string. The text path
 * shares one helper for the record up to its schedule label and one for the label itself. The list
 * reader stores that text cut open at each label, so a later read only has to write the labels and
 * join the pieces.
 */
#include "store/meetings_json.h"

#include <cstdint>
#include <string_view>
#include <utility>

#include <nlohmann/json.hpp>

#include "base/json_text.h"
#include "base/strict_json.h"
#include "meeting_core/meeting/schedule_label_json.h"

namespace sorvenda::store {

nlohmann::ordered_json serialize_meeting_status(MeetingStatus status) {
    return std::string(meeting_status_text(status));
}

nlohmann::ordered_json serialize_meeting_form(MeetingForm form) {
    return std::string(meeting_form_text(form));
}

nlohmann::ordered_json serialize_meeting_record(const MeetingRecord& record) {
    // An ordered object keeps the order in which keys are assigned, so these lines fix the key
    // order. append_record_head writes the same keys by hand; a key added or moved here must
    // change there too.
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

namespace {

// The record up to and including the "scheduled" key.
void append_record_head(std::string& out, const MeetingRecord& record) {
    out += "{\"id\":";
    base::append_json_integer(out, record.id);
    out += ",\"title\":";
    base::append_json_string(out, record.title);
    out += ",\"started_at\":";
    base::append_json_integer(out, record.started_at);
    out += ",\"duration_seconds\":";
    base::append_json_integer(out, record.duration_seconds);
    out += ",\"status\":";
    base::append_json_string(out, meeting_status_text(record.status));
    out += ",\"form\":";
    base::append_json_string(out, meeting_form_text(record.form));
    // Stops after the colon with the object still open: the caller owes a label or null, then the
    // closing brace.
    out += ",\"scheduled\":";
}

void append_label(std::string& out, const meeting::ScheduleLabel& label) {
    out += "{\"at\":";
    base::append_json_integer(out, label.at);
    out += ",\"time\":";
    base::append_json_string(out, label.time);
    out += ",\"day\":";
    base::append_json_string(out, meeting::schedule_day_text(label.day));
    out += ",\"date\":";
    base::append_json_string(out, label.date);
    out += '}';
}

}  // namespace

void append_meeting_record_json(std::string& out, const MeetingRecord& record) {
    append_record_head(out, record);
    if (record.scheduled)
        append_label(out, *record.scheduled);
    else
        out += "null";
    out += '}';
}

std::expected<std::string, StoreError> MeetingListText::read(const MeetingStore& store,
                                                             const LabelOf& label_of) {
    auto kept = kept_.read(store, [&]() -> std::expected<Pieces, StoreError> {
        Pieces built;
        std::string text = "[";
        bool first = true;
        auto visited = visit_meetings(store, [&](MeetingRecord& record) {
            if (!first)
                text += ',';
            first = false;
            append_record_head(text, record);
            // The time decides here, not `scheduled`, which is empty on a record read from the
            // store.
            if (record.scheduled_at) {
                // With meeting A scheduled at 500 and then B unscheduled, the one piece is
                // `[{…"scheduled":` with 500, and the tail becomes `},{…"scheduled":null}]`. With
                // no meetings there are no pieces and the tail is `[]`.
                built.pieces.push_back({std::move(text), *record.scheduled_at});
                // A moved-from string has unspecified content, so it is emptied before the next
                // piece starts with the brace that closes this record.
                text.clear();
                text += '}';
            } else {
                text += "null}";
            }
        });
        if (!visited)
            return std::unexpected(std::move(visited.error()));
        text += ']';
        built.tail = std::move(text);
        return built;
    });
    if (!kept)
        return std::unexpected(std::move(kept.error()));
    const Pieces& pieces = **kept;
    std::size_t size = pieces.tail.size();
    // The 64 bytes per label are only an estimate for the reservation; a longer label makes the
    // string grow but does not change the result.
    for (const Piece& piece : pieces.pieces)
        size += piece.text.size() + 64;
    std::string out;
    out.reserve(size);
    for (const Piece& piece : pieces.pieces) {
        out += piece.text;
        // label_of runs here and not inside the visit, where the store must not be used.
        append_label(out, label_of(piece.scheduled_at));
    }
    out += pieces.tail;
    return out;
}

}  // namespace sorvenda::store
