#pragma once
// The pure rules of dictionary entries: the variant list merge under kana folding, and the
// word pair that a hand edit of a transcript line proposes for the dictionary.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace sorvenda::dictionary {

// Same number of code points, each pair equal after kana folding.
bool kana_insensitive_equal(std::string_view a, std::string_view b);

// The first list, then the second: each item trimmed, dropped when empty or when it equals a
// kept item under kana folding; first occurrences in their order. The store checks its lists
// with a merge that stops early (store/dictionary_changes.cpp); this whole-list form is what that
// one must answer as, and its tests hold both to it.
std::vector<std::string> merge_variant_lists(const std::vector<std::string>& first,
                                             const std::vector<std::string>& second);

struct CorrectionPair {
    std::string before;  // the misrecognised part
    std::string after;   // the corrected part

    friend bool operator==(const CorrectionPair&, const CorrectionPair&) = default;
};

// {"before", "after"}.
nlohmann::ordered_json serialize_correction_pair(const CorrectionPair& pair);

// The one differing stretch of the two texts, trimmed, when both sides have 1 to 20 characters,
// differ, and either differ only in kana kind or share no character.
std::optional<CorrectionPair> find_correction_pair(std::string_view before, std::string_view after);

}  // namespace sorvenda::dictionary
