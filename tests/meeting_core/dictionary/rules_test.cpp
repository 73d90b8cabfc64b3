/*
 * Checks the rules for dictionary entries: merging lists of variants, comparing words without
 * regard to the kind of kana, and finding the corrected word between two versions of a sentence.
 * The merge treats words as equal in the same kana-blind way, whereas the search for a pair keeps
 * the two kinds apart.
 */
#include "meeting_core/dictionary/rules.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace sorvenda::dictionary {
namespace {

using Strings = std::vector<std::string>;

// The first spelling met stays, so ギジロク is dropped after ぎじろく. The full-width space counts as
// blank, and letter case still separates words.
TEST(DictionaryRules, MergeTrimsDropsBlanksAndKeepsTheFirstKanaForm) {
    EXPECT_EQ(
        merge_variant_lists({" ぎじろく ", "", "かいぎ"}, {"ギジロク", "　", "カイギ", "会議"}),
        (Strings{"ぎじろく", "かいぎ", "会議"}));
    EXPECT_EQ(merge_variant_lists({}, {"ABC", "abc"}), (Strings{"ABC", "abc"}));
}

TEST(DictionaryRules, KanaInsensitiveEqualFoldsOnlyKana) {
    EXPECT_TRUE(kana_insensitive_equal("ぎじろく", "ギジロク"));
    EXPECT_TRUE(kana_insensitive_equal("ゝゞ", "ヽヾ"));
    // Half-width kana are not folded, even where they spell the same word.
    EXPECT_FALSE(kana_insensitive_equal("ｷﾞｼﾞﾛｸ", "ギジロク"));
    EXPECT_FALSE(kana_insensitive_equal("ぎじろく", "ぎじろ"));
}

TEST(DictionaryRules, CorrectionPairsOfATable) {
    struct Case {
        const char* before;
        const char* after;
        std::optional<CorrectionPair> pair;
    };
    // The common start and end are cut off and what remains is the pair: 今日は and を送ります leave きじろく
    // and 議事録. An empty remainder gives no pair. ぷろじぇくと and プロジェクト share no character, since kana
    // are not folded here.
    const std::vector<Case> cases = {
        {"同じ文です", "同じ文です", std::nullopt},
        {"会議", "会議室", std::nullopt},  // only extends the other
        {"会議", "本会議", std::nullopt},
        {"今日はきじろくを送ります", "今日は議事録を送ります",
         CorrectionPair{"きじろく", "議事録"}},
        {"明日 ぷろじぇくと 開始", "明日 プロジェクト 開始",
         CorrectionPair{"ぷろじぇくと", "プロジェクト"}},
        {"a xyz b", "a QRS b", CorrectionPair{"xyz", "QRS"}},
        // a shared character in the stretches: no pair
        {"東京都の会議", "京都府の会議", std::nullopt},
        // white space inside both counts as shared
        {"a b c d", "a x y d", std::nullopt},
        {"x123456789012345678901y", "xあy", std::nullopt},  // 21 characters
        {"x12345678901234567890y", "xあy", CorrectionPair{"12345678901234567890", "あ"}},
        {"x  y", "x z y", std::nullopt},  // before part only blank
    };
    for (const auto& c : cases)
        EXPECT_EQ(find_correction_pair(c.before, c.after), c.pair) << c.before << " → " << c.after;
}

TEST(DictionaryRules, CorrectionPairJson) {
    EXPECT_EQ(serialize_correction_pair({"きじろく", "議事録"}).dump(),
              R"({"before":"きじろく","after":"議事録"})");
}

}  // namespace
}  // namespace sorvenda::dictionary
