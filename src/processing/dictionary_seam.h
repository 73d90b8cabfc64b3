#pragma once
// Where the user dictionary corrects the text the minutes are made from, and the tidied texts
// the transcript view shows.

#include <vector>

#include "meeting_core/dictionary/matcher.h"
#include "meeting_core/transcript/line.h"
#include "ports/minutes_model.h"

namespace sorvenda::processing {

// One SpeakerLine per line, in order: the corrected text and the line's speaker.
std::vector<ports::SpeakerLine> collect_corrected_lines(
    const std::vector<transcript::TranscriptLine>& lines,
    const dictionary::DictionaryMatcher& matcher);

}  // namespace sorvenda::processing
