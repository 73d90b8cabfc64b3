/*
 * Finds a folded query in a text the plain way. The whole text is decoded and folded, and for each
 * folded code point the input code points it came from are kept. The query is then compared along
 * the folded text, and the matches are mapped back through those origins, so the returned pieces
 * are cut from the text as it was written. collect_line_hits does this for transcript lines after
 * the dictionary has been applied to them. The query has to arrive folded already, since only the
 * text is folded here.
 */
#include "search_reference.h"

#include <algorithm>

#include "base/unicode.h"
#include "meeting_core/search/lower_case.h"

namespace sorvenda::search::reference {
namespace {

// Indexed by c - 0xFF66, so the 56 letters must stay in the order of the half-width block, U+FF66
// to U+FF9D.
constexpr std::u32string_view kHalfWidthKatakana =
    U"ヲァィゥェォャュョッーアイウエオカキクケコサシスセソタチツテトナニヌネノハヒフヘホマミムメモヤユヨラリルレロワン";
// Letters whose voiced form is the next code point, as カ U+30AB and ガ U+30AC. ウ is not among them,
// because ヴ is U+30F4 and needs a case of its own.
constexpr std::u32string_view kVoicedByOne = U"カキクケコサシスセソタチツテトハヒフヘホ";
constexpr std::u32string_view kSemiVoiced = U"ハヒフヘホ";
constexpr char32_t kVoicedMark = 0xFF9E;
constexpr char32_t kSemiVoicedMark = 0xFF9F;
constexpr std::string_view kEllipsis = "…";

// Width goes first, so that full-width letters reach the lower-casing as ASCII: Ａ U+FF21 becomes
// A, then a.
char32_t fold_other(char32_t c) {
    if (c == 0x3000)
        c = 0x20;
    else if (c >= 0xFF01 && c <= 0xFF5E)
        c -= 0xFEE0;
    // The range passed over holds kana, CJK and other signs without case.
    if (c < 0x2E00 || c >= 0xA640)
        c = to_lower_single(c);
    if ((c >= 0x3041 && c <= 0x3096) || c == 0x309D || c == 0x309E)
        c += 0x60;
    return c;
}

FoldedText fold(std::u32string_view input) {
    FoldedText out;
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
                    // ハ U+30CF, バ U+30D0 and パ U+30D1 follow each other, hence 2 here and 1 for
                    // the voiced mark.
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
        } else {
            folded = fold_other(c);
        }
        out.points.push_back(folded);
        // Half-open range of input code points: in aｶﾞb the folded ガ has the origin {1, 3}.
        out.origin.emplace_back(i, i + consumed);
        i += consumed;
    }
    return out;
}

}  // namespace

std::optional<std::vector<HitPiece>> find_matches(std::u32string_view folded_query,
                                                  std::string_view text) {
    const std::size_t q = folded_query.size();
    // An empty query would equal the empty substring at each p and move p by 0, so the loop below
    // would not end.
    if (q == 0)
        return std::nullopt;
    const base::DecodedText input = base::decode_with_offsets(text);
    const FoldedText folded = fold(input.points);
    const std::size_t n = folded.points.size();
    const std::u32string_view points = folded.points;

    std::vector<std::pair<std::size_t, std::size_t>> occurrences;
    std::size_t p = 0;
    while (p + q <= n) {
        if (points.substr(p, q) == folded_query) {
            occurrences.emplace_back(folded.origin[p].first, folded.origin[p + q - 1].second);
            // Going on behind the match keeps occurrences from overlapping: aa is found twice in
            // aaaa.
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
        // The window grows to the end of the first match when that lies further out, so the first
        // match is shown whole.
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
        // Occurrences are in ascending order, so the later ones start outside the window too.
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

// The hits passed in count towards the limit, and new ones are appended behind them.
std::vector<SearchHit> collect_line_hits(const std::vector<transcript::TranscriptLine>& lines,
                                         const dictionary::DictionaryMatcher& matcher,
                                         std::u32string_view folded_query,
                                         std::vector<SearchHit> hits) {
    for (std::size_t position = 0; position < lines.size(); ++position) {
        if (hits.size() >= kMaxHitsPerMeeting)
            break;
        const auto& line = lines[position];
        const auto pieces = dictionary::apply_dictionary(line.text, matcher);
        if (auto found = find_matches(folded_query, dictionary::join_pieces(pieces)))
            hits.push_back({LineSource{position, line.start_ms}, std::move(*found)});
    }
    return hits;
}

}  // namespace sorvenda::search::reference
