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
// The folded code points alone, into `out`, whose storage is reused from call to call.
void normalise_for_search_into(std::string_view text, std::u32string& out);
// Code points (as decoded, or as the dictionary matcher folds them) folded as a text is.
void fold_for_search_into(std::u32string_view points, std::u32string& out);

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

// A folded query made ready for many texts: the bytes each of its characters can stand as in a
// text before folding, so that a text that cannot hold the query is passed over by its bytes,
// without being decoded or folded.
class QueryFinder {
  public:
    explicit QueryFinder(std::u32string folded_query);

    const std::u32string& folded() const { return folded_; }
    // False only when the text certainly does not hold the query.
    bool may_hold(std::string_view text) const;
    // The same as `find_matches` with the folded query.
    std::optional<std::vector<HitPiece>> find(std::string_view text) const;

  private:
    // The UTF-8 forms of the input code points (one, or a letter with its mark) that fold to
    // one character of the query.
    std::vector<std::vector<std::string>> spellings_;
    std::size_t anchor_ = 0;  // the character with the fewest forms, looked for first
    bool bytes_usable_ = true;
    std::u32string folded_;
};

// A meeting's lines as the search reads them: every text in one buffer, so that reading meeting
// after meeting allocates nothing once the buffers have grown.
class LineTexts {
  public:
    void clear();
    void add(std::string_view text, std::uint64_t start_ms);
    // A line that is not the `size()`-th of its meeting: only some of the meeting's lines are
    // read, and a hit names the line's own place.
    void add(std::string_view text, std::uint64_t start_ms, std::size_t position);
    std::size_t size() const { return start_ms_.size(); }
    bool empty() const { return start_ms_.empty(); }
    std::string_view text(std::size_t line) const;
    std::uint64_t start_ms(std::size_t line) const { return start_ms_[line]; }
    std::size_t position(std::size_t line) const {
        return positions_.empty() ? line : positions_[line];
    }

  private:
    std::string bytes_;
    std::vector<std::size_t> positions_;  // empty while every line stands at its own index
    std::vector<std::size_t> ends_;       // per line, where its text ends in `bytes_`
    std::vector<std::uint64_t> start_ms_;
};

// The dictionary as the line search reads it: what of each entry in use is the same for every
// query, its correct text folded as a text is, made once per dictionary and shared by every
// search until the dictionary changes.
class SearchDictionary {
  public:
    // The matcher is only read, and must outlive this.
    explicit SearchDictionary(const dictionary::DictionaryMatcher& matcher);

    const dictionary::DictionaryMatcher& matcher() const { return matcher_; }

  private:
    friend class LineSearch;
    struct Entry {
        std::size_t index = 0;   // in the matcher's entries
        std::u32string correct;  // folded for search
        // A variant of it begins with a voicing mark, which it takes from the letter before.
        bool takes_mark = false;
    };

    const dictionary::DictionaryMatcher& matcher_;
    // An entry in use has an empty correct text, or one with half-width kana: correcting can make
    // any query appear anywhere.
    bool anywhere_ = false;
    std::vector<Entry> used_;  // the entries with a pattern, in entry order
    // The letters of the used entries' correct texts, each (letter, place in `used_`) once, by
    // letter: a correct text that can overlap a query shares a letter with it, so a query looks
    // at those entries alone.
    std::vector<std::pair<char32_t, std::uint32_t>> by_letter_;
    std::vector<std::uint32_t> taking_marks_;  // the places in `used_` of those that take a mark
};

// The line part of one search: the query, the dictionary, and which lines the dictionary can
// make hold the query when they do not hold it already.
class LineSearch {
  public:
    // Both are only read, and must outlive the search.
    LineSearch(const SearchDictionary& dictionary, const QueryFinder& query);

    // Appends a hit per line whose corrected text holds the query, until there are three.
    std::vector<SearchHit> collect(const LineTexts& lines, std::vector<SearchHit> hits) const;

    // What a line must hold, as the search or the dictionary matcher folds it, for its corrected
    // text to hold the query: the query (first), or a variant of an entry whose correct text can
    // make it. None when the correcting can make it appear anywhere: every line is to be read.
    std::optional<std::vector<std::u32string_view>> texts_to_find() const;

  private:
    enum class Creating {
        nowhere,          // no correction can make the query appear
        through_entries,  // only where a variant of one of the `creating_` entries stands
        anywhere,  // half-width kana in the query or a correct text, or an empty correct text
    };
    bool needs_correcting(std::string_view text) const;

    // A quick look for the start of any pattern of `creating_entries_` in a text, kana-folded as
    // the matcher folds it: its first letter, first two, or first three, as long as it is. False
    // only when none of the patterns occurs.
    class PatternStarts {
      public:
        void add(std::u32string_view pattern);
        bool may_occur(std::string_view text) const;

      private:
        static constexpr std::size_t kBits = std::size_t{1} << 18;
        static std::size_t slot(char32_t a, char32_t b, char32_t c, std::size_t length);
        std::vector<std::uint64_t> bits_;  // made at the first pattern
        bool lengths_[4] = {false, false, false, false};
    };

    const dictionary::DictionaryMatcher& matcher_;
    const QueryFinder& query_;
    Creating creating_ = Creating::nowhere;
    // The entries whose correct text can stand beside or over a part of the query, the others
    // disabled.
    dictionary::DictionaryMatcher creating_entries_;
    PatternStarts creating_starts_;
};

// Appends a hit per line whose corrected text holds the query, until there are three.
std::vector<SearchHit> collect_line_hits(const std::vector<transcript::TranscriptLine>& lines,
                                         const dictionary::DictionaryMatcher& matcher,
                                         std::u32string_view folded_query,
                                         std::vector<SearchHit> hits);

}  // namespace sorvenda::search
