/*
 * Folds text so that width, letter case and hiragana against katakana make no difference, finds a
 * folded query in it and cuts the text into snippet pieces with the hits marked. Lines are
 * searched in their dictionary-corrected form, and much of the code serves to avoid correcting
 * lines needlessly. QueryFinder looks in the raw bytes for the spellings the query can have, and
 * LineSearch works out which dictionary entries could create the query. These filters may let a
 * line through for nothing, but must not refuse one with a hit; find_matches gives the final
 * answer.
 */
#include "meeting_core/search/search.h"

#include <algorithm>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "base/unicode.h"
#include "meeting_core/search/lower_case.h"

namespace sorvenda::search {
namespace {

// Indexed by c - 0xFF66, so it must keep the order of the half-width block and hold all 56 letters
// up to U+FF9D. U+FF71 is index 11, ア.
constexpr std::u32string_view kHalfWidthKatakana =
    U"ヲァィゥェォャュョッーアイウエオカキクケコサシスセソタチツテトナニヌネノハヒフヘホマミムメモヤユヨラリルレロワン";
// The voiced form of these letters is the next code point, and for the ハ row the semi-voiced form
// is the one after that: ハ U+30CF, バ U+30D0, パ U+30D1. The additions in fold_into rest on this.
constexpr std::u32string_view kVoicedByOne = U"カキクケコサシスセソタチツテトハヒフヘホ";
constexpr std::u32string_view kSemiVoiced = U"ハヒフヘホ";
constexpr char32_t kVoicedMark = 0xFF9E;
constexpr char32_t kSemiVoicedMark = 0xFF9F;
constexpr std::string_view kEllipsis = "…";

char32_t fold_other(char32_t c) {
    // Width goes first, because the later steps look at the narrowed value: "Ａ" U+FF21 becomes "A"
    // U+0041 and only then "a".
    if (c == 0x3000)
        c = 0x20;
    else if (c >= 0xFF01 && c <= 0xFF5E)
        c -= 0xFEE0;
    // Kana and CJK, from U+2E00 to U+A63F, have no case.
    if (c < 0x2E00 || c >= 0xA640)
        c = to_lower_single(c);
    // Hiragana and its two iteration marks lie 0x60 below their katakana: か U+304B becomes カ
    // U+30AB.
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
    // Clearing comes before reading, so `input` must not be a view of `points` itself.
    points.clear();
    points.reserve(input.size());
    if (origin != nullptr) {
        origin->clear();
        origin->reserve(input.size());
    }
    std::size_t i = 0;
    while (i < input.size()) {
        const char32_t c = input[i];
        // Becomes 2 only when a half-width letter takes the mark behind it: ｶﾞ gives the single
        // letter ガ. A mark that no letter takes is folded by itself on the next round.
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
                        // ウ needs a case of its own: ヴ is U+30F4, while the code point after ウ is
                        // the small ェ.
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
        // Origins count input code points, not bytes, and end one past the last one used. For ｶﾞ
        // at place 4 the pair is {4, 6}.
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

void normalise_for_search_into(std::string_view text, std::u32string& out) {
    // Kept between calls on the same thread to reuse its memory, so it has to be emptied before
    // each text.
    thread_local std::u32string input_points;
    input_points.clear();
    std::size_t pos = 0;
    while (pos < text.size()) {
        const auto lead = static_cast<unsigned char>(text[pos]);
        // E0 and ED stay out of this short path because they can begin overlong forms and
        // surrogates, which the full decoder has to judge.
        if (lead >= 0xE1 && lead <= 0xEC && pos + 2 < text.size() &&
            (static_cast<unsigned char>(text[pos + 1]) & 0xC0) == 0x80 &&
            (static_cast<unsigned char>(text[pos + 2]) & 0xC0) == 0x80) {
            // Kana and most CJK: three bytes whose every value is a valid scalar.
            input_points.push_back((char32_t{lead} & 0x0F) << 12 |
                                   (char32_t{static_cast<unsigned char>(text[pos + 1])} & 0x3F)
                                       << 6 |
                                   (char32_t{static_cast<unsigned char>(text[pos + 2])} & 0x3F));
            pos += 3;
        } else {
            input_points.push_back(base::decode_utf8_at(text, pos));
        }
    }
    fold_into(input_points, out, nullptr);
}

void fold_for_search_into(std::u32string_view points, std::u32string& out) {
    fold_into(points, out, nullptr);
}

std::optional<std::vector<HitPiece>> find_matches(std::u32string_view folded_query,
                                                  std::string_view text) {
    const std::size_t q = folded_query.size();
    if (q == 0)
        return std::nullopt;
    {
        // Most texts do not hold the query: a look at their folded code points alone, in a
        // buffer reused from text to text, settles those.
        thread_local std::u32string folded_points;
        normalise_for_search_into(text, folded_points);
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
            // Runs from the start of the first letter's origin to the end of the last one's, so a
            // ガ stored as ｶﾞ is marked together with its mark.
            occurrences.emplace_back(folded.origin[p].first, folded.origin[p + q - 1].second);
            // Hits do not overlap: "aa" in "aaa" is found once, at 0.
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
    // A text within the limit is shown whole. Otherwise the window starts the lead before the
    // first hit: with a lead of 10 and a limit of 60, say, a hit at 25 in 100 code points gives 15
    // to 75. Taking the larger of that end and `e0` keeps the first hit whole even if it is longer
    // than the window.
    if (total > kSnippetChars) {
        ws = s0 < kSnippetLeadChars ? 0 : s0 - kSnippetLeadChars;
        we = std::max(e0, std::min(total, ws + kSnippetChars));
    }
    // Takes places in code points and cuts the unfolded bytes, so the reader sees the text's own
    // spelling. `to` may equal the total, as `offsets` has an entry for the end.
    const auto piece = [&](std::size_t from, std::size_t to, bool matched) {
        return HitPiece{
            std::string(text.substr(input.offsets[from], input.offsets[to] - input.offsets[from])),
            matched};
    };
    std::vector<HitPiece> pieces;
    if (ws > 0)
        pieces.push_back({std::string(kEllipsis), false});
    // Everything before `cursor` has been put out. The hits are in order and the first does not
    // start before `ws`, so `cursor` does not pass the next start.
    std::size_t cursor = ws;
    for (const auto& [start, end] : occurrences) {
        if (start >= we)
            break;
        if (cursor < start)
            pieces.push_back(piece(cursor, start, false));
        // A hit that runs over the end of the window is cut there, and hits that start beyond it
        // are left out.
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

namespace {

// The folding of one code point as it stands alone: a half-width letter without its mark.
char32_t fold_alone(char32_t c) {
    // Has to agree with fold_into for a lone code point; otherwise the table below would lack a
    // spelling and may_hold would refuse texts that match.
    if (c >= 0xFF66 && c <= 0xFF9D)
        return kHalfWidthKatakana[c - 0xFF66];
    if (c < 0x80)
        return c >= U'A' && c <= U'Z' ? c + 0x20 : c;
    return fold_other(c);
}

// (folded, input) for every input code point that folds to another one, and for every
// half-width letter with a mark it takes, by folded code point. Code points above U+1FFFF have
// no case and fold to themselves.
struct Unfolding {
    char32_t folded;
    std::u32string input;
    // Compares the folded letter alone, so a search with an empty `input` finds all spellings of a
    // letter.
    friend bool operator<(const Unfolding& a, const Unfolding& b) { return a.folded < b.folded; }
};

const std::vector<Unfolding>& unfoldings() {
    // Built on first use by folding 131072 code points, then shared. The language guarantees a
    // single initialisation even when several threads arrive at once.
    static const std::vector<Unfolding> table = [] {
        std::vector<Unfolding> out;
        for (char32_t c = 0; c < 0x20000; ++c) {
            // Surrogates are not scalars and have no UTF-8 form.
            if (c >= 0xD800 && c <= 0xDFFF)
                continue;
            const char32_t folded = fold_alone(c);
            if (folded != c)
                out.push_back({folded, std::u32string(1, c)});
        }
        for (char32_t c = 0xFF66; c <= 0xFF9D; ++c) {
            for (const char32_t mark : {kVoicedMark, kSemiVoicedMark}) {
                const char32_t pair[] = {c, mark};
                std::u32string folded;
                fold_into(std::u32string_view(pair, 2), folded, nullptr);
                // One folded code point means that the letter took the mark, as ｶﾞ does to give ガ.
                // ｱﾞ stays two, and ｱ alone is already in the table.
                if (folded.size() == 1)
                    out.push_back({folded[0], std::u32string(pair, 2)});
            }
        }
        std::stable_sort(out.begin(), out.end());
        return out;
    }();
    return table;
}

// Wider than the range of letters in fold_into: it also takes in the half-width punctuation from
// U+FF61 and the two voicing marks.
bool is_half_width_kana(char32_t c) {
    return c >= 0xFF61 && c <= 0xFF9F;
}

bool is_voicing_mark(char32_t c) {
    return c == kVoicedMark || c == kSemiVoicedMark;
}

// True when the two can stand so that they share a place and agree wherever they do: one
// inside the other, or the end of one over the start of the other.
bool can_overlap(std::u32string_view a, std::u32string_view b) {
    const auto a_size = static_cast<std::ptrdiff_t>(a.size());
    const auto b_size = static_cast<std::ptrdiff_t>(b.size());
    // `a` starting `shift` places after `b` starts.
    for (std::ptrdiff_t shift = 1 - a_size; shift < b_size; ++shift) {
        // Skips the part of one text that lies before the other starts; with non-empty texts the
        // loop's bounds leave at least one shared place. "東京" against "京都" at shift -1 compares
        // "京" with "京" and agrees.
        const auto from_a = static_cast<std::size_t>(shift < 0 ? -shift : 0);
        const auto from_b = static_cast<std::size_t>(shift < 0 ? 0 : shift);
        const std::size_t shared = std::min(a.size() - from_a, b.size() - from_b);
        if (a.substr(from_a, shared) == b.substr(from_b, shared))
            return true;
    }
    return false;
}

bool holds_at(std::string_view text, std::size_t at, std::string_view piece) {
    // The range is checked before the subtraction, which would otherwise wrap round.
    return at <= text.size() && text.size() - at >= piece.size() &&
           text.compare(at, piece.size(), piece) == 0;
}

}  // namespace

QueryFinder::QueryFinder(std::u32string folded_query) : folded_(std::move(folded_query)) {
    spellings_.reserve(folded_.size());
    for (const char32_t c : folded_) {
        // An invalid byte decodes as U+FFFD: bytes cannot tell where that stands.
        if (c == 0xFFFD)
            bytes_usable_ = false;
        std::vector<std::string> forms;
        // A letter is a spelling of itself only if folding leaves it alone. For カ the list holds
        // カ, か and ｶ; for ガ it also has the two-code-point form ｶﾞ.
        if (fold_alone(c) == c)
            forms.push_back(dictionary::encode_code_points(std::u32string_view(&c, 1)));
        const auto& table = unfoldings();
        const auto [first, last] = std::equal_range(table.begin(), table.end(), Unfolding{c, {}});
        for (auto it = first; it != last; ++it)
            forms.push_back(dictionary::encode_code_points(it->input));
        spellings_.push_back(std::move(forms));
    }
    // may_hold scans for the anchor and checks the other letters only around it, so the letter
    // with the fewest spellings costs the fewest comparisons. Of equal counts the earlier letter
    // stays.
    for (std::size_t k = 1; k < spellings_.size(); ++k) {
        if (spellings_[k].size() < spellings_[anchor_].size())
            anchor_ = k;
    }
}

bool QueryFinder::may_hold(std::string_view text) const {
    // False is final, true only means that find_matches has to look: the query カ is found in the
    // bytes of ｶﾞ, although that folds to ガ.
    if (folded_.empty())
        return false;
    if (!bytes_usable_)
        return true;
    // Consecutive folded code points come from consecutive input code points, so the text holds
    // one form of each character of the query, one right after the other.
    const auto before_fits = [&](std::size_t end) {
        // Goes from the anchor back to the first letter. Taking the first form that fits is
        // enough, since no form of a letter begins or ends another form of it: ｶ alone belongs to
        // カ, and with its mark to ガ.
        for (std::size_t k = anchor_; k-- > 0;) {
            bool found = false;
            for (const auto& form : spellings_[k]) {
                if (form.size() <= end && holds_at(text, end - form.size(), form)) {
                    end -= form.size();
                    found = true;
                    break;
                }
            }
            if (!found)
                return false;
        }
        return true;
    };
    const auto after_fits = [&](std::size_t start) {
        for (std::size_t k = anchor_ + 1; k < spellings_.size(); ++k) {
            bool found = false;
            for (const auto& form : spellings_[k]) {
                if (holds_at(text, start, form)) {
                    start += form.size();
                    found = true;
                    break;
                }
            }
            if (!found)
                return false;
        }
        return true;
    };
    // The anchor's forms are found by their last byte and the one before it, sixteen places at
    // a time: in Japanese text the lead bytes of most characters are the same.
    const auto& anchors = spellings_[anchor_];
    const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
    const std::size_t n = text.size();
    // `end` is the index of a form's last byte, so the form starts at end + 1 - size and the next
    // letter at end + 1.
    const auto ends_here = [&](std::size_t end) {
        for (const auto& form : anchors) {
            if (form.size() <= end + 1 && holds_at(text, end + 1 - form.size(), form) &&
                before_fits(end + 1 - form.size()) && after_fits(end + 1))
                return true;
        }
        return false;
    };
    std::size_t end = 0;
#if defined(__SSE2__)
    constexpr std::size_t kVectorForms = 8;
    // The arrays below hold eight forms; an anchor with more of them is left to the byte loop.
    if (n > 0 && anchors.size() <= kVectorForms) {
        // Place 0 is tried alone because the vector loop also reads the byte before each place.
        if (ends_here(0))
            return true;
        __m128i last[kVectorForms];
        __m128i before[kVectorForms];
        for (std::size_t j = 0; j < anchors.size(); ++j) {
            const std::string& form = anchors[j];
            last[j] = _mm_set1_epi8(form.back());
            // A one-byte form has no byte before its last. The 0 is only a filler, as the
            // comparison below skips such forms.
            before[j] = _mm_set1_epi8(form.size() > 1 ? form[form.size() - 2] : 0);
        }
        // Both loads stay inside the text, since the later one ends at end + 16. Fewer than
        // sixteen places remain for the loop after this one.
        for (end = 1; end + 16 <= n; end += 16) {
            const __m128i here = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + end));
            const __m128i previous =
                _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + end - 1));
            __m128i hit = _mm_setzero_si128();
            for (std::size_t j = 0; j < anchors.size(); ++j) {
                __m128i same = _mm_cmpeq_epi8(here, last[j]);
                if (anchors[j].size() > 1)
                    same = _mm_and_si128(same, _mm_cmpeq_epi8(previous, before[j]));
                hit = _mm_or_si128(hit, same);
            }
            auto mask = static_cast<unsigned>(_mm_movemask_epi8(hit));
            // Each set bit is a place where the last bytes fit, and the lowest is cleared after
            // its try: mask 0b0110 tries end + 1, then end + 2.
            while (mask != 0) {
                if (ends_here(end + static_cast<std::size_t>(__builtin_ctz(mask))))
                    return true;
                mask &= mask - 1;
            }
        }
    }
#endif
    // Carries on at the place where the vector loop stopped, or takes the whole text if that loop
    // did not run.
    for (; end < n; ++end) {
        bool possible = false;
        for (const auto& form : anchors)
            possible = possible || bytes[end] == static_cast<unsigned char>(form.back());
        if (possible && ends_here(end))
            return true;
    }
    return false;
}

std::optional<std::vector<HitPiece>> QueryFinder::find(std::string_view text) const {
    if (!may_hold(text))
        return std::nullopt;
    return find_matches(folded_, text);
}

SearchDictionary::SearchDictionary(const dictionary::DictionaryMatcher& matcher)
    : matcher_(matcher) {
    const auto& entries = matcher.entries();
    std::vector<bool> used(entries.size(), false);
    // A variant that begins with a voicing mark takes the mark from the half-width letter before
    // it, which then folds as another letter beside the correct text: the entry may make the query
    // wherever a variant of it stands, as one whose correct text overlaps the query. Any other
    // half-width letter of a variant changes nothing outside it once replaced, but a mark after
    // it left alone, which no query without one holds.
    std::vector<bool> takes_mark(entries.size(), false);
    // Only entries with a pattern in the matcher are kept as able to change a line. front() needs
    // every pattern to have at least one code point.
    for (const auto& pattern : matcher.patterns()) {
        used[pattern.entry_index] = true;
        if (is_voicing_mark(pattern.code_points.front()))
            takes_mark[pattern.entry_index] = true;
    }
    for (std::size_t index = 0; index < entries.size(); ++index) {
        if (!used[index])
            continue;
        const std::string& correct = entries[index].correct;
        // An empty correct text removes letters and makes neighbours of those on either side:
        // "東x京" without its "x" is "東京". Such an entry cannot be tied to letters of its own.
        if (correct.empty()) {
            anywhere_ = true;
            break;
        }
        const Decoded raw = base::decode_with_offsets(correct);
        // Half-width kana in the correct text can join with what stands next to it in the line: a
        // final ｶ before a ﾞ folds to ガ. Folding the correct text alone would therefore not tell
        // which letters result.
        if (std::any_of(raw.points.begin(), raw.points.end(), is_half_width_kana)) {
            anywhere_ = true;
            break;
        }
        Entry entry{index, {}, takes_mark[index]};
        fold_into(raw.points, entry.correct, nullptr);
        const auto place = static_cast<std::uint32_t>(used_.size());
        if (entry.takes_mark)
            taking_marks_.push_back(place);
        for (const char32_t letter : entry.correct)
            by_letter_.emplace_back(letter, place);
        used_.push_back(std::move(entry));
    }
    // One such entry decides for the whole dictionary. LineSearch then reads nothing but
    // `anywhere_`, so the half-filled tables are dropped.
    if (anywhere_) {
        used_.clear();
        by_letter_.clear();
        taking_marks_.clear();
    }
    // LineSearch finds a letter's entries by binary search, which needs this order. A letter that
    // stands twice in one correct text leaves a single pair.
    std::sort(by_letter_.begin(), by_letter_.end());
    by_letter_.erase(std::unique(by_letter_.begin(), by_letter_.end()), by_letter_.end());
    used_.shrink_to_fit();
    by_letter_.shrink_to_fit();
}

LineSearch::LineSearch(const SearchDictionary& dictionary, const QueryFinder& query)
    : matcher_(dictionary.matcher()), query_(query) {
    const std::u32string_view folded_query = query.folded();
    // A mark in the folded query can come free anywhere: replacing only the ｶ of ｶﾞ leaves the ﾞ
    // standing alone. No choice of entries by letter would cover that.
    if (dictionary.anywhere_ ||
        std::any_of(folded_query.begin(), folded_query.end(), is_half_width_kana)) {
        creating_ = Creating::anywhere;
        return;
    }
    // The corrected text folds as the line did outside the correct texts put in, so an
    // occurrence the line lacked shares a place with one of them, and agrees with it there.
    // Two texts that overlap share a letter: only the entries with a letter of the query are
    // looked at, and only those that can make it are copied, in entry order.
    std::vector<std::uint32_t> looked_at = dictionary.taking_marks_;
    const auto& letters = dictionary.by_letter_;
    for (const char32_t letter : folded_query) {
        // Pairs are ordered by letter and then by place, so (letter, 0) leads to the first entry
        // of that letter.
        for (auto it = std::lower_bound(letters.begin(), letters.end(), std::pair(letter, 0U));
             it != letters.end() && it->first == letter; ++it)
            looked_at.push_back(it->second);
    }
    // An entry that shares several letters with the query was added once for each; sorting brings
    // the repeats together for removal.
    std::sort(looked_at.begin(), looked_at.end());
    looked_at.erase(std::unique(looked_at.begin(), looked_at.end()), looked_at.end());
    std::vector<dictionary::DictionaryEntry> creating;
    for (const std::uint32_t place : looked_at) {
        const auto& entry = dictionary.used_[place];
        if (entry.takes_mark || can_overlap(entry.correct, folded_query))
            creating.push_back(matcher_.entries()[entry.index]);
    }
    if (creating.empty())
        return;
    creating_ = Creating::through_entries;
    creating_entries_ = dictionary::build_dictionary_matcher(std::move(creating));
    for (const auto& pattern : creating_entries_.patterns())
        creating_starts_.add(pattern.code_points);
}

std::size_t LineSearch::PatternStarts::slot(char32_t a, char32_t b, char32_t c,
                                            std::size_t length) {
    // The length goes into the hash, so a one-letter start differs from a longer one padded with
    // zeros. The mask needs `kBits` to be a power of two, and the shift leaves 24 bits, so places
    // from 2^24 up would not be reached.
    std::uint64_t h = length;
    for (const char32_t x : {a, b, c})
        h = (h ^ x) * 0x9E3779B97F4A7C15ull;
    return static_cast<std::size_t>(h >> 40) & (kBits - 1);
}

void LineSearch::PatternStarts::add(std::u32string_view pattern) {
    // Only the first three code points are entered, so longer patterns with the same start share
    // one bit.
    const std::size_t length = std::min<std::size_t>(pattern.size(), 3);
    if (length == 0)
        return;
    const std::size_t at =
        slot(pattern[0], length > 1 ? pattern[1] : 0, length > 2 ? pattern[2] : 0, length);
    // The bits are set up with the first pattern. may_occur reads them only for a length marked in
    // `lengths_`, so an empty filter is not read.
    if (bits_.empty())
        bits_.assign(kBits / 64, 0);
    bits_[at / 64] |= std::uint64_t{1} << (at % 64);
    lengths_[length] = true;
}

// False is certain, while true may come from two starts that share a bit or from a pattern whose
// rest does not follow. The caller therefore has to confirm it.
bool LineSearch::PatternStarts::may_occur(std::string_view text) const {
    const auto has = [&](std::size_t at) { return (bits_[at / 64] >> (at % 64) & 1) != 0; };
    char32_t two_back = 0;
    char32_t one_back = 0;
    std::size_t seen = 0;
    std::size_t pos = 0;
    while (pos < text.size()) {
        // Decoded and kana-folded as the dictionary matcher does it.
        const auto lead = static_cast<unsigned char>(text[pos]);
        char32_t c;
        if (lead < 0x80) {
            c = lead;
            ++pos;
        } else if (lead >= 0xE1 && lead <= 0xEC && pos + 2 < text.size() &&
                   (static_cast<unsigned char>(text[pos + 1]) & 0xC0) == 0x80 &&
                   (static_cast<unsigned char>(text[pos + 2]) & 0xC0) == 0x80) {
            c = (char32_t{lead} & 0x0F) << 12 |
                (char32_t{static_cast<unsigned char>(text[pos + 1])} & 0x3F) << 6 |
                (char32_t{static_cast<unsigned char>(text[pos + 2])} & 0x3F);
            pos += 3;
        } else {
            c = base::decode_utf8_at(text, pos);
        }
        if ((c >= 0x3041 && c <= 0x3096) || c == 0x309D || c == 0x309E)
            c += 0x60;
        // Counts the code points read, so that the zeros in `two_back` and `one_back` do not pass
        // for letters at the start of the text.
        ++seen;
        if (lengths_[1] && has(slot(c, 0, 0, 1)))
            return true;
        if (lengths_[2] && seen >= 2 && has(slot(one_back, c, 0, 2)))
            return true;
        if (lengths_[3] && seen >= 3 && has(slot(two_back, one_back, c, 3)))
            return true;
        two_back = one_back;
        one_back = c;
    }
    return false;
}

bool LineSearch::needs_correcting(std::string_view text) const {
    switch (creating_) {
        case Creating::nowhere:
            // No correction can create the query here, so a line without it is done. One that may
            // hold it still has to be corrected, as a replacement can also remove the query.
            return query_.may_hold(text);
        case Creating::through_entries: {
            if (query_.may_hold(text))
                return true;
            // The tests go from cheap to dear: the bit filter reads the text once, and only what
            // passes it is folded and run through the matcher.
            if (!creating_starts_.may_occur(text))
                return false;
            thread_local std::u32string folded;
            dictionary::kana_folded_chars_into(text, folded);
            return !creating_entries_.find(folded).empty();
        }
        case Creating::anywhere:
            return true;
    }
    // Reached only by a value outside the enumeration. True costs time, whereas false could lose a
    // hit.
    return true;
}

std::vector<SearchHit> LineSearch::collect(const LineTexts& lines,
                                           std::vector<SearchHit> hits) const {
    for (std::size_t position = 0; position < lines.size(); ++position) {
        // The hits handed in count towards the limit too, so successive calls that pass the list
        // on share one limit.
        if (hits.size() >= kMaxHitsPerMeeting)
            break;
        const std::string_view text = lines.text(position);
        if (!needs_correcting(text))
            continue;
        const std::string corrected = dictionary::corrected_text_of(text, matcher_);
        // The filter above may have let the line through for nothing, so the corrected text is
        // searched in earnest. The pieces are cut from that text, not from the line as stored.
        if (auto pieces = query_.find(corrected))
            hits.push_back({LineSource{lines.position(position), lines.start_ms(position)},
                            std::move(*pieces)});
    }
    return hits;
}

std::optional<std::vector<std::u32string_view>> LineSearch::texts_to_find() const {
    // None means that no list of texts can narrow the search, because a correction could create
    // the query anywhere.
    if (creating_ == Creating::anywhere)
        return std::nullopt;
    std::vector<std::u32string_view> texts{query_.folded()};
    if (creating_ == Creating::through_entries) {
        // Correcting one of these patterns can create the query in a line that lacks it, so they
        // are listed beside it. They are in the dictionary's kana folding, while the query is in
        // the search folding. The pattern views point into this object's own matcher and must not
        // outlive it.
        for (const auto& pattern : creating_entries_.patterns())
            texts.push_back(pattern.code_points);
    }
    return texts;
}

void LineTexts::clear() {
    bytes_.clear();
    ends_.clear();
    start_ms_.clear();
    positions_.clear();
}

void LineTexts::add(std::string_view text, std::uint64_t start_ms) {
    // While `positions_` is empty, each line's position is its index and nothing is stored. Once
    // it is in use, every added line needs an entry, or the later ones would shift.
    if (!positions_.empty())
        positions_.push_back(size());
    bytes_.append(text);
    ends_.push_back(bytes_.size());
    start_ms_.push_back(start_ms);
}

void LineTexts::add(std::string_view text, std::uint64_t start_ms, std::size_t position) {
    // The places are kept from the first line that stands elsewhere than at its index.
    if (positions_.empty() && position != size()) {
        // Fills in the earlier lines, which all stood at their index: two lines followed by one at
        // position 5 give {0, 1, 5}.
        positions_.reserve(size() + 1);
        for (std::size_t line = 0; line < size(); ++line)
            positions_.push_back(line);
        positions_.push_back(position);
    } else if (!positions_.empty()) {
        positions_.push_back(position);
    }
    bytes_.append(text);
    ends_.push_back(bytes_.size());
    start_ms_.push_back(start_ms);
}

std::string_view LineTexts::text(std::size_t line) const {
    const std::size_t begin = line == 0 ? 0 : ends_[line - 1];
    return std::string_view(bytes_).substr(begin, ends_[line] - begin);
}

std::vector<SearchHit> collect_line_hits(const std::vector<transcript::TranscriptLine>& lines,
                                         const dictionary::DictionaryMatcher& matcher,
                                         std::u32string_view folded_query,
                                         std::vector<SearchHit> hits) {
    // Builds the line store, the query tables and the dictionary index for this one call. The
    // lines are added without a position, so a hit's position is the line's index in `lines`.
    LineTexts texts;
    for (const auto& line : lines)
        texts.add(line.text, line.start_ms);
    const QueryFinder query{std::u32string(folded_query)};
    const SearchDictionary dictionary(matcher);
    return LineSearch(dictionary, query).collect(texts, std::move(hits));
}

}  // namespace sorvenda::search
