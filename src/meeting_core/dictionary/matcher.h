#pragma once
// The user dictionary applied to text as it is read: variants are found longest first, never
// overlapping, with hiragana and katakana treated alike, and the text comes back as pieces that
// remember what each correction replaced. Stored text is never changed.
//
// A matcher is an immutable value built from the entries read: the store keeps one while the
// dictionary stands still and the views and the search share it, so nothing here locks (the
// scratch space of a search is each thread's own).

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "meeting_core/dictionary/entry.h"
#include "meeting_core/transcript/line.h"

namespace sorvenda::dictionary {

// Hiragana U+3041–U+3096 and the marks U+309D–U+309E become the katakana 0x60 above; every
// other code point stays.
constexpr char32_t kana_fold(char32_t c) {
    return (c >= 0x3041 && c <= 0x3096) || c == 0x309D || c == 0x309E ? c + 0x60 : c;
}

std::u32string decode_code_points(std::string_view text);
std::string encode_code_points(std::u32string_view points);
std::u32string kana_folded_chars(std::string_view text);
// The same into `out`, whose storage is reused from call to call.
void kana_folded_chars_into(std::string_view text, std::u32string& out);
// The folded code points written as UTF-8 into `out`: two texts give the same bytes exactly when
// they give the same code points, and a key of bytes hashes cheaper. Each valid character keeps
// its byte length; an invalid byte becomes the three bytes of U+FFFD.
void kana_folded_utf8_into(std::string_view text, std::string& out);

struct DictionaryPattern {
    std::u32string code_points;   // folded; never empty
    std::size_t entry_index = 0;  // into the matcher's entries, disabled ones counted
};

struct DictionaryMatch {
    std::size_t start = 0;   // in code points
    std::size_t length = 0;  // at least 1
    std::size_t entry_index = 0;

    friend bool operator==(const DictionaryMatch&, const DictionaryMatch&) = default;
};

// A stretch of corrected text: unchanged (no `original`) or a correction with the text it
// replaced as it stood in the source.
struct TextPiece {
    std::string text;
    std::optional<std::string> original;

    friend bool operator==(const TextPiece&, const TextPiece&) = default;
};

// {"text", "original" (null for unchanged text)}.
nlohmann::ordered_json serialize_text_piece(const TextPiece& piece);

class DictionaryMatcher {
  public:
    DictionaryMatcher() = default;
    explicit DictionaryMatcher(std::vector<DictionaryEntry> entries);

    const std::vector<DictionaryEntry>& entries() const { return entries_; }
    // Longest first; equal lengths in entry order, then variant order.
    const std::vector<DictionaryPattern>& patterns() const { return patterns_; }

    // The matches of the folded text, by start; the same as the plain scan of `patterns()`.
    std::vector<DictionaryMatch> find(std::u32string_view folded) const;

    // The index in `entries()` of the entry with that id, none when absent.
    std::optional<std::size_t> index_of(std::int64_t id) const;
    // Whether a pattern of that entry occurs anywhere in the folded text, overlaps allowed.
    bool may_match(std::size_t entry_index, std::u32string_view folded) const;

  private:
    // A trie node knows how many children it has and which patterns end there (the run
    // [first_end, first_end + end_count) of `ends_`); the edges themselves are one open-addressed
    // table keyed by (node, code point), so a step down costs one probe or a few.
    struct Node {
        std::uint32_t child_count = 0;
        std::uint32_t first_end = 0;
        std::uint32_t end_count = 0;
    };
    struct Edge {
        std::uint32_t from_plus_one = 0;  // 0: an empty slot
        char32_t code_point = 0;
        std::uint32_t to = 0;
    };
    static std::size_t edge_hash(std::uint32_t node, char32_t c) {
        return (static_cast<std::uint64_t>(node) * 0x9E3779B97F4A7C15ULL ^ c) *
                   0xBF58476D1CE4E5B9ULL >>
               32;
    }
    std::uint32_t child(std::uint32_t node, char32_t c) const;

    std::vector<DictionaryEntry> entries_;
    std::vector<DictionaryPattern> patterns_;
    std::vector<std::pair<std::int64_t, std::size_t>> ids_;   // (id, index), by id
    std::vector<std::vector<std::uint32_t>> ranks_of_entry_;  // pattern ranks per entry
    std::vector<Node> nodes_;
    std::vector<Edge> edges_;
    std::size_t edge_mask_ = 0;
    std::vector<std::uint32_t> ends_;
    // Children of the root for the Basic Multilingual Plane, 0 when none, in blocks of 256 code
    // points: `root_index_` gives each block's place in `root_blocks_`, 0 (all empty) for a
    // block no pattern starts in. Other code points go through the edge table.
    std::vector<std::uint32_t> root_index_;
    std::vector<std::uint32_t> root_blocks_;
};

DictionaryMatcher build_dictionary_matcher(std::vector<DictionaryEntry> entries);

// The plain scan: each pattern in order over the whole text, claiming code points left to right.
// The text is given unfolded.
std::vector<DictionaryMatch> match_dictionary(std::u32string_view text,
                                              const std::vector<DictionaryPattern>& patterns);

std::vector<TextPiece> apply_dictionary(std::string_view text, const DictionaryMatcher& matcher);
// The pieces' texts joined.
std::string corrected_text_of(std::string_view text, const DictionaryMatcher& matcher);
std::string join_pieces(const std::vector<TextPiece>& pieces);

// Places in the text where the entry with that id changes it; 0 for a disabled or absent entry.
std::size_t count_dictionary_hits(std::string_view text, const DictionaryMatcher& matcher,
                                  std::int64_t entry_id);
// The same, with the text's kana-folded code points already at hand.
std::size_t count_dictionary_hits(std::string_view text, std::u32string_view folded,
                                  const DictionaryMatcher& matcher, std::int64_t entry_id);

// The line's position and corrected text when that differs from the text the minutes were made
// from: `tidied`, else `basis`, else the line's text.
std::optional<std::pair<std::int64_t, std::string>> corrected_text(
    std::int64_t position, std::string_view text, const std::optional<std::string>& tidied,
    const std::optional<std::string>& basis, const DictionaryMatcher& matcher);

// Each line's `text` replaced by its corrected text; everything else untouched.
std::vector<transcript::TranscriptLine> correct_lines_in_place(
    std::vector<transcript::TranscriptLine> lines, const DictionaryMatcher& matcher);

}  // namespace sorvenda::dictionary
