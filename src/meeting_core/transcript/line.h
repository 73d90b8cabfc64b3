#pragma once
// One line of a completed meeting's transcript: its time span, speaker and text.

#include <cstdint>
#include <optional>
#include <string>

#include <nlohmann/json_fwd.hpp>

#include "meeting_core/transcript/speaker.h"

namespace sorvenda::transcript {

// One line as the rest of the system sees it. Read leniently: negative times as 0, a speaker key
// text that does not parse as the remote speaker.
struct TranscriptLine {
    std::uint64_t start_ms = 0;
    std::uint64_t end_ms = 0;
    Speaker speaker = Speaker::remote();
    std::string text;
    std::optional<std::string> original_text;

    friend bool operator==(const TranscriptLine&, const TranscriptLine&) = default;
};

// {"start_ms", "end_ms", "speaker" (key text), "text", "original_text" (null when absent)}.
nlohmann::ordered_json serialize_transcript_line(const TranscriptLine& line);

}  // namespace sorvenda::transcript
