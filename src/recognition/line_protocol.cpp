/*
 * Turns one output line into the answer a caller acts on, in two layers. read_wire_event repairs
 * lone surrogate escapes, parses the line strictly and checks its members, giving an event as it
 * was written, with times in seconds. parse_sidecar_line trims the line first and then maps that
 * event to its answer, sending results through judge_result, which picks voice spans or text
 * segments and converts their times to milliseconds. Failures travel as return values, and their
 * detail is dropped where the line becomes LineBad. Nothing is kept between calls.
 */
#include "recognition/line_protocol.h"

#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "base/strict_json.h"
#include "base/unicode.h"

namespace sorvenda::recognition {
namespace {

using Json = nlohmann::ordered_json;

constexpr std::size_t kMaxDepth = 128;

// std::unexpected converts to std::expected of whatever value type, so the readers below share
// this one helper.
std::unexpected<WireReadError> bad(WireReadError::Kind kind, std::string detail) {
    return std::unexpected(WireReadError{kind, std::move(detail)});
}

// The UTF-16 unit of the four hex digits at `at`, when there are four.
std::optional<unsigned> hex_unit(std::string_view text, std::size_t at) {
    if (at + 4 > text.size())
        return std::nullopt;
    unsigned unit = 0;
    for (std::size_t i = at; i < at + 4; ++i) {
        const char c = text[i];
        unit <<= 4;
        if (c >= '0' && c <= '9')
            unit |= static_cast<unsigned>(c - '0');
        else if (c >= 'a' && c <= 'f')
            unit |= static_cast<unsigned>(c - 'a' + 10);
        else if (c >= 'A' && c <= 'F')
            unit |= static_cast<unsigned>(c - 'A' + 10);
        else
            return std::nullopt;
    }
    return unit;
}

// In a valid UTF-16 pair a high surrogate comes first and a low one directly after it; either
// alone stands for no character.
constexpr bool is_high_surrogate(unsigned unit) {
    return unit >= 0xD800 && unit <= 0xDBFF;
}
constexpr bool is_low_surrogate(unsigned unit) {
    return unit >= 0xDC00 && unit <= 0xDFFF;
}

// The line with every escape of a surrogate that is not one half of a pair written as "\ufffd":
// a writer that could not decode a byte of its text (Python's json.dumps of a surrogate-escaped
// string) sends one, and the line stays readable with the letter replaced, as a text with a
// letter lost. None when the line holds no such escape. Anything else is left for the reader.
std::optional<std::string> with_lone_surrogates_replaced(std::string_view line) {
    // Most of the work is skipped for a line without such escapes, which the caller then parses
    // without a copy.
    if (line.find("\\u") == std::string_view::npos)
        return std::nullopt;
    std::string out;
    // Everything before `copied` is already in `out`; text is appended only at a replacement, and
    // the rest at the end.
    std::size_t copied = 0;
    bool in_string = false;
    for (std::size_t i = 0; i < line.size(); ++i) {
        const char c = line[i];
        // An escaped quote never gets here, because the escape handling below steps over it; so
        // each quote seen opens or closes a string.
        if (c == '"') {
            in_string = !in_string;
            continue;
        }
        if (!in_string || c != '\\' || i + 1 >= line.size())
            continue;
        if (line[i + 1] != 'u') {
            ++i;  // a one-letter escape, "\\" and "\"" among them
            continue;
        }
        const auto unit = hex_unit(line, i + 2);
        // A malformed escape is left as it is, for the parser to refuse.
        if (!unit) {
            ++i;
            continue;
        }
        // The four digits were found, so i + 6 is at most the line's size and substr cannot throw.
        if (is_high_surrogate(*unit) && line.substr(i + 6, 2) == "\\u") {
            if (const auto next = hex_unit(line, i + 8); next && is_low_surrogate(*next)) {
                // A pair is twelve characters: eleven here and one from the loop.
                i += 11;
                continue;
            }
        }
        if (is_high_surrogate(*unit) || is_low_surrogate(*unit)) {
            out.append(line.substr(copied, i - copied));
            out += "\\ufffd";
            copied = i + 6;
        }
        i += 5;
    }
    // A replacement sets `copied` to at least 6, so 0 means there was none.
    if (copied == 0)
        return std::nullopt;
    out.append(line.substr(copied));
    return out;
}

const Json* member(const Json& object, const char* name) {
    const auto it = object.find(name);
    return it == object.end() ? nullptr : &*it;
}

// Integers pass as well as fractions, while null is refused like a missing member. The sign and
// size are not judged here; seconds_to_ms and storable_ms deal with them.
std::expected<double, WireReadError> required_seconds(const Json& object, const char* name) {
    const Json* value = member(object, name);
    if (value == nullptr)
        return bad(WireReadError::Kind::BadMember, std::string("missing \"") + name + "\"");
    if (!value->is_number())
        return bad(WireReadError::Kind::BadMember, std::string("\"") + name + "\" is no number");
    return value->get<double>();
}

// Start and end are required. For text and group, null means the same as absent, and the optional
// stays empty for judge_result to decide on.
std::expected<WireSegment, WireReadError> read_segment(const Json& value) {
    if (!value.is_object())
        return bad(WireReadError::Kind::BadMember, "a segment is no object");
    WireSegment segment;
    auto start = required_seconds(value, "start");
    if (!start)
        return std::unexpected(start.error());
    auto end = required_seconds(value, "end");
    if (!end)
        return std::unexpected(end.error());
    segment.start = *start;
    segment.end = *end;
    if (const Json* text = member(value, "text"); text != nullptr && !text->is_null()) {
        if (!text->is_string())
            return bad(WireReadError::Kind::BadMember, "\"text\" is no string");
        segment.text = text->get<std::string>();
    }
    if (const Json* group = member(value, "group"); group != nullptr && !group->is_null()) {
        // Only a plain non-negative integer literal: 3.0, 3e0 and -0 are floats or signed to
        // the parser and are refused with the negatives.
        if (!group->is_number_unsigned() ||
            group->get<std::uint64_t>() > std::numeric_limits<std::uint32_t>::max())
            return bad(WireReadError::Kind::BadMember, "\"group\" is no u32 integer");
        // The check above makes this cast lossless; 4294967296 has already been refused.
        segment.group = static_cast<std::uint32_t>(group->get<std::uint64_t>());
    }
    return segment;
}

// The event name is settled before other members are read, so a wrong name gives NotAnEvent and a
// known event with wrong contents BadMember. Members not asked for are ignored.
std::expected<WireEvent, WireReadError> read_event(const Json& object) {
    if (!object.is_object())
        return bad(WireReadError::Kind::NotAnEvent, "not an object");
    const Json* name = member(object, "event");
    if (name == nullptr)
        return bad(WireReadError::Kind::NotAnEvent, "missing \"event\"");
    if (!name->is_string())
        return bad(WireReadError::Kind::NotAnEvent, "\"event\" is no string");
    const auto& kind = name->get_ref<const std::string&>();
    if (kind == "loaded")
        return WireLoaded{};
    if (kind == "done")
        return WireDone{};
    if (kind == "progress") {
        auto done = required_seconds(object, "done_seconds");
        if (!done)
            return std::unexpected(done.error());
        auto total = required_seconds(object, "total_seconds");
        if (!total)
            return std::unexpected(total.error());
        return WireProgress{*done, *total};
    }
    if (kind == "error") {
        const Json* message = member(object, "message");
        if (message == nullptr || !message->is_string())
            return bad(WireReadError::Kind::BadMember, "\"message\" missing or no string");
        return WireError{message->get<std::string>()};
    }
    if (kind == "result") {
        const Json* segments = member(object, "segments");
        if (segments == nullptr || !segments->is_array())
            return bad(WireReadError::Kind::BadMember, "\"segments\" missing or no array");
        WireResult result;
        result.segments.reserve(segments->size());
        for (const Json& value : *segments) {
            // One unreadable segment fails the whole result, so a caller never gets a list with a
            // silent gap.
            auto segment = read_segment(value);
            if (!segment)
                return std::unexpected(segment.error());
            result.segments.push_back(std::move(*segment));
        }
        return result;
    }
    return bad(WireReadError::Kind::NotAnEvent, "unknown event \"" + kind + "\"");
}

// The store keeps times as signed 64-bit integers: a time past that range could only be stored
// wrapped, so the line is refused.
std::optional<std::uint64_t> storable_ms(double seconds) {
    // Negative times arrive here as 0 and pass; a time saturated at the unsigned maximum lies
    // above the signed one and is refused.
    const std::uint64_t ms = seconds_to_ms(seconds);
    if (ms > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
        return std::nullopt;
    return ms;
}

SidecarLine judge_result(const WireResult& result) {
    // All segments are scanned before one is used, since the only group may be on the last.
    bool grouped = false;
    for (const WireSegment& segment : result.segments)
        grouped = grouped || segment.group.has_value();
    if (grouped) {
        LineVoiceSpans answer;
        for (const WireSegment& segment : result.segments) {
            // In a voice grouping, a segment without a group is left out before its times are
            // looked at, and text is ignored.
            if (!segment.group)
                continue;
            const auto start = storable_ms(segment.start);
            const auto end = storable_ms(segment.end);
            if (!start || !end)
                return LineBad{};
            answer.spans.push_back(transcript::VoiceSpan{*start, *end, *segment.group});
        }
        return answer;
    }
    LineTextSegments answer;
    for (const WireSegment& segment : result.segments) {
        // A missing text makes the line bad, unlike a blank one, which is only skipped.
        if (!segment.text)
            return LineBad{};
        const std::string_view text = base::trim_unicode(*segment.text);
        // Skipped before the times are converted, so a blank segment with an unstorable time does
        // not spoil the line.
        if (text.empty())
            continue;
        const auto start = storable_ms(segment.start);
        const auto end = storable_ms(segment.end);
        if (!start || !end)
            return LineBad{};
        answer.segments.push_back(transcript::StageSegment{*start, *end, std::string(text)});
    }
    return answer;
}

}  // namespace

std::expected<WireEvent, WireReadError> read_wire_event(std::string_view line) {
    // `replaced` has to outlive the parse, which reads through a view into it.
    const auto replaced = with_lone_surrogates_replaced(line);
    auto json = base::parse_json_strict(replaced ? std::string_view(*replaced) : line, kMaxDepth);
    if (!json)
        return bad(WireReadError::Kind::NotJson, std::move(json.error().message));
    try {
        return read_event(*json);
    } catch (const std::exception& ex) {
        // The type checks above leave nothing to throw; kept so no exception leaves the reader.
        return bad(WireReadError::Kind::BadMember, ex.what());
    }
}

SidecarLine parse_sidecar_line(std::string_view line) {
    // Trimmed here because the reader itself accepts only JSON white space around the value.
    auto event = read_wire_event(base::trim_unicode(line));
    if (!event)
        return LineBad{};
    return std::visit(
        [](const auto& e) -> SidecarLine {
            using E = std::decay_t<decltype(e)>;
            // The last branch takes what remains, and judge_result accepts only a WireResult, so a
            // new event type does not compile until it gets a branch.
            if constexpr (std::is_same_v<E, WireLoaded>)
                return LineLoaded{};
            else if constexpr (std::is_same_v<E, WireDone>)
                return LineDone{};
            else if constexpr (std::is_same_v<E, WireProgress>)
                return LineProgress{e.done_seconds, e.total_seconds};
            else if constexpr (std::is_same_v<E, WireError>)
                return LineError{e.message};
            else
                return judge_result(e);
        },
        *event);
}

std::uint64_t seconds_to_ms(double seconds) {
    // NaN cannot come from JSON; it falls to 0 with the negatives all the same.
    if (!(seconds > 0))
        return 0;
    // 0.0625 seconds is 62.5 and becomes 63. A product that overflows to infinity is caught by the
    // next test, before the cast, which would be undefined for it.
    const double ms = std::round(seconds * 1000.0);
    // 2^64 is exact in a double; anything at or above it does not fit.
    if (ms >= 18446744073709551616.0)
        return std::numeric_limits<std::uint64_t>::max();
    return static_cast<std::uint64_t>(ms);
}

}  // namespace sorvenda::recognition
