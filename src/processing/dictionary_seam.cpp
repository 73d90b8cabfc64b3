#include "processing/dictionary_seam.h"

namespace sorvenda::processing {

std::vector<ports::SpeakerLine> collect_corrected_lines(
    const std::vector<transcript::TranscriptLine>& lines,
    const std::vector<store::DictionaryEntry>& /*entries*/) {
    std::vector<ports::SpeakerLine> out;
    out.reserve(lines.size());
    for (const auto& line : lines)
        out.push_back({line.text, line.speaker});
    return out;
}

}  // namespace sorvenda::processing
