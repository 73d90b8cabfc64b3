/*
 * Both rules work on decoded code points and take the matcher's kana folding as their measure of
 * sameness. The merge passes each item through trimming, an emptiness test and a set of folded
 * forms before keeping it. The pair finder strips the common start and end of two texts, trims
 * what is left on each side and accepts or rejects that remainder.
 */
#include "meeting_core/dictionary/rules.h"

#include <algorithm>
#include <unordered_set>

#include <nlohmann/json.hpp>

#include "base/unicode.h"
#include "meeting_core/dictionary/matcher.h"

namespace sorvenda::dictionary {
namespace {

constexpr std::size_t kPairMaxChars = 20;

}  // namespace

bool kana_insensitive_equal(std::string_view a, std::string_view b) {
    return kana_folded_chars(a) == kana_folded_chars(b);
}

std::vector<std::string> merge_variant_lists(const std::vector<std::string>& first,
                                             const std::vector<std::string>& second) {
    std::vector<std::string> kept;
    // A hash set: the lists come from the page before any count limit is checked, so a huge
    // list must cost linear time.
    std::unordered_set<std::u32string> kept_folded;
    const auto take = [&](const std::string& item) {
        const std::string_view trimmed = base::trim_unicode(item);
        if (trimmed.empty())
            return;
        // The folded form only decides whether an item is new; the spelling kept is the first one
        // seen, so サーバ followed by さーば keeps サーバ.
        if (!kept_folded.insert(kana_folded_chars(trimmed)).second)
            return;
        kept.emplace_back(trimmed);
    };
    for (const auto& item : first)
        take(item);
    for (const auto& item : second)
        take(item);
    return kept;
}

nlohmann::ordered_json serialize_correction_pair(const CorrectionPair& pair) {
    nlohmann::ordered_json out;
    out["before"] = pair.before;
    out["after"] = pair.after;
    return out;
}

std::optional<CorrectionPair> find_correction_pair(std::string_view before,
                                                   std::string_view after) {
    const std::u32string a = decode_code_points(before);
    const std::u32string b = decode_code_points(after);
    const std::size_t shorter = std::min(a.size(), b.size());
    std::size_t prefix = 0;
    while (prefix < shorter && a[prefix] == b[prefix])
        ++prefix;
    std::size_t suffix = 0;
    if (prefix < shorter) {
        // The bound keeps the suffix out of the prefix. For xaay and xay the prefix is 2 and the
        // suffix stops at 1; unbounded it would reach 2, and the length 3 - 2 - 2 below would wrap
        // around.
        while (suffix < shorter - prefix && a[a.size() - 1 - suffix] == b[b.size() - 1 - suffix])
            ++suffix;
    }
    const std::u32string_view stretch_a =
        std::u32string_view(a).substr(prefix, a.size() - suffix - prefix);
    const std::u32string_view stretch_b =
        std::u32string_view(b).substr(prefix, b.size() - suffix - prefix);
    const std::string encoded_a = encode_code_points(stretch_a);
    const std::string encoded_b = encode_code_points(stretch_b);
    const std::string_view part_a = base::trim_unicode(encoded_a);
    const std::string_view part_b = base::trim_unicode(encoded_b);
    const std::size_t chars_a = base::count_scalars(part_a);
    const std::size_t chars_b = base::count_scalars(part_b);
    // A pure insertion or deletion leaves one side empty and yields no pair. Equal parts remain
    // when only the outer white space differed.
    if (chars_a < 1 || chars_a > kPairMaxChars || chars_b < 1 || chars_b > kPairMaxChars ||
        part_a == part_b)
        return std::nullopt;
    CorrectionPair pair{std::string(part_a), std::string(part_b)};
    // This has to precede the shared-character test: サーバ and さーば both contain ー and would be
    // rejected there.
    if (kana_insensitive_equal(part_a, part_b))
        return pair;
    for (char32_t c : stretch_a) {
        if (stretch_b.find(c) != std::u32string_view::npos)
            return std::nullopt;
    }
    return pair;
}

}  // namespace sorvenda::dictionary
