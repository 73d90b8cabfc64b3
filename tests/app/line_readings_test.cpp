/*
 * Checks what LineReadings returns against the same texts run straight through apply_dictionary,
 * which keeps nothing between calls. matcher_of builds a matcher, read_fresh gives the expected
 * pieces, and both tests then put several reads to one LineReadings, so that whatever it holds
 * from an earlier read could spoil a later one.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "app/line_readings.h"

namespace sorvenda::app {
namespace {

using dictionary::DictionaryEntry;
using dictionary::DictionaryMatcher;

std::shared_ptr<const DictionaryMatcher> matcher_of(std::vector<DictionaryEntry> entries) {
    return std::make_shared<const DictionaryMatcher>(
        dictionary::build_dictionary_matcher(std::move(entries)));
}

// Gives one list of pieces per text, in the order of the texts. LineReadings has no part in it, so
// it can serve as the expected value.
std::vector<std::vector<TidiedPiece>> read_fresh(const std::vector<std::string_view>& texts,
                                                 const DictionaryMatcher& matcher) {
    std::vector<std::vector<TidiedPiece>> out;
    for (const auto text : texts) {
        std::vector<TidiedPiece> pieces;
        for (auto& piece : dictionary::apply_dictionary(text, matcher))
            pieces.push_back({std::move(piece.text), std::move(piece.original)});
        out.push_back(std::move(pieces));
    }
    return out;
}

// What is kept for one matcher never answers for another, whichever was asked for last, and a
// text asked for twice in one read reads the same both times.
TEST(LineReadingsTest, EachReadIsTheReadingOfTheMatcherItGives) {
    const auto none = matcher_of({});
    const auto first = matcher_of({DictionaryEntry{1, "議事録", {"ぎじろく"}, true, 0}});
    const auto second = matcher_of({DictionaryEntry{1, "ギジロク", {"ぎじろく"}, true, 0}});
    const std::vector<std::string_view> texts = {"ぎじろくを送ります", "はい", "ぎじろくを送ります",
                                                 ""};
    LineReadings readings;
    // Each matcher is asked for twice but never twice in a row, so its second read comes after
    // another matcher has answered for the same texts.
    for (const auto& matcher : {none, first, second, first, none, second}) {
        const auto expected = read_fresh(texts, *matcher);
        EXPECT_EQ(readings.pieces(texts, matcher), expected);
        // A corrected text is its pieces joined in order. The string is added before the pieces
        // are walked, so a text without pieces would still count as an empty string.
        std::vector<std::string> joined;
        for (const auto& pieces : expected) {
            joined.emplace_back();
            for (const auto& piece : pieces)
                joined.back() += piece.text;
        }
        EXPECT_EQ(readings.corrected_texts(texts, matcher), joined);
    }
}

// Past the bound of what is kept, the reads stay right.
TEST(LineReadingsTest, ManyTextsStillReadRight) {
    const auto matcher = matcher_of({DictionaryEntry{1, "議事録", {"ぎじろく"}, true, 0}});
    std::vector<std::string> owned;
    for (int i = 0; i < 30'000; ++i)
        owned.push_back("ぎじろく " + std::to_string(i));
    LineReadings readings;
    // The windows are [0, 15000), [15000, 30000) and [5000, 20000). The last one asks again for
    // 10,000 texts of the first and 5,000 of the second, mixing older and newer reads.
    for (std::size_t from : {0u, 15'000u, 5'000u}) {
        const std::vector<std::string_view> texts(owned.begin() + from,
                                                  owned.begin() + from + 15'000);
        const auto pieces = readings.pieces(texts, matcher);
        ASSERT_EQ(pieces.size(), texts.size());
        EXPECT_EQ(pieces.front(), read_fresh({texts.front()}, *matcher).front());
        EXPECT_EQ(pieces.back(), read_fresh({texts.back()}, *matcher).back());
    }
}

}  // namespace
}  // namespace sorvenda::app
