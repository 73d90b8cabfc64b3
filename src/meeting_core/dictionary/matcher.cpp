/*
 * Finds the dictionary's variants in a text and puts the correct forms in their place. The
 * constructor folds the variants, ranks them longest first and builds a trie; a text is folded the
 * same way, searched by code point, and the match positions are then cut from its original bytes.
 * Folding keeps one code point for each code point, which is what lets positions in the folded
 * text serve for the unfolded one. Where matches overlap, the lower rank wins. The correcting,
 * counting and piece-building functions all go through the same find, so they agree on what is
 * replaced.
 */
#include "meeting_core/dictionary/matcher.h"

#include <algorithm>
#include <utility>

#include <nlohmann/json.hpp>

#include "base/json_write.h"
#include "base/unicode.h"

namespace sorvenda::dictionary {
namespace {

// Code points with the byte offset of each, and the text's end as the last offset, so that
// unchanged stretches are cut from the bytes as they stood.
using Decoded = base::DecodedText;

// Folds point by point, so an index into the result is also an index into the input.
std::u32string folded_copy(std::u32string_view points) {
    std::u32string folded(points);
    for (auto& c : folded)
        c = kana_fold(c);
    return folded;
}

// Turns a range of code points, end exclusive, into the bytes it came from. An end equal to the
// number of points is valid, because the offsets hold one more entry for the end of the text.
std::string_view slice(std::string_view text, const Decoded& decoded, std::size_t start,
                       std::size_t end) {
    return text.substr(decoded.offsets[start], decoded.offsets[end] - decoded.offsets[start]);
}

// Code points below this bound are looked up from the root through a two-level table; the rest go
// through the hashed edges.
constexpr std::size_t kBmpSize = 0x10000;

}  // namespace

std::u32string decode_code_points(std::string_view text) {
    std::u32string out;
    // A code point takes at least one byte, so the byte count is enough room.
    out.reserve(text.size());
    std::size_t pos = 0;
    while (pos < text.size())
        out.push_back(base::decode_utf8_at(text, pos));
    return out;
}

std::string encode_code_points(std::u32string_view points) {
    std::string out;
    // Three bytes suit kana and most kanji; this is a first guess, and the string still grows for
    // four-byte characters.
    out.reserve(points.size() * 3);
    for (char32_t c : points)
        base::append_utf8(out, c);
    return out;
}

std::u32string kana_folded_chars(std::string_view text) {
    std::u32string points;
    kana_folded_chars_into(text, points);
    return points;
}

// Reuses the caller's buffer. The two quick branches handle ASCII and common three-byte characters
// without the general decoder.
void kana_folded_chars_into(std::string_view text, std::u32string& out) {
    out.clear();
    std::size_t pos = 0;
    while (pos < text.size()) {
        const auto lead = static_cast<unsigned char>(text[pos]);
        if (lead < 0x80) {
            out.push_back(lead);
            // Lead 0xE0 could begin an overlong form and 0xED a surrogate, so both are left to the
            // general decoder, as is a sequence cut off by the end of the text. The bytes E3 81 82
            // give 3 << 12 | 1 << 6 | 2 = U+3042.
            ++pos;
        } else if (lead >= 0xE1 && lead <= 0xEC && pos + 2 < text.size() &&
                   (static_cast<unsigned char>(text[pos + 1]) & 0xC0) == 0x80 &&
                   (static_cast<unsigned char>(text[pos + 2]) & 0xC0) == 0x80) {
            // Kana and most CJK: three bytes whose every value is a valid scalar.
            out.push_back(
                kana_fold((char32_t{lead} & 0x0F) << 12 |
                          (char32_t{static_cast<unsigned char>(text[pos + 1])} & 0x3F) << 6 |
                          (char32_t{static_cast<unsigned char>(text[pos + 2])} & 0x3F)));
            pos += 3;
        } else {
            out.push_back(kana_fold(base::decode_utf8_at(text, pos)));
        }
    }
}

void kana_folded_utf8_into(std::string_view text, std::string& out) {
    // Folding changes no valid character's length: the text is copied and only kana rewritten.
    out.assign(text);
    std::size_t pos = 0;
    while (pos < text.size()) {
        if (static_cast<unsigned char>(text[pos]) < 0x80) {
            ++pos;
            continue;
        }
        std::size_t next = pos;
        const char32_t c = base::decode_utf8_at(text, next);
        // ASCII was passed over above, so an advance of one byte can only mean an invalid one. Up
        // to here both strings have equal length, so pos is also the right place to cut the
        // output.
        if (next == pos + 1) {
            // An invalid byte: its U+FFFD is longer, so the rest is written anew.
            out.resize(pos);
            while (pos < text.size())
                base::append_utf8(out, kana_fold(base::decode_utf8_at(text, pos)));
            return;
        }
        const char32_t folded = kana_fold(c);
        if (folded != c) {
            // Hiragana and katakana share their lead byte.
            out[pos + 1] = static_cast<char>(0x80 | ((folded >> 6) & 0x3F));
            out[pos + 2] = static_cast<char>(0x80 | (folded & 0x3F));
        }
        pos = next;
    }
}

nlohmann::ordered_json serialize_text_piece(const TextPiece& piece) {
    nlohmann::ordered_json out;
    out["text"] = piece.text;
    out["original"] = base::json_or_null(piece.original);
    return out;
}

DictionaryMatcher::DictionaryMatcher(std::vector<DictionaryEntry> entries)
    : entries_(std::move(entries)) {
    ids_.reserve(entries_.size());
    for (std::size_t index = 0; index < entries_.size(); ++index) {
        // Ids are recorded before the enabled check, so index_of also finds disabled entries,
        // which own no patterns.
        ids_.emplace_back(entries_[index].id, index);
        if (!entries_[index].enabled)
            continue;
        for (const auto& variant : entries_[index].variants) {
            std::u32string points = kana_folded_chars(variant);
            // A variant that folds to nothing is left out; the trie counting below reads the first
            // code point of each pattern.
            if (!points.empty())
                patterns_.push_back({std::move(points), index});
        }
    }
    // The first of equal ids is the one the list gives first, as a scan of the list finds it.
    std::stable_sort(ids_.begin(), ids_.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    // The position after this sort is the pattern's rank, and a lower rank claims text first, so a
    // long variant beats a shorter one inside it. The sort is stable: equal lengths keep the order
    // of the entries and of their variants.
    std::stable_sort(patterns_.begin(), patterns_.end(), [](const auto& a, const auto& b) {
        return a.code_points.size() > b.code_points.size();
    });
    // Without patterns the trie tables stay unallocated, so find must return before it touches
    // them.
    if (patterns_.empty())
        return;
    ranks_of_entry_.resize(entries_.size());
    for (std::uint32_t rank = 0; rank < patterns_.size(); ++rank)
        ranks_of_entry_[patterns_[rank].entry_index].push_back(rank);

    // A trie of the patterns: the matches at one place are the pattern ends met while walking
    // down from the root, so each place costs the length of the longest pattern found there,
    // not the number of patterns. The nodes and edges are counted first, from the patterns in
    // code point order, so that every table is allocated once at its size: a build touches
    // little fresh memory.
    // The first three code points (21 bits each, an absent one as 0) order most pairs without
    // comparing the strings; a tie is settled by them.
    std::vector<std::pair<std::uint64_t, std::uint32_t>> sorted(patterns_.size());
    for (std::uint32_t rank = 0; rank < sorted.size(); ++rank) {
        const std::u32string& points = patterns_[rank].code_points;
        // Three times 21 bits fill 63 of the 64. A missing code point counts as 0, which puts a
        // prefix ahead of its extensions: "ab" becomes 0x61 << 42 | 0x62 << 21.
        std::uint64_t key = 0;
        for (std::size_t k = 0; k < 3; ++k)
            key = key << 21 | (k < points.size() ? points[k] : 0);
        sorted[rank] = {key, rank};
    }
    std::sort(sorted.begin(), sorted.end(), [&](const auto& a, const auto& b) {
        if (a.first != b.first)
            return a.first < b.first;
        return patterns_[a.second].code_points < patterns_[b.second].code_points;
    });
    std::size_t node_count = 1;
    std::size_t edge_count = 0;
    root_index_.assign(kBmpSize >> 8, 0);
    std::size_t block_count = 1;  // block 0 stays empty for the code points without children
    std::u32string_view previous;
    for (const auto& [key, rank] : sorted) {
        // In sorted order a pattern shares its longest known prefix with its direct predecessor,
        // so only the points after that prefix need new nodes. "abc" and "abd" make 1 + 3 + 1 = 5
        // nodes and 3 hashed edges, as the edge for "a" lives in the root's table.
        const std::u32string_view points = patterns_[rank].code_points;
        const auto shared = static_cast<std::size_t>(
            std::mismatch(points.begin(), points.end(), previous.begin(), previous.end()).first -
            points.begin());
        node_count += points.size() - shared;
        edge_count += points.size() - shared;
        if (shared == 0 && points[0] < kBmpSize) {
            --edge_count;  // a child of the root in the plane table
            if (root_index_[points[0] >> 8] == 0)
                root_index_[points[0] >> 8] = static_cast<std::uint32_t>(block_count++);
        }
        previous = points;
    }
    root_blocks_.assign(block_count << 8, 0);
    // A power of two lets a mask replace the modulo. At least twice as many slots as edges keeps
    // probe runs short and guarantees an empty slot, without which a failed lookup would not end.
    std::size_t table_size = 16;
    while (table_size < edge_count * 2)
        table_size *= 2;
    edges_.assign(table_size, Edge{});
    edge_mask_ = table_size - 1;
    nodes_.assign(1, Node{});
    nodes_.reserve(node_count);
    nodes_[0].child_count = 1;  // the root also has its plane table
    std::vector<std::uint32_t> end_node(patterns_.size());
    // The second pass inserts the patterns themselves. Node 0 is the root and nobody's child, so 0
    // can stand for "no such child" here and in every table.
    for (std::uint32_t rank = 0; rank < patterns_.size(); ++rank) {
        std::uint32_t node = 0;
        for (char32_t c : patterns_[rank].code_points) {
            std::uint32_t next = child(node, c);
            if (next == 0) {
                next = static_cast<std::uint32_t>(nodes_.size());
                nodes_.emplace_back();
                if (node == 0 && c < kBmpSize) {
                    root_blocks_[root_index_[c >> 8] << 8 | (c & 0xFF)] = next;
                } else {
                    // Linear probing must follow the same hash and step as child(), or the edge
                    // would not be found again. The parent is stored plus one, so that 0 marks a
                    // free slot even though the root is node 0.
                    std::size_t slot = edge_hash(node, c) & edge_mask_;
                    while (edges_[slot].from_plus_one != 0)
                        slot = (slot + 1) & edge_mask_;
                    edges_[slot] = {node + 1, c, next};
                    ++nodes_[node].child_count;
                }
            }
            node = next;
        }
        end_node[rank] = node;
    }
    // Each node's ends in rank order, the nodes one after another.
    for (std::uint32_t node : end_node)
        ++nodes_[node].end_count;
    // Running totals give each node its own stretch of ends_: end counts of 0, 2 and 1 start at 0,
    // 0 and 2. Identical folded variants end at the same node, which is why a node can hold
    // several ranks.
    std::uint32_t first = 0;
    for (auto& node : nodes_) {
        node.first_end = first;
        first += node.end_count;
    }
    ends_.resize(patterns_.size());
    std::vector<std::uint32_t> filled(nodes_.size(), 0);
    for (std::uint32_t rank = 0; rank < patterns_.size(); ++rank) {
        const std::uint32_t node = end_node[rank];
        ends_[nodes_[node].first_end + filled[node]++] = rank;
    }
}

// Returns 0 when there is no such edge. A root lookup below the bound costs two array reads; a
// code point whose high byte begins no pattern falls into the empty block 0.
std::uint32_t DictionaryMatcher::child(std::uint32_t node, char32_t c) const {
    if (node == 0 && c < kBmpSize)
        return root_blocks_[root_index_[c >> 8] << 8 | (c & 0xFF)];
    std::size_t slot = edge_hash(node, c) & edge_mask_;
    for (;;) {
        const Edge& edge = edges_[slot];
        if (edge.from_plus_one == 0)
            return 0;
        if (edge.from_plus_one == node + 1 && edge.code_point == c)
            return edge.to;
        slot = (slot + 1) & edge_mask_;
    }
}

// The lower bound lands on the first of equal ids, which the stable sort made the earliest in the
// list.
std::optional<std::size_t> DictionaryMatcher::index_of(std::int64_t id) const {
    auto it =
        std::lower_bound(ids_.begin(), ids_.end(), id,
                         [](const auto& entry, std::int64_t key) { return entry.first < key; });
    if (it == ids_.end() || it->first != id)
        return std::nullopt;
    return it->second;
}

// A cheap filter only: true means a variant occurs somewhere in the folded text, though another
// entry's pattern may still claim that place. Disabled or variantless entries give false.
bool DictionaryMatcher::may_match(std::size_t entry_index, std::u32string_view folded) const {
    if (entry_index >= ranks_of_entry_.size())
        return false;
    for (std::uint32_t rank : ranks_of_entry_[entry_index]) {
        if (folded.find(patterns_[rank].code_points) != std::u32string_view::npos)
            return true;
    }
    return false;
}

// Expects text already folded as the patterns were. Collects all occurrences first, overlapping
// ones too, then lets them claim their code points in order of rank.
std::vector<DictionaryMatch> DictionaryMatcher::find(std::u32string_view folded) const {
    std::vector<DictionaryMatch> matches;
    if (patterns_.empty() || folded.empty())
        return matches;

    // Every occurrence of every pattern, as (rank, start). Both buffers are reused from call to
    // call: a view finds in every line.
    thread_local std::vector<std::pair<std::uint32_t, std::uint32_t>> found;
    thread_local std::vector<char> claimed;
    found.clear();
    const std::size_t n = folded.size();
    for (std::size_t i = 0; i < n; ++i) {
        std::uint32_t node = child(0, folded[i]);
        std::size_t depth = 1;
        while (node != 0) {
            const Node& here = nodes_[node];
            for (std::uint32_t e = 0; e < here.end_count; ++e)
                found.emplace_back(ends_[here.first_end + e], static_cast<std::uint32_t>(i));
            // Stops at the end of the text or at a node with no children, which saves a hash
            // lookup bound to fail.
            if (i + depth >= n || here.child_count == 0)
                break;
            node = child(node, folded[i + depth]);
            ++depth;
        }
    }
    if (found.empty())
        return matches;

    // Claiming in pattern order and, per pattern, from the left is what the plain scan does.
    std::sort(found.begin(), found.end());
    claimed.assign(n, 0);
    // With "abc" ranked before "cd", the text "abcd" gives one match: "abc" takes places 0 to 2,
    // and "cd" is dropped because place 2 is gone.
    for (const auto& [rank, start] : found) {
        const std::size_t length = patterns_[rank].code_points.size();
        const auto first = claimed.begin() + start;
        const auto last = first + static_cast<std::ptrdiff_t>(length);
        if (std::find(first, last, char{1}) != last)
            continue;
        std::fill(first, last, char{1});
        matches.push_back({start, length, patterns_[rank].entry_index});
    }
    // Claimed ranges do not overlap, so starts are distinct and this order is unambiguous.
    // Building pieces from left to right depends on it.
    std::sort(matches.begin(), matches.end(),
              [](const auto& a, const auto& b) { return a.start < b.start; });
    return matches;
}

DictionaryMatcher build_dictionary_matcher(std::vector<DictionaryEntry> entries) {
    return DictionaryMatcher(std::move(entries));
}

// The plain scan, taking pattern after pattern over the whole text without the trie. The order of
// the list decides who claims first, and the patterns must already be folded, since only the text
// is folded here.
std::vector<DictionaryMatch> match_dictionary(std::u32string_view text,
                                              const std::vector<DictionaryPattern>& patterns) {
    const std::u32string folded = folded_copy(text);
    const std::size_t n = folded.size();
    std::vector<bool> claimed(n, false);
    std::vector<DictionaryMatch> matches;
    for (const auto& pattern : patterns) {
        const std::size_t length = pattern.code_points.size();
        if (length > n)
            continue;
        std::size_t i = 0;
        while (i + length <= n) {
            bool free = true;
            for (std::size_t k = i; k < i + length && free; ++k)
                free = !claimed[k];
            if (free && std::u32string_view(folded).substr(i, length) == pattern.code_points) {
                for (std::size_t k = i; k < i + length; ++k)
                    claimed[k] = true;
                matches.push_back({i, length, pattern.entry_index});
                // Continues behind the match, so a pattern does not overlap itself: "aa" is found
                // once in "aaa".
                i += length;
            } else {
                ++i;
            }
        }
    }
    std::sort(matches.begin(), matches.end(),
              [](const auto& a, const auto& b) { return a.start < b.start; });
    return matches;
}

namespace {

// The pieces of a text whose matches are known (and not empty).
std::vector<TextPiece> pieces_of(std::string_view text, const DictionaryMatcher& matcher,
                                 const std::vector<DictionaryMatch>& matches) {
    // p is the first code point not yet written to a piece. Matches must come sorted by start and
    // free of overlap, and their positions must count the same code points as this decoding.
    std::vector<TextPiece> pieces;
    const Decoded decoded = base::decode_with_offsets(text);
    const std::size_t n = decoded.points.size();
    std::size_t p = 0;
    for (const auto& match : matches) {
        const auto& entry = matcher.entries()[match.entry_index];
        const std::string_view matched =
            slice(text, decoded, match.start, match.start + match.length);
        // A variant can equal the correct form, or differ from it only by folding. Text that
        // already reads correctly makes no piece of its own: p stays put, so it joins the next
        // unchanged stretch.
        if (matched == entry.correct)
            continue;
        if (p < match.start)
            pieces.push_back({std::string(slice(text, decoded, p, match.start)), std::nullopt});
        // The original is cut from the unfolded text, so it shows what was really written. If "ab"
        // in "xaby" is replaced, the pieces are "x", the correct form with original "ab", and "y".
        pieces.push_back({entry.correct, std::string(matched)});
        p = match.start + match.length;
    }
    if (p < n)
        pieces.push_back({std::string(slice(text, decoded, p, n)), std::nullopt});
    return pieces;
}

}  // namespace

// Pieces without an original are unchanged text. Joined in order, the pieces give the same string
// as corrected_text_of.
std::vector<TextPiece> apply_dictionary(std::string_view text, const DictionaryMatcher& matcher) {
    if (text.empty())
        return {};
    if (matcher.patterns().empty())
        return {TextPiece{std::string(text), std::nullopt}};
    thread_local std::u32string folded;
    kana_folded_chars_into(text, folded);
    auto matches = matcher.find(folded);
    if (matches.empty())
        return {TextPiece{std::string(text), std::nullopt}};
    return pieces_of(text, matcher, matches);
}

std::string join_pieces(const std::vector<TextPiece>& pieces) {
    std::string out;
    for (const auto& piece : pieces)
        out += piece.text;
    return out;
}

std::string corrected_text_of(std::string_view text, const DictionaryMatcher& matcher) {
    if (matcher.patterns().empty())
        return std::string(text);
    // Reused from line to line: most lines change nothing and need no more than this.
    thread_local std::u32string folded;
    kana_folded_chars_into(text, folded);
    const auto matches = matcher.find(folded);
    if (matches.empty())
        return std::string(text);
    return join_pieces(pieces_of(text, matcher, matches));
}

// Looks up the id first, so an unknown one does not cost a folding of the text.
std::size_t count_dictionary_hits(std::string_view text, const DictionaryMatcher& matcher,
                                  std::int64_t entry_id) {
    if (text.empty() || !matcher.index_of(entry_id))
        return 0;
    return count_dictionary_hits(text, kana_folded_chars(text), matcher, entry_id);
}

// The folded text must be the folding of this same text, because positions found in one are cut
// from the other.
std::size_t count_dictionary_hits(std::string_view text, std::u32string_view folded,
                                  const DictionaryMatcher& matcher, std::int64_t entry_id) {
    const auto index = matcher.index_of(entry_id);
    // Most lines hold no variant of the entry; only those need the whole dictionary's matches.
    if (!index || !matcher.may_match(*index, folded))
        return 0;
    const auto& entry = matcher.entries()[*index];
    const Decoded decoded = base::decode_with_offsets(text);
    std::size_t count = 0;
    // Matches of the whole dictionary are needed because another entry may claim the place first.
    // Only real changes count; a match that already reads as the correct form does not.
    for (const auto& match : matcher.find(folded)) {
        if (match.entry_index == *index &&
            slice(text, decoded, match.start, match.start + match.length) != entry.correct)
            ++count;
    }
    return count;
}

// Compares the correction with the tidied text if there is one, else with the basis, else with the
// text itself, and returns none when they are equal. The correction is always made from the text,
// not from the tidied form or the basis.
std::optional<std::pair<std::int64_t, std::string>> corrected_text(
    std::int64_t position, std::string_view text, const std::optional<std::string>& tidied,
    const std::optional<std::string>& basis, const DictionaryMatcher& matcher) {
    std::string corrected = corrected_text_of(text, matcher);
    const std::string_view reference = tidied  ? std::string_view(*tidied)
                                       : basis ? std::string_view(*basis)
                                               : text;
    if (corrected == reference)
        return std::nullopt;
    return std::pair<std::int64_t, std::string>(position, std::move(corrected));
}

// Works on its own copy of the lines, or on the caller's if moved in, and changes nothing but
// their text, so order and times stay as they were.
std::vector<transcript::TranscriptLine> correct_lines_in_place(
    std::vector<transcript::TranscriptLine> lines, const DictionaryMatcher& matcher) {
    if (matcher.patterns().empty())
        return lines;
    for (auto& line : lines)
        line.text = corrected_text_of(line.text, matcher);
    return lines;
}

}  // namespace sorvenda::dictionary
