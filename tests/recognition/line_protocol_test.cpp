/*
 * Checks how one line of JSON from the recognition program becomes an event, and what makes a line
 * unusable. parse_sidecar_line turns the text into one alternative of SidecarLine, with LineBad as
 * its answer to a line it refuses, so good and bad lines fit in one table. read_wire_event is
 * checked apart from it, for the form that keeps segments as written, before times are rounded and
 * texts trimmed. PrintTo makes a failed comparison of two SidecarLine values readable.
 */
#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "recognition/line_protocol.h"

namespace sorvenda::recognition {

// Readable failures for the table below.
void PrintTo(const SidecarLine& line, std::ostream* os) {
    // googletest finds PrintTo by argument-dependent lookup, so it has to stand in the namespace
    // of the line types and outside the unnamed one. The generic lambda is built once for each
    // alternative of the variant, and if constexpr discards the branches that name members the
    // alternative lacks.
    std::visit(
        [os](const auto& v) {
            using V = std::decay_t<decltype(v)>;
            // The last branch takes what the others leave and needs a spans member, so a new
            // alternative without one fails to compile until it gets a branch of its own.
            if constexpr (std::is_same_v<V, LineLoaded>) {
                *os << "loaded";
            } else if constexpr (std::is_same_v<V, LineDone>) {
                *os << "done";
            } else if constexpr (std::is_same_v<V, LineBad>) {
                *os << "bad";
            } else if constexpr (std::is_same_v<V, LineProgress>) {
                *os << "progress(" << v.done_seconds << ", " << v.total_seconds << ")";
            } else if constexpr (std::is_same_v<V, LineError>) {
                *os << "error(" << v.message << ")";
            } else if constexpr (std::is_same_v<V, LineTextSegments>) {
                *os << "text[";
                // Texts are put in quotes so that blanks left at their ends show in the message.
                for (const auto& s : v.segments)
                    *os << "(" << s.start_ms << "," << s.end_ms << ",\"" << s.text << "\")";
                *os << "]";
            } else {
                *os << "spans[";
                for (const auto& s : v.spans)
                    *os << "(" << s.start_ms << "," << s.end_ms << "," << s.grp << ")";
                *os << "]";
            }
        },
        line);
}

namespace {

using transcript::StageSegment;
using transcript::VoiceSpan;

// Writes the opening brackets, then as many closing ones: a depth of 3 gives [[[]]]. The object
// around it adds one level, so 127 arrays make 128 levels, the deepest accepted, and 128 arrays
// make 129.
std::string nested_arrays(std::size_t depth) {
    return std::string(depth, '[') + std::string(depth, ']');
}

// The expected value is a whole variant, so a case checks the kind of event and its contents at
// once.
struct LineCase {
    std::string name;
    std::string line;
    SidecarLine expected;
};

// Times come in seconds and leave as whole milliseconds: 0.0625 s is 62.5 ms and becomes 63, and a
// negative start becomes 0. The signed 64-bit range is the limit: 9e15 s is 9e18 ms and fits,
// 9.3e15 s is 9.3e18 ms and does not. One non-null group turns the whole result into voice spans,
// and segments without a group are then dropped before their times are converted. With no group at
// all, a missing or null text makes the line bad, while a blank text just drops its segment.
TEST(ParseSidecarLine, Cases) {
    const std::vector<LineCase> cases = {
        {"loaded", R"({"event":"loaded"})", LineLoaded{}},
        {"loaded ignores further members", R"({"event":"loaded","model":[1,{"x":null}]})",
         LineLoaded{}},
        {"done ignores further members", R"({"event":"done","segments":7,"message":1})",
         LineDone{}},
        {"event need not come first", R"({"extra":true,"event":"done"})", LineDone{}},
        {"surrounding unicode white space", "\u3000 {\"event\":\"done\"}\t\r", LineDone{}},
        {"event name is case-sensitive",
         R"({"event":"Progress","done_seconds":1,"total_seconds":2})", LineBad{}},
        {"unknown event", R"({"event":"started"})", LineBad{}},
        {"event missing", R"({"done_seconds":1,"total_seconds":2})", LineBad{}},
        {"event not a string", R"({"event":1})", LineBad{}},
        {"event given twice", R"({"event":"loaded","event":"done"})", LineBad{}},
        {"event given twice, same name", R"({"event":"done","event":"done"})", LineBad{}},
        {"progress unchanged, no sign check",
         R"({"event":"progress","done_seconds":12.25,"total_seconds":-3})",
         LineProgress{12.25, -3.0}},
        {"progress member missing", R"({"event":"progress","done_seconds":1})", LineBad{}},
        {"progress string is no number",
         R"({"event":"progress","done_seconds":"1","total_seconds":2})", LineBad{}},
        {"known member given twice",
         R"({"event":"progress","done_seconds":1,"done_seconds":2,"total_seconds":2})", LineBad{}},
        {"unknown member given twice", R"({"event":"done","x":1,"x":1})", LineBad{}},
        {"key given twice inside an unknown member", R"({"event":"done","x":{"a":1,"a":2}})",
         LineBad{}},
        {"error message unchanged", R"({"event":"error","message":" モデルが見つかりません "})",
         LineError{" モデルが見つかりません "}},
        {"error message missing", R"({"event":"error"})", LineBad{}},
        {"error message not a string", R"({"event":"error","message":null})", LineBad{}},
        {"text trimmed, halves away from zero",
         "{\"event\":\"result\",\"segments\":[{\"start\":0.0625,\"end\":2.5,"
         "\"text\":\"  word\u3000\"}]}",
         LineTextSegments{{StageSegment{63, 2500, "word"}}}},
        {"negative start is 0",
         R"({"event":"result","segments":[{"start":-0.3,"end":1,"text":"a"}]})",
         LineTextSegments{{StageSegment{0, 1000, "a"}}}},
        {"order kept, end before start kept",
         R"({"event":"result","segments":[{"start":5,"end":1,"text":"b"},{"start":0,"end":2,"text":"a","group":null}]})",
         LineTextSegments{{StageSegment{5000, 1000, "b"}, StageSegment{0, 2000, "a"}}}},
        {"largest storable time",
         R"({"event":"result","segments":[{"start":9e15,"end":1,"text":"a"}]})",
         LineTextSegments{{StageSegment{9000000000000000000u, 1000, "a"}}}},
        {"start past the signed 64-bit range",
         R"({"event":"result","segments":[{"start":1e300,"end":1,"text":"a"}]})", LineBad{}},
        {"end past the signed 64-bit range",
         R"({"event":"result","segments":[{"start":0,"end":9.3e15,"text":"a"}]})", LineBad{}},
        {"span past the signed 64-bit range",
         R"({"event":"result","segments":[{"start":1e300,"end":1,"group":0}]})", LineBad{}},
        {"a dropped segment's time is not looked at",
         R"({"event":"result","segments":[{"start":1e300,"end":1,"text":" "},{"start":1e300,"end":1},{"start":0,"end":1,"group":2}]})",
         LineVoiceSpans{{VoiceSpan{0, 1000, 2}}}},
        {"a segment without text and no group anywhere",
         R"({"event":"result","segments":[{"start":0,"end":1,"text":"a"},{"start":1,"end":2}]})",
         LineBad{}},
        {"null text and no group anywhere",
         R"({"event":"result","segments":[{"start":0,"end":1,"text":null}]})", LineBad{}},
        {"a group makes a voice grouping",
         R"({"event":"result","segments":[{"start":0,"end":1,"text":"a"},{"start":1,"end":2,"group":3}]})",
         LineVoiceSpans{{VoiceSpan{1000, 2000, 3}}}},
        {"largest group",
         R"({"event":"result","segments":[{"start":0,"end":0.5,"group":4294967295}]})",
         LineVoiceSpans{{VoiceSpan{0, 500, 4294967295u}}}},
        {"blank text is dropped",
         R"({"event":"result","segments":[{"start":0,"end":1,"text":"   "}]})", LineTextSegments{}},
        {"empty segments", R"({"event":"result","segments":[]})", LineTextSegments{}},
        {"group with a fraction",
         R"({"event":"result","segments":[{"start":0,"end":1,"group":1.5}]})", LineBad{}},
        {"group written as float",
         R"({"event":"result","segments":[{"start":0,"end":1,"group":3.0}]})", LineBad{}},
        {"group with exponent",
         R"({"event":"result","segments":[{"start":0,"end":1,"group":3e0}]})", LineBad{}},
        {"negative group", R"({"event":"result","segments":[{"start":0,"end":1,"group":-1}]})",
         LineBad{}},
        {"negative zero group", R"({"event":"result","segments":[{"start":0,"end":1,"group":-0}]})",
         LineBad{}},
        {"seconds beyond the double range",
         R"({"event":"result","segments":[{"start":1e400,"end":1,"text":"a"}]})", LineBad{}},
        {"group beyond u32",
         R"({"event":"result","segments":[{"start":0,"end":1,"group":4294967296}]})", LineBad{}},
        {"group as string", R"({"event":"result","segments":[{"start":0,"end":1,"group":"1"}]})",
         LineBad{}},
        {"text of wrong type in a grouping",
         R"({"event":"result","segments":[{"start":0,"end":1,"text":5,"group":1}]})", LineBad{}},
        {"segment end missing", R"({"event":"result","segments":[{"start":0,"text":"a"}]})",
         LineBad{}},
        {"segment not an object", R"({"event":"result","segments":[[0,1,"a",null]]})", LineBad{}},
        {"segments missing", R"({"event":"result"})", LineBad{}},
        {"segments not an array", R"({"event":"result","segments":{}})", LineBad{}},
        // What a writer makes of a byte it could not decode: the letter is replaced, the line
        // kept.
        {"a lone low surrogate escape in a text",
         R"({"event":"result","segments":[{"start":0,"end":1,"text":"caf\udcff!"}]})",
         LineTextSegments{{StageSegment{0, 1000, "caf\uFFFD!"}}}},
        {"a lone high surrogate escape at the end of a text",
         R"({"event":"result","segments":[{"start":0,"end":1,"text":"a\uD83D"}]})",
         LineTextSegments{{StageSegment{0, 1000, "a\uFFFD"}}}},
        {"a high surrogate escape before a letter that is none",
         R"({"event":"result","segments":[{"start":0,"end":1,"text":"\ud83d\u0041\ud83d\ude00"}]})",
         LineTextSegments{{StageSegment{0, 1000, "\uFFFDA\U0001F600"}}}},
        {"two low surrogate escapes", R"({"event":"error","message":"\udc80\udcff"})",
         LineError{"\uFFFD\uFFFD"}},
        {"an escaped backslash before u is no escape", R"({"event":"error","message":"\\udcff"})",
         LineError{"\\udcff"}},
        {"a surrogate pair stays one letter", R"({"event":"error","message":"\ud83d\ude00"})",
         LineError{"\U0001F600"}},
        {"a short escape is still bad", R"({"event":"error","message":"\udcf"})", LineBad{}},
        {"array form of an event", R"(["loaded"])", LineBad{}},
        {"a second value follows", R"({"event":"done"}{"event":"done"})", LineBad{}},
        {"a number follows", R"({"event":"done"} 1)", LineBad{}},
        {"not JSON", R"({"event":"done")", LineBad{}},
        {"white space only", " \t\u3000", LineBad{}},
        {"empty", "", LineBad{}},
        {"128 levels deep", R"({"event":"done","x":)" + nested_arrays(127) + "}", LineDone{}},
        {"129 levels deep", R"({"event":"done","x":)" + nested_arrays(128) + "}", LineBad{}},
    };
    for (const LineCase& c : cases) {
        SCOPED_TRACE(c.name);
        // The line itself goes into the message, as its escapes and blanks cannot be read off the
        // case name.
        EXPECT_EQ(parse_sidecar_line(c.line), c.expected) << c.line;
    }
}

// The blanks around the text stay, and null and an absent member both read as nullopt, while group
// 0 remains a value of its own. parse_sidecar_line would make a single span of the same line, from
// 1000 to 2000 ms with group 0, as the first segment has no group.
TEST(ReadWireEvent, KeepsTheSegmentsAsWritten) {
    const auto event = read_wire_event(
        R"({"event":"result","segments":[{"start":0.5,"end":1,"text":" a ","group":null},{"start":1,"end":2,"group":0}]})");
    ASSERT_TRUE(event.has_value());
    // The parentheses of WireEvent also keep the commas inside the braces from splitting the
    // macro's arguments.
    EXPECT_EQ(*event, WireEvent(WireResult{{WireSegment{0.5, 1.0, " a ", std::nullopt},
                                            WireSegment{1.0, 2.0, std::nullopt, 0u}}}));
}

}  // namespace
}  // namespace sorvenda::recognition
