/*
 * Turns a transcript line into an ordered JSON object whose keys keep the order of the
 * assignments; the speaker is written as key text that parse_speaker can read back.
 */
#include "meeting_core/transcript/line.h"

#include <nlohmann/json.hpp>

#include "base/json_write.h"

namespace sorvenda::transcript {

nlohmann::ordered_json serialize_transcript_line(const TranscriptLine& line) {
    nlohmann::ordered_json json = nlohmann::ordered_json::object();
    json["start_ms"] = line.start_ms;
    json["end_ms"] = line.end_ms;
    json["speaker"] = format_speaker(line.speaker);
    json["text"] = line.text;
    json["original_text"] = base::json_or_null(line.original_text);
    return json;
}

}  // namespace sorvenda::transcript
