#include "meeting_core/search/search.h"

#include <algorithm>

#include <nlohmann/json.hpp>

#include "base/unicode.h"
#include "meeting_core/search/lower_case.h"

namespace sorvenda::search {
namespace {

constexpr std::u32string_view kHalfWidthKatakana =
    U"ヲァィゥェォャュョッーアイウエオカキクケコサシスセソタチツテトナニヌネノハヒフヘホマミムメモヤユヨラリルレロワン";
constexpr std::u32string_view kVoicedByOne = U"カキクケコサシスセソタチツテトハヒフヘホ";
constexpr std::u32string_view kSemiVoiced = U"ハヒフヘホ";
constexpr char32_t kVoicedMark = 0xFF9E;
constexpr char32_t kSemiVoicedMark = 0xFF9F;
constexpr std::string_view kEllipsis = "…";

char32_t fold_other(char32_t c) {
    if (c == 0x3000)
        c = 0x20;
    else if (c >= 0xFF01 && c <= 0xFF5E)
        c -= 0xFEE0;
    // Kana and CJK, from U+2E00 to U+A63F, have no case.
    if (c < 0x2E00 || c >= 0xA640)
        c = to_lower_single(c);
    if ((c >= 0x3041 && c <= 0x3096) || c == 0x309D || c == 0x309E)
        c += 0x60;
    return c;
}

// The input's code points with the byte offset of each (and the end), for cutting pieces from
// the bytes as stored.
using Decoded = base::DecodedText;

// Folds `input` into `points`, and records where each folded code point came from when asked.
void fold_into(std::u32string_view input, std::u32string& points,
               std::vector<std::pair<std::size_t, std::size_t>>* origin) {
    points.clear();
    points.reserve(input.size());
    if (origin != nullptr) {
        origin->clear();
        origin->reserve(input.size());
    }
    std::size_t i = 0;
    while (i < input.size()) {
        const char32_t c = input[i];
        std::size_t consumed = 1;
        char32_t folded;
        if (c >= 0xFF66 && c <= 0xFF9D) {
            folded = kHalfWidthKatakana[c - 0xFF66];
            if (i + 1 < input.size()) {
                const char32_t mark = input[i + 1];
                if (mark == kSemiVoicedMark &&
                    kSemiVoiced.find(folded) != std::u32string_view::npos) {
                    folded += 2;
                    consumed = 2;
                } else if (mark == kVoicedMark) {
                    if (kVoicedByOne.find(folded) != std::u32string_view::npos) {
                        folded += 1;
                        consumed = 2;
                    } else if (folded == U'ウ') {
                        folded = U'ヴ';
                        consumed = 2;
                    }
                }
            }
        } else if (c < 0x80) {
            folded = c >= U'A' && c <= U'Z' ? c + 0x20 : c;
        } else {
            folded = fold_other(c);
        }
        points.push_back(folded);
        if (origin != nullptr)
            origin->emplace_back(i, i + consumed);
        i += consumed;
    }
}

FoldedText fold(std::u32string_view input) {
    FoldedText out;
    fold_into(input, out.points, &out.origin);
    return out;
}

}  // namespace

FoldedText normalise_for_search(std::string_view text) {
    return fold(base::decode_with_offsets(text).points);
}

std::optional<std::vector<HitPiece>> find_matches(std::u32string_view folded_query,
                                                  std::string_view text) {
    const std::size_t q = folded_query.size();
    if (q == 0)
        return std::nullopt;
    {
        // Most texts do not hold the query: a look at their folded code points alone, in buffers
        // reused from text to text, settles those.
        thread_local std::u32string input_points;
        thread_local std::u32string folded_points;
        input_points.clear();
        std::size_t pos = 0;
        while (pos < text.size()) {
            const auto lead = static_cast<unsigned char>(text[pos]);
            if (lead >= 0xE1 && lead <= 0xEC && pos + 2 < text.size() &&
                (static_cast<unsigned char>(text[pos + 1]) & 0xC0) == 0x80 &&
                (static_cast<unsigned char>(text[pos + 2]) & 0xC0) == 0x80) {
                // Kana and most CJK: three bytes whose every value is a valid scalar.
                input_points.push_back(
                    (char32_t{lead} & 0x0F) << 12 |
                    (char32_t{static_cast<unsigned char>(text[pos + 1])} & 0x3F) << 6 |
                    (char32_t{static_cast<unsigned char>(text[pos + 2])} & 0x3F));
                pos += 3;
            } else {
                input_points.push_back(base::decode_utf8_at(text, pos));
            }
        }
        fold_into(input_points, folded_points, nullptr);
        if (folded_points.find(folded_query) == std::u32string::npos)
            return std::nullopt;
    }
    const Decoded input = base::decode_with_offsets(text);
    const FoldedText folded = fold(input.points);
    const std::size_t n = folded.points.size();
    const std::u32string_view points = folded.points;

    std::vector<std::pair<std::size_t, std::size_t>> occurrences;
    std::size_t p = 0;
    while (p + q <= n) {
        if (points.substr(p, q) == folded_query) {
            occurrences.emplace_back(folded.origin[p].first, folded.origin[p + q - 1].second);
            p += q;
        } else {
            ++p;
        }
    }
    if (occurrences.empty())
        return std::nullopt;

    const std::size_t total = input.points.size();
    const auto [s0, e0] = occurrences.front();
    std::size_t ws = 0;
    std::size_t we = total;
    if (total > kSnippetChars) {
        ws = s0 < kSnippetLeadChars ? 0 : s0 - kSnippetLeadChars;
        we = std::max(e0, std::min(total, ws + kSnippetChars));
    }
    const auto piece = [&](std::size_t from, std::size_t to, bool matched) {
        return HitPiece{
            std::string(text.substr(input.offsets[from], input.offsets[to] - input.offsets[from])),
            matched};
    };
    std::vector<HitPiece> pieces;
    if (ws > 0)
        pieces.push_back({std::string(kEllipsis), false});
    std::size_t cursor = ws;
    for (const auto& [start, end] : occurrences) {
        if (start >= we)
            break;
        if (cursor < start)
            pieces.push_back(piece(cursor, start, false));
        const std::size_t stop = std::min(end, we);
        pieces.push_back(piece(start, stop, true));
        cursor = stop;
    }
    if (cursor < we)
        pieces.push_back(piece(cursor, we, false));
    if (we < total)
        pieces.push_back({std::string(kEllipsis), false});
    return pieces;
}

bool corrections_may_create(const dictionary::DictionaryMatcher& matcher,
                            std::u32string_view folded_query) {
    const auto is_half_width_kana = [](char32_t c) { return c >= 0xFF61 && c <= 0xFF9F; };
    if (std::any_of(folded_query.begin(), folded_query.end(), is_half_width_kana))
        return true;
    std::vector<bool> used(matcher.entries().size(), false);
    for (const auto& pattern : matcher.patterns()) {
        // A half-width letter or mark at a variant's edge combines differently once replaced.
        if (std::any_of(pattern.code_points.begin(), pattern.code_points.end(), is_half_width_kana))
            return true;
        used[pattern.entry_index] = true;
    }
    for (std::size_t index = 0; index < used.size(); ++index) {
        if (!used[index])
            continue;
        const std::string& correct = matcher.entries()[index].correct;
        if (correct.empty())
            return true;
        const Decoded raw = base::decode_with_offsets(correct);
        if (std::any_of(raw.points.begin(), raw.points.end(), is_half_width_kana))
            return true;
        for (char32_t c : fold(raw.points).points) {
            if (folded_query.find(c) != std::u32string_view::npos)
                return true;
        }
    }
    return false;
}

std::vector<SearchHit> collect_line_hits(const std::vector<transcript::TranscriptLine>& lines,
                                         const dictionary::DictionaryMatcher& matcher,
                                         std::u32string_view folded_query,
                                         std::vector<SearchHit> hits) {
    return collect_line_hits(lines, matcher, folded_query,
                             corrections_may_create(matcher, folded_query), std::move(hits));
}

std::vector<SearchHit> collect_line_hits(const std::vector<transcript::TranscriptLine>& lines,
                                         const dictionary::DictionaryMatcher& matcher,
                                         std::u32string_view folded_query, bool may_create,
                                         std::vector<SearchHit> hits) {
    for (std::size_t position = 0; position < lines.size(); ++position) {
        if (hits.size() >= kMaxHitsPerMeeting)
            break;
        const auto& line = lines[position];
        if (!may_create && !find_matches(folded_query, line.text))
            continue;
        const std::string corrected = dictionary::corrected_text_of(line.text, matcher);
        if (auto pieces = find_matches(folded_query, corrected))
            hits.push_back({LineSource{position, line.start_ms}, std::move(*pieces)});
    }
    return hits;
}

nlohmann::ordered_json serialize_hit_pieces(const std::vector<HitPiece>& pieces) {
    auto out = nlohmann::ordered_json::array();
    for (const auto& piece : pieces) {
        nlohmann::ordered_json item;
        item["text"] = piece.text;
        item["matched"] = piece.matched;
        out.push_back(std::move(item));
    }
    return out;
}

nlohmann::ordered_json serialize_search_hit(const SearchHit& hit) {
    nlohmann::ordered_json source;
    if (const auto* line = std::get_if<LineSource>(&hit.source)) {
        source["kind"] = "line";
        source["position"] = line->position;
        source["start_ms"] = line->start_ms;
    } else if (const auto* speaker = std::get_if<SpeakerSource>(&hit.source)) {
        source["kind"] = "speaker";
        source["speaker"] = transcript::format_speaker(speaker->speaker);
    } else {
        source["kind"] = "minutes";
        source["heading"] = std::get<MinutesSource>(hit.source).heading;
    }
    nlohmann::ordered_json out;
    out["source"] = std::move(source);
    out["pieces"] = serialize_hit_pieces(hit.pieces);
    return out;
}

}  // namespace sorvenda::search
