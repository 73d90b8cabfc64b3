/*
 * Checks the search from the folding of single letters up to the hits of whole transcript lines.
 * Tables with worked-out results cover folding, lower case and the cutting of snippets. Two larger
 * tests then generate texts, dictionaries and queries from fixed seeds and require the same
 * answers as the reference search, which takes no short cuts. Queries go through the same
 * normalisation as texts before they are handed to the search, and expected results are lists of
 * pieces marked as matched or not.
 */
#include "meeting_core/search/search.h"

#include <gtest/gtest.h>

#include <random>

#include "meeting_core/search/lower_case.h"
#include "search_reference.h"

namespace sorvenda::search {
namespace {

using Pieces = std::vector<HitPiece>;

std::u32string folded(std::string_view text) {
    return normalise_for_search(text).points;
}

// find_matches takes a query that is folded already, so the tables can give queries as a user
// would type them.
std::optional<Pieces> matches(std::string_view query, std::string_view text) {
    return find_matches(folded(query), text);
}

HitPiece hit(std::string text) {
    return {std::move(text), true};
}
HitPiece plain(std::string text) {
    return {std::move(text), false};
}
// The piece that stands for text left out before or after the snippet; it counts as not matched.
const HitPiece kMore{"…", false};

std::string repeat(std::string_view piece, std::size_t n) {
    std::string out;
    for (std::size_t i = 0; i < n; ++i)
        out += piece;
    return out;
}

TEST(SearchFolding, FoldsWidthCaseKanaAndSpace) {
    EXPECT_EQ(folded("ｶﾞｲﾄﾞ"), U"ガイド");
    EXPECT_EQ(folded("がいど"), U"ガイド");
    EXPECT_EQ(folded("ＡＢＣ　Ｘ１"), U"abc x1");
    EXPECT_EQ(folded("ﾊﾟﾋﾟｳﾞｰ"), U"パピヴー");
    EXPECT_EQ(folded("ｱﾞ"), U"ア\uFF9E");  // a mark that does not combine stays
    EXPECT_EQ(folded("ﾞ｡"), U"\uFF9E\uFF61");
    EXPECT_EQ(folded("ÀΣДİ"), U"àσдİ");  // İ's lower case is two code points
    EXPECT_EQ(folded("ゝゞ"), U"ヽヾ");

    // Origins count code points, not bytes: ｶﾞ is two code points folded into one, so its range is
    // {1, 3} and b follows at 3.
    const auto text = normalise_for_search("aｶﾞb");
    EXPECT_EQ(text.origin,
              (std::vector<std::pair<std::size_t, std::size_t>>{{0, 1}, {1, 3}, {3, 4}}));
}

// The table changes case only: full-width Ａ stays full-width here, and making it narrow is left to
// the folding. 𐐀 checks a letter above U+FFFF.
TEST(SearchFolding, LowerCaseTable) {
    EXPECT_EQ(to_lower_single(U'Z'), U'z');
    EXPECT_EQ(to_lower_single(U'Ā'), U'ā');
    EXPECT_EQ(to_lower_single(U'ā'), U'ā');
    EXPECT_EQ(to_lower_single(U'Ÿ'), U'ÿ');
    EXPECT_EQ(to_lower_single(U'Ａ'), U'ａ');
    EXPECT_EQ(to_lower_single(U'𐐀'), U'𐐨');
    EXPECT_EQ(to_lower_single(U'あ'), U'あ');
}

TEST(SearchMatches, SnippetsOfATable) {
    const std::string hundred = repeat("あ", 100);
    struct Case {
        const char* name;
        std::string query;
        std::string text;
        std::optional<Pieces> pieces;
    };
    // Positions are code points, with a window of 100 and a lead of 30. For a first occurrence at
    // 31 the window runs from 1 to 101: the lead mark, 30 letters, the match and 69 of the
    // hundred. In the widened case the match is at 99, so the window starts at 69 and reaches the
    // text's end at 106, which leaves no mark there. In the cut case the second いい covers 99 to
    // 101 and loses its last letter at 100.
    const std::vector<Case> cases = {
        {"no occurrence", "x", "abc", std::nullopt},
        {"empty text", "x", "", std::nullopt},
        {"half-width marks both code points", "ヴ", "xｳﾞy",
         Pieces{plain("x"), hit("ｳﾞ"), plain("y")}},
        {"kana and width", "ガイド", "ｶﾞｲﾄﾞとがいど",
         Pieces{hit("ｶﾞｲﾄﾞ"), plain("と"), hit("がいど")}},
        {"full-width letters", "abc", "ＡＢＣ", Pieces{hit("ＡＢＣ")}},
        {"overlap taken left to right", "aa", "aaaa", Pieces{hit("aa"), hit("aa")}},
        {"overlap with a rest", "aa", "aaa", Pieces{hit("aa"), plain("a")}},
        {"100 code points whole", "い", repeat("あ", 99) + "い",
         Pieces{plain(repeat("あ", 99)), hit("い")}},
        {"101 from position 0", "い", "い" + hundred,
         Pieces{hit("い"), plain(repeat("あ", 99)), kMore}},
        {"first occurrence at 30: no lead mark", "い", repeat("あ", 30) + "い" + hundred,
         Pieces{plain(repeat("あ", 30)), hit("い"), plain(repeat("あ", 69)), kMore}},
        {"first occurrence at 31: lead mark", "い", repeat("あ", 31) + "い" + hundred,
         Pieces{kMore, plain(repeat("あ", 30)), hit("い"), plain(repeat("あ", 69)), kMore}},
        {"longer than the window", repeat("い", 120), "う" + repeat("い", 120) + "う",
         Pieces{plain("う"), hit(repeat("い", 120)), kMore}},
        {"window widened to the rest", "いい", repeat("あ", 99) + "いい" + repeat("あ", 5),
         Pieces{kMore, plain(repeat("あ", 30)), hit("いい"), plain(repeat("あ", 5))}},
        {"cut at the window's end", "いい", "いい" + repeat("あ", 97) + "いい" + repeat("あ", 5),
         Pieces{hit("いい"), plain(repeat("あ", 97)), hit("い"), kMore}},
        {"later occurrences past the end not shown", "い",
         "い" + repeat("あ", 99) + "い" + repeat("あ", 5),
         Pieces{hit("い"), plain(repeat("あ", 99)), kMore}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(matches(c.query, c.text), c.pieces) << c.name;
}

TEST(SearchLines, HitsAreCutFromTheCorrectedTextAndStopAtThree) {
    const auto matcher = dictionary::build_dictionary_matcher(
        {dictionary::DictionaryEntry{1, "議事録", {"ぎじろく"}, true, 0}});
    std::vector<transcript::TranscriptLine> lines;
    for (int i = 0; i < 6; ++i)
        lines.push_back({static_cast<std::uint64_t>(i) * 1000, 0, transcript::Speaker::own(),
                         i == 1 ? "別の話" : "ぎじろくの件", std::nullopt});
    EXPECT_TRUE(collect_line_hits(lines, matcher, folded("ぎじろく"), {}).empty());
    const auto hits = collect_line_hits(lines, matcher, folded("議事録"), {});
    ASSERT_EQ(hits.size(), 3u);
    EXPECT_EQ(hits[0], (SearchHit{LineSource{0, 0}, {hit("議事録"), plain("の件")}}));
    EXPECT_EQ(hits[2].source, HitSource(LineSource{3, 3000}));

    // Two hits handed in leave room for one more, though four lines would match.
    std::vector<SearchHit> two(2, hits[0]);
    EXPECT_EQ(collect_line_hits(lines, matcher, folded("議事録"), two).size(), 3u);
}

// Texts of few letters, so that queries and variants often occur: kana of both kinds, half-width
// letters and marks, full-width and upper-case letters, the Kelvin sign, spaces, U+FFFD and bytes
// that are not UTF-8.
class GeneratedText {
  public:
    explicit GeneratedText(std::uint32_t seed) : random_(seed) {}

    // The length is counted in letters of the list and includes both bounds; with min 0 the word
    // may be empty.
    std::string word(std::size_t min, std::size_t max, bool half_width = true) {
        static const std::vector<std::string> letters = {
            "あ", "い", "か", "が", "ア", "イ",     "カ",     "ガ",   "ヴ",      "ゔ", "A",
            "a",  "Ａ", "ａ", "k",  "K",  "\u212A", "\u3000", " ",    "\uFFFD",  "議", "録",
            "ｶ",  "ﾞ",  "ｲ",  "ﾊ",  "ﾟ",  "ｳ",      "ｱ",      "\xff", "\xe3\x81"};
        // The last nine entries are the seven half-width kana and marks and the two broken byte
        // sequences. A letter added to the list has to go before them, or the 9 must change with
        // it.
        const std::size_t plain_letters = letters.size() - 9;
        std::uniform_int_distribution<std::size_t> length(min, max);
        std::uniform_int_distribution<std::size_t> letter(
            0, (half_width ? letters.size() : plain_letters) - 1);
        std::string out;
        for (std::size_t n = length(random_); n > 0; --n)
            out += letters[letter(random_)];
        return out;
    }
    int number(int min, int max) { return std::uniform_int_distribution<int>(min, max)(random_); }

  private:
    // The engine gives the same numbers for a seed everywhere, but the distributions may differ
    // between standard libraries, so a round number from a failure holds for the same library
    // only.
    std::mt19937 random_;
};

// Passing texts over by their bytes must find exactly what folding every text finds.
TEST(SearchMatches, TheQueryFinderAgreesWithFoldingEveryText) {
    GeneratedText generated(20261216);
    std::size_t found = 0;
    for (int round = 0; round < 20000; ++round) {
        const std::u32string query = folded(generated.word(1, 3));
        const std::string text = generated.word(0, 14);
        const auto plain = reference::find_matches(query, text);
        const QueryFinder finder(query);
        ASSERT_EQ(finder.find(text), plain) << "round " << round << " text " << text;
        // may_hold is checked in one direction: it must be true where a match exists, and it may
        // also be true where there is none.
        ASSERT_TRUE(!plain || finder.may_hold(text)) << "round " << round;
        found += plain ? 1 : 0;
    }
    // Guards the test itself: if the letters were changed so that queries hardly ever occurred,
    // agreement on no match would prove little.
    EXPECT_GT(found, 2000u);
    // Long texts take the snippet window and the lead mark.
    for (int round = 0; round < 500; ++round) {
        const std::u32string query = folded(generated.word(1, 2));
        // Lengths on both sides of the 100 code points at which a text begins to be cut.
        const std::string text = generated.word(90, 160);
        ASSERT_EQ(QueryFinder(query).find(text), reference::find_matches(query, text))
            << "round " << round;
    }
}

// Correcting only the lines that the dictionary could make hold the query must find exactly what
// correcting every line finds.
TEST(SearchLines, CorrectingOnlyLinesThatCanChangeFindsTheSame) {
    GeneratedText generated(1114);
    std::size_t hits_seen = 0;
    for (int round = 0; round < 2500; ++round) {
        // Most dictionaries without half-width kana, for which lines are passed over.
        const bool half_width = round % 4 == 0;
        std::vector<dictionary::DictionaryEntry> entries;
        const int count = generated.number(0, 5);
        for (int e = 0; e < count; ++e) {
            // The correct text may be empty in rounds 1, 51, 101 and so on, which lets a
            // correction delete its variant. The flag is true for about four entries in five.
            entries.push_back({e + 1,
                               generated.word(round % 50 == 1 ? 0 : 1, 3, half_width),
                               {generated.word(1, 3, half_width), generated.word(1, 3, half_width)},
                               generated.number(0, 4) != 0,
                               0});
        }
        const auto matcher = dictionary::build_dictionary_matcher(entries);
        std::vector<transcript::TranscriptLine> lines;
        for (int l = 0; l < 6; ++l) {
            std::string text = generated.word(0, 12);
            // Every other round, lines put together from variants, so that long ones stand too.
            if (round % 2 == 1 && count > 0) {
                text.clear();
                // One to four pieces, each a variant in two cases out of three and otherwise a
                // word of up to two letters, so corrections can meet each other or stand next to
                // other text.
                for (int piece = generated.number(1, 4); piece > 0; --piece) {
                    const auto& entry =
                        entries[static_cast<std::size_t>(generated.number(0, count - 1))];
                    text += generated.number(0, 2) == 0
                                ? generated.word(0, 2, half_width)
                                : entry.variants[static_cast<std::size_t>(generated.number(0, 1))];
                }
            }
            lines.push_back({static_cast<std::uint64_t>(l), 0, transcript::Speaker::own(),
                             std::move(text), std::nullopt});
        }
        // Half-width letters are allowed in the query every third round, independently of the
        // dictionary's every fourth, so the two mix in all combinations.
        const std::u32string query = folded(generated.word(1, 2, round % 3 == 0));
        if (query.empty())
            continue;
        const auto plain = reference::collect_line_hits(lines, matcher, query, {});
        ASSERT_EQ(collect_line_hits(lines, matcher, query, {}), plain) << "round " << round;
        hits_seen += plain.size();
    }
    // As above, enough rounds must really find something for the comparison to mean anything.
    EXPECT_GT(hits_seen, 1000u);

    // A variant that takes the voiced mark away leaves a letter that folds differently.
    const auto mark = dictionary::build_dictionary_matcher({{1, "X", {"ﾞ"}, true, 0}});
    // ｶﾞ folds to ガ and does not hold カ. Once ﾞ is replaced the line is ｶX, which folds to カX and
    // does.
    const std::vector<transcript::TranscriptLine> voiced = {
        {0, 0, transcript::Speaker::own(), "ｶﾞ", std::nullopt}};
    EXPECT_EQ(collect_line_hits(voiced, mark, folded("カ"), {}).size(), 1u);
    // A correct text that brings the query's first letter next to the rest of it.
    const auto joins = dictionary::build_dictionary_matcher({{1, "の", {"ぬぬ"}, true, 0}});
    // あぬぬかい becomes あのかい, folded アノカイ. ノ comes from the entry and カ from the line, so neither
    // alone holds ノカ.
    const std::vector<transcript::TranscriptLine> joined = {
        {0, 0, transcript::Speaker::own(), "あぬぬかい", std::nullopt}};
    EXPECT_EQ(collect_line_hits(joined, joins, folded("ノカ"), {}).size(), 1u);
    // Correct texts that end where the query begins, begin where it ends, equal it, hold it.
    const std::pair<const char*, const char*> brought[] = {
        {"あの", "ぬぬかい"}, {"かい", "あのぬぬ"}, {"のか", "ぬぬ"}, {"あのかい", "ぬぬ"}};
    // Apart from the third pair, whose line becomes のか, the corrected line is あのかい; the pairs
    // differ in how much of ノカ the entry supplies.
    for (const auto& [correct, text] : brought) {
        const auto matcher =
            dictionary::build_dictionary_matcher({{1, correct, {"ぬぬ"}, true, 0}});
        const std::vector<transcript::TranscriptLine> line = {
            {0, 0, transcript::Speaker::own(), text, std::nullopt}};
        EXPECT_EQ(collect_line_hits(line, matcher, folded("ノカ"), {}).size(), 1u) << correct;
    }
}

}  // namespace
}  // namespace sorvenda::search
