#pragma once
// Finding a query in meeting texts regardless of the differences Japanese text typically carries
// (half- and full-width forms, case, hiragana and katakana, the ideographic space), with short
// snippets in which the occurrences are marked. Pure; positions count code points.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "meeting_core/dictionary/matcher.h"
#include "meeting_core/transcript/line.h"
#include "meeting_core/transcript/speaker.h"

namespace sorvenda::search {

inline constexpr std::size_t kMaxHitsPerMeeting = 3;
inline constexpr std::size_t kSnippetChars = 100;
inline constexpr std::size_t kSnippetLeadChars = 30;

struct FoldedText {
    std::u32string points;
    // Per folded code point, the range [first, second) of input code points it came from.
    std::vector<std::pair<std::size_t, std::size_t>> origin;
};

FoldedText normalise_for_search(std::string_view text);

struct HitPiece {
    std::string text;  // the input text as stored, or "…"
    bool matched = false;

    friend bool operator==(const HitPiece&, const HitPiece&) = default;
};

struct LineSource {
    std::size_t position = 0;
    std::uint64_t start_ms = 0;
    friend bool operator==(const LineSource&, const LineSource&) = default;
};
struct SpeakerSource {
    transcript::Speaker speaker = transcript::Speaker::own();
    friend bool operator==(const SpeakerSource&, const SpeakerSource&) = default;
};
struct MinutesSource {
    std::string heading;
    friend bool operator==(const MinutesSource&, const MinutesSource&) = default;
};
using HitSource = std::variant<LineSource, SpeakerSource, MinutesSource>;

struct SearchHit {
    HitSource source;
    std::vector<HitPiece> pieces;

    friend bool operator==(const SearchHit&, const SearchHit&) = default;
};

// The snippet of the text, or none when the folded query (never empty) does not occur in it.
std::optional<std::vector<HitPiece>> find_matches(std::u32string_view folded_query,
                                                  std::string_view text);

// Whether applying the dictionary could make the query appear in a text that does not hold it:
// only a correct text with a code point of the query can, or half-width kana in a correct text,
// a variant or the query, which fold with their neighbours. When not, a line without the query
// needs no correcting.
bool corrections_may_create(const dictionary::DictionaryMatcher& matcher,
                            std::u32string_view folded_query);

// Appends a hit per line whose corrected text holds the query, until there are three.
std::vector<SearchHit> collect_line_hits(const std::vector<transcript::TranscriptLine>& lines,
                                         const dictionary::DictionaryMatcher& matcher,
                                         std::u32string_view folded_query,
                                         std::vector<SearchHit> hits);
// The same, with `corrections_may_create` of the matcher and the query already at hand.
std::vector<SearchHit> collect_line_hits(const std::vector<transcript::TranscriptLine>& lines,
                                         const dictionary::DictionaryMatcher& matcher,
                                         std::u32string_view folded_query, bool may_create,
                                         std::vector<SearchHit> hits);

// {"text", "matched"}.
nlohmann::ordered_json serialize_hit_pieces(const std::vector<HitPiece>& pieces);
// {"source": {"kind", …}, "pieces"}.
nlohmann::ordered_json serialize_search_hit(const SearchHit& hit);

}  // namespace sorvenda::search
