#include "store/meetings_json.h"

#include <charconv>
#include <cstdint>
#include <string_view>
#include <utility>

#include <nlohmann/json.hpp>

#include "base/strict_json.h"
#include "meeting_core/meeting/schedule_label_json.h"

namespace sorvenda::store {
namespace {

void append_integer(std::string& out, std::int64_t value) {
    char digits[24];
    const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
    out.append(digits, end);
}

// Printable ASCII other than the quote and the backslash, and well-formed UTF-8 beyond it: the
// text that the JSON writer copies unchanged.
bool copies_unchanged(std::string_view text) {
    const auto* p = reinterpret_cast<const unsigned char*>(text.data());
    const auto* end = p + text.size();
    while (p < end) {
        const unsigned char c = *p;
        if (c < 0x80) {
            if (c < 0x20 || c == '"' || c == '\\')
                return false;
            ++p;
            continue;
        }
        std::size_t length = 0;
        unsigned char low = 0x80;
        unsigned char high = 0xBF;
        if (c >= 0xC2 && c <= 0xDF) {
            length = 2;
        } else if (c >= 0xE0 && c <= 0xEF) {
            length = 3;
            if (c == 0xE0)
                low = 0xA0;
            else if (c == 0xED)
                high = 0x9F;
        } else if (c >= 0xF0 && c <= 0xF4) {
            length = 4;
            if (c == 0xF0)
                low = 0x90;
            else if (c == 0xF4)
                high = 0x8F;
        } else {
            return false;
        }
        if (static_cast<std::size_t>(end - p) < length || p[1] < low || p[1] > high)
            return false;
        for (std::size_t i = 2; i < length; ++i) {
            if (p[i] < 0x80 || p[i] > 0xBF)
                return false;
        }
        p += length;
    }
    return true;
}

// Anything else (escapes, ill-formed bytes) goes through the JSON writer itself.
void append_string(std::string& out, std::string_view text) {
    if (copies_unchanged(text)) {
        out += '"';
        out += text;
        out += '"';
    } else {
        out += base::dump_json_compact(nlohmann::ordered_json(std::string(text)));
    }
}

}  // namespace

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

void append_json_string(std::string& out, std::string_view text) {
    append_string(out, text);
}

void append_json_integer(std::string& out, std::int64_t value) {
    append_integer(out, value);
}

void append_json_optional_string(std::string& out, const std::optional<std::string>& text) {
    if (text)
        append_string(out, *text);
    else
        out += "null";
}

namespace {

// The record up to and including the "scheduled" key.
void append_record_head(std::string& out, const MeetingRecord& record) {
    out += "{\"id\":";
    append_integer(out, record.id);
    out += ",\"title\":";
    append_string(out, record.title);
    out += ",\"started_at\":";
    append_integer(out, record.started_at);
    out += ",\"duration_seconds\":";
    append_integer(out, record.duration_seconds);
    out += ",\"status\":";
    append_string(out, meeting_status_text(record.status));
    out += ",\"form\":";
    append_string(out, meeting_form_text(record.form));
    out += ",\"scheduled\":";
}

void append_label(std::string& out, const meeting::ScheduleLabel& label) {
    out += "{\"at\":";
    append_integer(out, label.at);
    out += ",\"time\":";
    append_string(out, label.time);
    out += ",\"day\":";
    append_string(out, meeting::schedule_day_text(label.day));
    out += ",\"date\":";
    append_string(out, label.date);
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
            if (record.scheduled_at) {
                built.pieces.push_back({std::move(text), *record.scheduled_at});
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
    for (const Piece& piece : pieces.pieces)
        size += piece.text.size() + 64;
    std::string out;
    out.reserve(size);
    for (const Piece& piece : pieces.pieces) {
        out += piece.text;
        append_label(out, label_of(piece.scheduled_at));
    }
    out += pieces.tail;
    return out;
}

}  // namespace sorvenda::store
