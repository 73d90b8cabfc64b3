#pragma once
// Reading the speech-recognition program's standard output: one JSON event per line. Pure
// functions, safe to call from any thread. nlohmann stays out of this header.
// The protocol itself is written down in docs/recognition-program.md.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "meeting_core/transcript/stage.h"

namespace sorvenda::recognition {

// One segment of a "result" event, as written; times in seconds.
struct WireSegment {
    double start = 0;
    double end = 0;
    std::optional<std::string> text;
    std::optional<std::uint32_t> group;

    friend bool operator==(const WireSegment&, const WireSegment&) = default;
};

struct WireLoaded {
    friend bool operator==(const WireLoaded&, const WireLoaded&) = default;
};
struct WireProgress {
    double done_seconds = 0;
    double total_seconds = 0;
    friend bool operator==(const WireProgress&, const WireProgress&) = default;
};
struct WireResult {
    std::vector<WireSegment> segments;
    friend bool operator==(const WireResult&, const WireResult&) = default;
};
struct WireDone {
    friend bool operator==(const WireDone&, const WireDone&) = default;
};
struct WireError {
    std::string message;
    friend bool operator==(const WireError&, const WireError&) = default;
};

using WireEvent = std::variant<WireLoaded, WireProgress, WireResult, WireDone, WireError>;

// Why a line holds no event. Never shown: a bad line is dropped without a message.
struct WireReadError {
    enum class Kind {
        NotJson,     // not exactly one JSON value, too deep, or a key given twice
        NotAnEvent,  // not an object, or "event" missing or not a known name
        BadMember,   // a required member missing or of the wrong type
    };
    Kind kind;
    std::string detail;  // English, for debugging
};

// Decodes one line as exactly one event object. Only JSON white space may surround the value;
// nesting deeper than 128 levels and any key repeated within one object are refused. A "\u"
// escape of a surrogate that is not half of a pair (what a writer makes of a byte it could not
// decode) reads as U+FFFD.
std::expected<WireEvent, WireReadError> read_wire_event(std::string_view line);

// The answers of `parse_sidecar_line`.
struct LineLoaded {
    friend bool operator==(const LineLoaded&, const LineLoaded&) = default;
};
struct LineProgress {
    double done_seconds = 0;
    double total_seconds = 0;
    friend bool operator==(const LineProgress&, const LineProgress&) = default;
};
struct LineTextSegments {
    std::vector<transcript::StageSegment> segments;
    friend bool operator==(const LineTextSegments&, const LineTextSegments&) = default;
};
struct LineVoiceSpans {
    std::vector<transcript::VoiceSpan> spans;
    friend bool operator==(const LineVoiceSpans&, const LineVoiceSpans&) = default;
};
struct LineDone {
    friend bool operator==(const LineDone&, const LineDone&) = default;
};
struct LineError {
    std::string message;
    friend bool operator==(const LineError&, const LineError&) = default;
};
struct LineBad {
    friend bool operator==(const LineBad&, const LineBad&) = default;
};

using SidecarLine = std::variant<LineLoaded, LineProgress, LineTextSegments, LineVoiceSpans,
                                 LineDone, LineError, LineBad>;

// Judges one output line (without its line feed). Never fails: what it cannot use is LineBad.
// A result in which any segment has a group is a voice grouping; otherwise every segment must
// have a text, and segments whose trimmed text is empty are dropped. A kept segment whose start
// or end in milliseconds lies past the signed 64-bit range makes the line bad.
SidecarLine parse_sidecar_line(std::string_view line);

// Seconds to milliseconds: negative as 0, halves away from zero, saturating at the u64 maximum.
std::uint64_t seconds_to_ms(double seconds);

}  // namespace sorvenda::recognition
