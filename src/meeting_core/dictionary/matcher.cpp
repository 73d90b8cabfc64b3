#include "meeting_core/dictionary/matcher.h"

#include <algorithm>
#include <utility>

#include <nlohmann/json.hpp>

#include "base/unicode.h"

namespace sorvenda::dictionary {
namespace {

// Code points with the byte offset of each, and the text's end as the last offset, so that
// unchanged stretches are cut from the bytes as they stood.
struct Decoded {
    std::u32string points;
    std::vector<std::size_t> offsets;
};

Decoded decode_with_offsets(std::string_view text) {
    Decoded out;
    out.points.reserve(text.size());
    out.offsets.reserve(text.size() + 1);
    std::size_t pos = 0;
    while (pos < text.size()) {
        out.offsets.push_back(pos);
        out.points.push_back(base::decode_utf8_at(text, pos));
    }
    out.offsets.push_back(text.size());
    return out;
}

std::u32string folded_copy(std::u32string_view points) {
    std::u32string folded(points);
    for (auto& c : folded)
        c = kana_fold(c);
    return folded;
}

std::string_view slice(std::string_view text, const Decoded& decoded, std::size_t start,
                       std::size_t end) {
    return text.substr(decoded.offsets[start], decoded.offsets[end] - decoded.offsets[start]);
}

constexpr std::size_t kBmpSize = 0x10000;

}  // namespace

std::u32string decode_code_points(std::string_view text) {
    std::u32string out;
    out.reserve(text.size());
    std::size_t pos = 0;
    while (pos < text.size())
        out.push_back(base::decode_utf8_at(text, pos));
    return out;
}

std::string encode_code_points(std::u32string_view points) {
    std::string out;
    out.reserve(points.size() * 3);
    for (char32_t c : points)
        base::append_utf8(out, c);
    return out;
}

std::u32string kana_folded_chars(std::string_view text) {
    std::u32string points = decode_code_points(text);
    for (auto& c : points)
        c = kana_fold(c);
    return points;
}

nlohmann::ordered_json serialize_text_piece(const TextPiece& piece) {
    nlohmann::ordered_json out;
    out["text"] = piece.text;
    out["original"] = piece.original ? nlohmann::ordered_json(*piece.original) : nullptr;
    return out;
}

DictionaryMatcher::DictionaryMatcher(std::vector<DictionaryEntry> entries)
    : entries_(std::move(entries)) {
    for (std::size_t index = 0; index < entries_.size(); ++index) {
        if (!entries_[index].enabled)
            continue;
        for (const auto& variant : entries_[index].variants) {
            std::u32string points = kana_folded_chars(variant);
            if (!points.empty())
                patterns_.push_back({std::move(points), index});
        }
    }
    std::stable_sort(patterns_.begin(), patterns_.end(), [](const auto& a, const auto& b) {
        return a.code_points.size() > b.code_points.size();
    });
    if (patterns_.empty())
        return;

    // A trie of the patterns: the matches at one place are the pattern ends met while walking
    // down from the root, so each place costs the length of the longest pattern found there,
    // not the number of patterns.
    nodes_.emplace_back();
    root_bmp_.assign(kBmpSize, 0);
    for (std::uint32_t rank = 0; rank < patterns_.size(); ++rank) {
        std::uint32_t node = 0;
        for (char32_t c : patterns_[rank].code_points) {
            std::uint32_t next = 0;
            if (node == 0 && c < kBmpSize) {
                next = root_bmp_[c];
            } else {
                auto& children = nodes_[node].children;
                auto it = std::find_if(children.begin(), children.end(),
                                       [c](const auto& child) { return child.first == c; });
                if (it != children.end())
                    next = it->second;
            }
            if (next == 0) {
                next = static_cast<std::uint32_t>(nodes_.size());
                nodes_.emplace_back();
                if (node == 0 && c < kBmpSize)
                    root_bmp_[c] = next;
                else
                    nodes_[node].children.emplace_back(c, next);
            }
            node = next;
        }
        nodes_[node].ranks.push_back(rank);
    }
    for (auto& node : nodes_)
        std::sort(node.children.begin(), node.children.end());
}

std::vector<DictionaryMatch> DictionaryMatcher::find(std::u32string_view folded) const {
    std::vector<DictionaryMatch> matches;
    if (patterns_.empty() || folded.empty())
        return matches;
    const auto child = [this](std::uint32_t node, char32_t c) -> std::uint32_t {
        if (node == 0 && c < kBmpSize)
            return root_bmp_[c];
        const auto& children = nodes_[node].children;
        auto it =
            std::lower_bound(children.begin(), children.end(), c,
                             [](const auto& entry, char32_t key) { return entry.first < key; });
        return it != children.end() && it->first == c ? it->second : 0;
    };

    // Every occurrence of every pattern, as (rank, start).
    std::vector<std::pair<std::uint32_t, std::uint32_t>> found;
    const std::size_t n = folded.size();
    for (std::size_t i = 0; i < n; ++i) {
        std::uint32_t node = child(0, folded[i]);
        std::size_t depth = 1;
        while (node != 0) {
            for (std::uint32_t rank : nodes_[node].ranks)
                found.emplace_back(rank, static_cast<std::uint32_t>(i));
            if (i + depth >= n)
                break;
            node = child(node, folded[i + depth]);
            ++depth;
        }
    }
    if (found.empty())
        return matches;

    // Claiming in pattern order and, per pattern, from the left is what the plain scan does.
    std::sort(found.begin(), found.end());
    std::vector<bool> claimed(n, false);
    for (const auto& [rank, start] : found) {
        const std::size_t length = patterns_[rank].code_points.size();
        const auto first = claimed.begin() + start;
        if (std::find(first, first + static_cast<std::ptrdiff_t>(length), true) !=
            first + static_cast<std::ptrdiff_t>(length))
            continue;
        std::fill(first, first + static_cast<std::ptrdiff_t>(length), true);
        matches.push_back({start, length, patterns_[rank].entry_index});
    }
    std::sort(matches.begin(), matches.end(),
              [](const auto& a, const auto& b) { return a.start < b.start; });
    return matches;
}

DictionaryMatcher build_dictionary_matcher(std::vector<DictionaryEntry> entries) {
    return DictionaryMatcher(std::move(entries));
}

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

std::vector<TextPiece> apply_dictionary(std::string_view text, const DictionaryMatcher& matcher) {
    std::vector<TextPiece> pieces;
    if (text.empty())
        return pieces;
    if (matcher.patterns().empty()) {
        pieces.push_back({std::string(text), std::nullopt});
        return pieces;
    }
    const Decoded decoded = decode_with_offsets(text);
    const std::size_t n = decoded.points.size();
    std::size_t p = 0;
    for (const auto& match : matcher.find(folded_copy(decoded.points))) {
        const auto& entry = matcher.entries()[match.entry_index];
        const std::string_view matched =
            slice(text, decoded, match.start, match.start + match.length);
        if (matched == entry.correct)
            continue;
        if (p < match.start)
            pieces.push_back({std::string(slice(text, decoded, p, match.start)), std::nullopt});
        pieces.push_back({entry.correct, std::string(matched)});
        p = match.start + match.length;
    }
    if (p < n)
        pieces.push_back({std::string(slice(text, decoded, p, n)), std::nullopt});
    return pieces;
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
    return join_pieces(apply_dictionary(text, matcher));
}

std::size_t count_dictionary_hits(std::string_view text, const DictionaryMatcher& matcher,
                                  std::int64_t entry_id) {
    const auto& entries = matcher.entries();
    auto it = std::find_if(entries.begin(), entries.end(),
                           [entry_id](const auto& entry) { return entry.id == entry_id; });
    if (it == entries.end() || !it->enabled || text.empty())
        return 0;
    const auto index = static_cast<std::size_t>(it - entries.begin());
    const Decoded decoded = decode_with_offsets(text);
    std::size_t count = 0;
    for (const auto& match : matcher.find(folded_copy(decoded.points))) {
        if (match.entry_index == index &&
            slice(text, decoded, match.start, match.start + match.length) != it->correct)
            ++count;
    }
    return count;
}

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

std::vector<transcript::TranscriptLine> correct_lines_in_place(
    std::vector<transcript::TranscriptLine> lines, const DictionaryMatcher& matcher) {
    if (matcher.patterns().empty())
        return lines;
    for (auto& line : lines)
        line.text = corrected_text_of(line.text, matcher);
    return lines;
}

}  // namespace sorvenda::dictionary
