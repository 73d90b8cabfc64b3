#pragma once
// The search as it was before texts were passed over by their bytes and lines by the entries
// that could change them: every line corrected, every text decoded and folded whole. The tests
// hold the faster search to the same answers.

#include <string_view>
#include <vector>

#include "meeting_core/search/search.h"

namespace sorvenda::search::reference {

std::optional<std::vector<HitPiece>> find_matches(std::u32string_view folded_query,
                                                  std::string_view text);

std::vector<SearchHit> collect_line_hits(const std::vector<transcript::TranscriptLine>& lines,
                                         const dictionary::DictionaryMatcher& matcher,
                                         std::u32string_view folded_query,
                                         std::vector<SearchHit> hits);

}  // namespace sorvenda::search::reference
