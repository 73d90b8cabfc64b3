/*
 * Checks the replacement of dictionary variants in text, from the pieces a reader sees down to the
 * search underneath. Entries are built into a matcher, which is then applied to text, hit counts,
 * single corrections or whole transcript lines. Matching compares text with hiragana folded to
 * katakana, yet the pieces keep the original spelling. Two tests hold a fast path against a
 * simpler one: folding straight to bytes against folding code points, and the trie against a plain
 * scan.
 */
#include "meeting_core/dictionary/matcher.h"

#include <gtest/gtest.h>

#include <random>

#include <nlohmann/json.hpp>

namespace sorvenda::dictionary {
namespace {

using Strings = std::vector<std::string>;

DictionaryEntry entry(std::int64_t id, std::string correct, Strings variants, bool enabled = true) {
    return DictionaryEntry{id, std::move(correct), std::move(variants), enabled, 0};
}

// Builds a new matcher for the call, so no case sees the entries of another.
std::vector<TextPiece> pieces_of(std::string_view text, std::vector<DictionaryEntry> entries) {
    return apply_dictionary(text, build_dictionary_matcher(std::move(entries)));
}

// A piece without an original is text left as it was, which is different from a replacement whose
// original is known.
TextPiece same(std::string text) {
    return {std::move(text), std::nullopt};
}
TextPiece fixed(std::string text, std::string original) {
    return {std::move(text), std::move(original)};
}

// Matches are ranked over the whole text before position counts: longer first, then lower entry
// id, then earlier variant, then further left. In "abcd" the three-letter "bcd" therefore beats
// "ab", although "ab" starts earlier. A replacement is not searched again, so "A" becomes "B" and
// stays "B" even when another entry replaces "B".
TEST(DictionaryMatcher, PiecesOfATable) {
    struct Case {
        const char* name;
        std::string text;
        std::vector<DictionaryEntry> entries;
        std::vector<TextPiece> pieces;
    };
    const std::vector<Case> cases = {
        {"empty text", "", {entry(1, "X", {"a"})}, {}},
        {"nothing matches", "abc", {entry(1, "X", {"z"})}, {same("abc")}},
        {"empty dictionary", "abc", {}, {same("abc")}},
        {"disabled entries only", "abc", {entry(1, "X", {"b"}, false)}, {same("abc")}},
        {"exactly one variant",
         "ぎじろく",
         {entry(1, "議事録", {"ぎじろく"})},
         {fixed("議事録", "ぎじろく")}},
        {"katakana text, hiragana variant",
         "会議のギジロク",
         {entry(1, "議事録", {"ぎじろく"})},
         {same("会議の"), fixed("議事録", "ギジロク")}},
        {"already the correct text",
         "カイギとかいぎ",
         {entry(1, "カイギ", {"かいぎ"})},
         {same("カイギと"), fixed("カイギ", "かいぎ")}},
        {"ignored match keeps the stretch whole",
         "xカイギy",
         {entry(1, "カイギ", {"かいぎ"})},
         {same("xカイギy")}},
        {"equal lengths: lower id wins even to the right",
         "abc",
         {entry(1, "1", {"bc"}), entry(2, "2", {"ab"})},
         {same("a"), fixed("1", "bc")}},
        {"within an entry the first variant wins",
         "abc",
         {entry(1, "1", {"bc", "ab"})},
         {same("a"), fixed("1", "bc")}},
        {"longer to the right beats shorter to the left",
         "abcd",
         {entry(1, "S", {"ab"}), entry(2, "L", {"bcd"})},
         {same("a"), fixed("L", "bcd")}},
        {"no chaining",
         "AB",
         {entry(1, "B", {"A"}), entry(2, "C", {"B"})},
         {fixed("B", "A"), fixed("C", "B")}},
        {"runs taken left to right", "aaa", {entry(1, "X", {"aa"})}, {fixed("X", "aa"), same("a")}},
        {"empty variant ignored", "ab", {entry(1, "X", {"", "b"})}, {same("a"), fixed("X", "b")}},
        {"case and width are significant",
         "ABC ａｂｃ",
         {entry(1, "X", {"abc"})},
         {same("ABC ａｂｃ")}},
    };
    // The name goes into the message because the loop runs on after a failed case.
    for (const auto& c : cases)
        EXPECT_EQ(pieces_of(c.text, c.entries), c.pieces) << c.name;
}

TEST(DictionaryMatcher, CountsOnlyPlacesThatChange) {
    const auto matcher =
        build_dictionary_matcher({entry(1, "カイギ", {"かいぎ"}),
                                  entry(2, "会議室", {"かいぎしつ"}), entry(3, "X", {"q"}, false)});
    // The first and last words count for entry 1. The katakana one is already the correct text,
    // and the third belongs to entry 2, whose variant is longer, so the short variant inside it is
    // not counted.
    EXPECT_EQ(count_dictionary_hits("かいぎ、カイギ、かいぎしつ、かいぎ", matcher, 1), 2u);
    EXPECT_EQ(count_dictionary_hits("かいぎしつ", matcher, 2), 1u);
    // A disabled entry and an id that is not in the dictionary both count zero.
    EXPECT_EQ(count_dictionary_hits("q", matcher, 3), 0u);
    EXPECT_EQ(count_dictionary_hits("q", matcher, 99), 0u);
}

TEST(DictionaryMatcher, CorrectedTextComparesWithWhatTheMinutesUsed) {
    const auto matcher = build_dictionary_matcher({entry(1, "議事録", {"ぎじろく"})});
    using Opt = std::optional<std::string>;
    // With neither stored text present, the corrected line comes back together with its id.
    EXPECT_EQ(corrected_text(4, "ぎじろく", Opt{}, Opt{}, matcher),
              (std::pair<std::int64_t, std::string>(4, "議事録")));
    // The first optional text decides when it is present: it equals the corrected text, so there
    // is nothing to report, although the second one differs.
    EXPECT_EQ(corrected_text(4, "ぎじろく", Opt{"議事録"}, Opt{"x"}, matcher), std::nullopt);
    // Without the first text, the second is compared instead, again with nothing to report.
    EXPECT_EQ(corrected_text(4, "ぎじろく", Opt{}, Opt{"議事録"}, matcher), std::nullopt);
    EXPECT_EQ(corrected_text(4, "ok", Opt{}, Opt{}, matcher), std::nullopt);
}

TEST(DictionaryMatcher, LinesKeepEverythingButTheirText) {
    const auto matcher = build_dictionary_matcher({entry(1, "議事録", {"ぎじろく"})});
    transcript::TranscriptLine line{10, 20, transcript::Speaker::group(3), "ぎじろく", "元"};
    const auto out = correct_lines_in_place({line}, matcher);
    // Changing the expected line in this one field makes the comparison cover the times, the
    // speaker and the last text too.
    line.text = "議事録";
    EXPECT_EQ(out, std::vector<transcript::TranscriptLine>{line});
}

// 0xff and 0xfe cannot occur in valid UTF-8. They must come out as the same bytes, not as a
// replacement character, and must not hide the match between them.
TEST(DictionaryMatcher, InvalidBytesOutsideMatchesStayAsTheyWere) {
    const std::string text =
        "\xff"
        "ぎじろく\xfe";
    EXPECT_EQ(pieces_of(text, {entry(1, "議事録", {"ぎじろく"})}),
              (std::vector<TextPiece>{same("\xff"), fixed("議事録", "ぎじろく"), same("\xfe")}));
}

// The byte key of a folding must be the code points' own UTF-8, invalid and cut bytes included.
TEST(DictionaryMatcher, FoldedBytesAreTheFoldedCodePointsAsUtf8) {
    // Holds kana at the edges of the folded ranges beside characters of one to four bytes, stray
    // bytes, cut sequences and an encoded surrogate. Joining pieces can complete a cut one:
    // "\xe3\x82" followed by "\x80" is む, which has to fold.
    const Strings pieces = {"",     "a",    "ぁ",       "ゖ",       "ゝ",           "ゞ",
                            "ゟ",   "ァ",   "ヶ",       "会",       "\u00e9",       "\U0001F600",
                            "\xff", "\x80", "\xe3\x81", "\xe3\x82", "\xef\xbf\xbd", "\xed\xa0\x80",
                            "\xe3"};
    // Reused for all the texts, so the function has to replace the old contents; appending would
    // fail the comparison from the second non-empty text on.
    std::string bytes;
    for (const auto& a : pieces) {
        for (const auto& b : pieces) {
            for (const auto& c : pieces) {
                const std::string text = a + b + c;
                kana_folded_utf8_into(text, bytes);
                ASSERT_EQ(bytes, encode_code_points(kana_folded_chars(text)))
                    << ::testing::PrintToString(text);
            }
        }
    }
    // The loop compares two foldings with each other and would pass if neither changed anything,
    // so a known result is checked as well.
    kana_folded_utf8_into("ぎじろく", bytes);
    EXPECT_EQ(bytes, "ギジロク");
}

TEST(DictionaryMatcher, PieceJson) {
    EXPECT_EQ(serialize_text_piece(fixed("議事録", "ぎじろく")).dump(),
              R"({"text":"議事録","original":"ぎじろく"})");
    EXPECT_EQ(serialize_text_piece(same("a")).dump(), R"({"text":"a","original":null})");
}

// The trie must find exactly what the plain scan of the patterns finds.
TEST(DictionaryMatcher, AgreesWithThePlainScanOnGeneratedCases) {
    // The fixed seed lets a failing round be repeated with the same build; another standard
    // library may draw other values from the distributions.
    std::mt19937 random(20261114);
    // Few letters, so that patterns share prefixes, overlap and often have equal lengths; both
    // kana kinds of the same letters, so that folding matters.
    const std::u32string alphabet = U"あいうアイウaｱ𠀋";
    // Lengths count code points, not bytes, and a minimum of 0 allows an empty word. The last
    // letter of the alphabet lies outside the basic plane and takes four bytes in UTF-8.
    const auto word = [&](std::size_t min, std::size_t max) {
        std::uniform_int_distribution<std::size_t> length(min, max);
        std::uniform_int_distribution<std::size_t> letter(0, alphabet.size() - 1);
        std::u32string out;
        for (std::size_t n = length(random); n > 0; --n)
            out.push_back(alphabet[letter(random)]);
        return encode_code_points(out);
    };
    std::size_t matched_cases = 0;
    for (int round = 0; round < 3000; ++round) {
        std::vector<DictionaryEntry> entries;
        const int entry_count = std::uniform_int_distribution<int>(0, 8)(random);
        for (int e = 0; e < entry_count; ++e) {
            Strings variants;
            const int variant_count = std::uniform_int_distribution<int>(1, 3)(random);
            for (int v = 0; v < variant_count; ++v)
                variants.push_back(word(0, 4));
            // Ids rise from 1 in list order, and about one entry in five is disabled. Variants may
            // be empty or repeated, so those rules are exercised too.
            entries.push_back(entry(e + 1, word(1, 3), variants, random() % 5 != 0));
        }
        const std::string text = word(0, 40);
        const auto matcher = build_dictionary_matcher(entries);
        // The trie is given folded text, while the plain scan is given the code points as they
        // stand. Both use the matcher's own patterns, so this compares the two searches and not
        // the building of the pattern list.
        const auto fast = matcher.find(kana_folded_chars(text));
        const auto plain = match_dictionary(decode_code_points(text), matcher.patterns());
        ASSERT_EQ(fast, plain) << "round " << round << " text " << text;
        matched_cases += fast.empty() ? 0 : 1;
    }
    // Guards against agreement on nothing: two empty results are equal too, so more than a third
    // of the 3,000 rounds must find a match.
    EXPECT_GT(matched_cases, 1000u);
}

}  // namespace
}  // namespace sorvenda::dictionary
