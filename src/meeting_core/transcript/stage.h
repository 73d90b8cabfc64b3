#pragma once
// What the two recognition stages deliver: the segments of a transcription and the spans of a
// voice grouping. Times are milliseconds from the start of that voice's own recording file.

#include <cstdint>
#include <string>
#include <vector>

namespace sorvenda::transcript {

// One recognised segment.
struct StageSegment {
    std::uint64_t start_ms = 0;
    std::uint64_t end_ms = 0;
    std::string text;

    friend bool operator==(const StageSegment&, const StageSegment&) = default;
};

// One span of voice grouping: times and group number only, nothing of the voice itself.
struct VoiceSpan {
    std::uint64_t start_ms = 0;
    std::uint64_t end_ms = 0;
    std::uint32_t grp = 0;

    friend bool operator==(const VoiceSpan&, const VoiceSpan&) = default;
};

// The transcription cache: each voice's segments in the order the recogniser delivered them.
struct TranscriptionStage {
    std::vector<StageSegment> own;
    std::vector<StageSegment> remote;

    friend bool operator==(const TranscriptionStage&, const TranscriptionStage&) = default;
};

}  // namespace sorvenda::transcript
