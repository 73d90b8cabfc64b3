/*
 * Builds the speaker lines for the minutes by passing each transcript line's text through the
 * dictionary matcher; the transcript lines themselves stay unchanged.
 */
#include "processing/dictionary_seam.h"

#include "meeting_core/dictionary/matcher.h"

namespace sorvenda::processing {

std::vector<ports::SpeakerLine> collect_corrected_lines(
    const std::vector<transcript::TranscriptLine>& lines,
    const dictionary::DictionaryMatcher& matcher) {
    std::vector<ports::SpeakerLine> out;
    out.reserve(lines.size());
    for (const auto& line : lines)
        out.push_back({dictionary::corrected_text_of(line.text, matcher), line.speaker});
    return out;
}

}  // namespace sorvenda::processing
