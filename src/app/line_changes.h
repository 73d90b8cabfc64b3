#pragma once
// Transcript lines whose text, as the user dictionary now reads it, is no longer what the minutes
// were made from and has not been accepted as it is.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/core_state.h"
#include "meeting_core/dictionary/matcher.h"
#include "store/store_error.h"
#include "store/transcript_lines.h"

namespace sorvenda::app {

// What a line's corrected text is compared with: the text the minutes were made from, else the
// text before the first edit since then, else (only with the fallback) the stored text; none
// when the line has no reference.
const std::string* reference_text(const store::LineMinutesState& line, bool fall_back_to_text);

// (position, corrected text) of every line whose corrected text differs from its reference, with
// the fallback; the accepted texts are not consulted.
std::vector<std::pair<std::int64_t, std::string>> lines_differing_from_reference(
    const std::vector<store::LineMinutesState>& lines,
    const dictionary::DictionaryMatcher& matcher);

// Whether the line, read as `corrected`, differs from its reference and its accepted text, if
// any, is another text.
bool line_changed(const store::LineMinutesState& line, const std::string& corrected,
                  bool fall_back_to_text);

// Lines that differ from their reference and whose accepted text, if any, is another text.
std::int64_t count_changed_lines(const std::vector<store::LineMinutesState>& lines,
                                 const dictionary::DictionaryMatcher& matcher,
                                 bool fall_back_to_text);
// The same with each line's corrected text given, in the lines' order.
std::int64_t count_changed_lines(const std::vector<store::LineMinutesState>& lines,
                                 const std::vector<std::string>& corrected, bool fall_back_to_text);

// Reads the meeting's line states and takes the store's kept dictionary, with the core's kept
// readings of the line texts; 0 for a meeting without lines.
std::expected<std::int64_t, store::StoreError> count_lines_changed_since_minutes(
    const CoreState& core, std::int64_t meeting_id, bool fall_back_to_text);

}  // namespace sorvenda::app
