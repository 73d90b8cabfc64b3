/*
 * Checks what adding, editing, merging, deleting and measuring dictionary entries answer, and how
 * many places in the transcript lines an entry is said to change. Small tests fix the refusal
 * texts, their order and the merge rules with written-out cases. The larger ones have a slow,
 * simple twin: validation is compared with a full merge followed by the checks, and the store's
 * counts with a matcher run over every stored line. Between comparisons they rewrite lines and
 * vary how much the text index has taken in, since a count must not depend on that.
 */
#include "store/dictionary_changes.h"

#include <gtest/gtest.h>

#include <random>

#include <nlohmann/json.hpp>

#include "base/unicode.h"
#include "meeting_core/dictionary/matcher.h"
#include "meeting_core/dictionary/rules.h"
#include "store/text_index.h"

#include "store_fixture.h"

namespace sorvenda::store {
namespace {

using Strings = std::vector<std::string>;
using Kind = DictionaryError::Kind;

// Gives the same instant on each call, so the created_at of a new entry can be written out in the
// expected JSON.
class StepClock final : public ports::Clock {
  public:
    std::int64_t now() override { return 1'700'000'000; }
    std::int32_t utc_offset() override { return 32400; }
};

class DictionaryChangesTest : public testing::StoreTest {
  protected:
    // Positions start at 0 and follow the order of the texts. A text is joined into the SQL inside
    // single quotes, so it must not contain one.
    void add_meeting(std::int64_t id, const Strings& texts) {
        const auto m = std::to_string(id);
        sql("INSERT INTO meetings (id, title, started_at, duration_seconds, status) VALUES (" + m +
            ", 'm', 0, 60, 'completed')");
        for (std::size_t i = 0; i < texts.size(); ++i) {
            const auto p = std::to_string(i);
            sql("INSERT INTO transcript_lines (meeting_id, position, start_ms, end_ms, speaker, "
                "text) VALUES (" +
                m + ", " + p + ", 0, 1, 'own', '" + texts[i] + "')");
        }
    }
    DictionarySaveResult add(const std::string& correct, const Strings& variants) {
        auto r = add_dictionary_entry_checked(store_, clock_, {correct, variants});
        EXPECT_TRUE(r) << r.error().message();
        return r ? *r : DictionarySaveResult{};
    }
    std::vector<DictionaryEntry> entries() {
        auto r = read_dictionary_entries(store_);
        EXPECT_TRUE(r);
        return r ? *r : std::vector<DictionaryEntry>{};
    }
    // What the text index has not taken in yet, as the store's own writes bring it in.
    void index_pending() {
        auto indexed = store_.transaction(
            [](Transaction& tx) { return from_db(index_pending_lines(tx.conn())); });
        ASSERT_TRUE(indexed) << indexed.error().message();
    }
    // The count the store's reads must equal: the matcher over every stored line.
    std::uint64_t count_every_line(std::int64_t id) {
        // The matcher is built from all current entries, not just the one asked about, because a
        // longer entry can take a place from a shorter one. Hits are then counted for id alone.
        // Reading the entries afresh keeps the count right after an edit.
        const dictionary::DictionaryMatcher matcher(entries());
        std::uint64_t total = 0;
        const auto texts = testing::ok(store_.locked([](Connection& c) {
            return from_db(c.query<std::string>("SELECT text FROM transcript_lines",
                                                [](Row& row) { return row.text(0); }));
        }));
        for (const auto& text : texts)
            total += dictionary::count_dictionary_hits(text, matcher, id);
        return total;
    }
    StepClock clock_;
};

// Gives n different texts, v0 up to v(n-1), so none is lost when variants are merged. Another
// prefix makes a second set that does not overlap the first.
Strings many(std::size_t n, const std::string& prefix = "v") {
    Strings out;
    for (std::size_t i = 0; i < n; ++i)
        out.push_back(prefix + std::to_string(i));
    return out;
}

Strings plus(Strings a, const Strings& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Each あ is three bytes in UTF-8, so 50 of them are 150 bytes: a limit measured in bytes would
// refuse what the cases accept.
std::string chars(std::size_t n) {
    std::string out;
    for (std::size_t i = 0; i < n; ++i)
        out += "あ";
    return out;
}

TEST(DictionaryValidation, ChecksInOrderWithTheirTexts) {
    struct Case {
        DictionaryEntryInput input;
        std::optional<std::string> refusal;  // none: accepted
    };
    // The second case has two faults and shows that the correct text is checked before the
    // variants; the count of variants comes last. The checks see the merged list, in which the
    // first text of a folded form stands for later ones. So カイギ after かいぎ is dropped and cannot be
    // refused as equal to the correct text, which leaves 31 variants for the count to refuse,
    // while many(20) given twice is still 20 and passes.
    const std::vector<Case> cases = {
        {{"　 ", {"x"}}, "正しい表記を入れてください"},
        {{chars(51), {}}, "正しい表記は 50 字までです。短くしてください"},
        {{chars(50), {"x"}}, std::nullopt},
        {{"正", {" ", "　"}}, "誤った表記を 1 つ以上入れてください"},
        {{"正", {chars(51)}}, "誤った表記「" + chars(51) + "」が長すぎます。1 つ 50 字までです"},
        {{"正", {"x" + chars(49)}}, std::nullopt},
        {{"カイギ", {"カイギ"}},
         "「カイギ」は正しい表記と同じ形です。誤った表記には、違う形を入れてください"},
        {{"カイギ", {"かいぎ"}}, std::nullopt},  // the equality test is exact
        {{"正", many(20)}, std::nullopt},
        {{"正", many(21)},
         "誤った表記は、1 つの項目に 20 個までです。分けて登録するか、減らしてください"},
        // a bad variant anywhere is reported before the count
        {{"正",
          [] {
              // Twenty-two variants with the equal one last: two refusals apply, and the one about
              // the variant wins.
              auto v = many(21);
              v.push_back("正");
              return v;
          }()},
         "「正」は正しい表記と同じ形です。誤った表記には、違う形を入れてください"},
        // Far past the count, a bad variant is still reported first, and only one the merge keeps.
        {{"正", plus(many(30), {" " + chars(51) + " "})},
         "誤った表記「" + chars(51) + "」が長すぎます。1 つ 50 字までです"},
        {{"正", plus(many(30), {" 正 ", chars(51)})},
         "「正」は正しい表記と同じ形です。誤った表記には、違う形を入れてください"},
        {{"カイギ", plus(many(30), {"かいぎ", "カイギ"})},
         "誤った表記は、1 つの項目に 20 個までです。分けて登録するか、減らしてください"},
        {{"カイギ", plus(plus({"かいぎ"}, many(30)), {"カイギ"})},
         "誤った表記は、1 つの項目に 20 個までです。分けて登録するか、減らしてください"},
        {{"カイギ", plus(plus(many(30), {"かいぎ"}), plus(many(20, "w"), {"カイギ"}))},
         "誤った表記は、1 つの項目に 20 個までです。分けて登録するか、減らしてください"},
        {{"カイギ", plus(many(30), plus(many(30), {"カイギ"}))},
         "「カイギ」は正しい表記と同じ形です。誤った表記には、違う形を入れてください"},
        {{"正", plus(many(20), many(20))}, std::nullopt},
        // An invalid byte folds as U+FFFD, which is three bytes: past the count as well.
        {{"\xef\xbf\xbd", plus(many(21), {"\xff", "\xef\xbf\xbd"})},
         "誤った表記は、1 つの項目に 20 個までです。分けて登録するか、減らしてください"},
        {{"\xff", plus(many(21), {"\xef\xbf\xbd", "\xff"})},
         "誤った表記は、1 つの項目に 20 個までです。分けて登録するか、減らしてください"},
        {{"\xff", plus(many(21), {"\xfe", "\xff"})},
         "誤った表記は、1 つの項目に 20 個までです。分けて登録するか、減らしてください"},
        {{"\xff", plus(many(21), {"\xff"})},
         "「\xff」は正しい表記と同じ形です。誤った表記には、違う形を入れてください"},
    };
    for (const auto& c : cases) {
        auto got = validate_dictionary_input(c.input);
        if (c.refusal) {
            ASSERT_FALSE(got) << *c.refusal;
            EXPECT_EQ(got.error().message(), *c.refusal);
        } else {
            EXPECT_TRUE(got) << got.error().message();
        }
    }
    // Trimming gives 議事録 and ぎじろく; ギジロク folds to the same form as the first variant and is
    // dropped, as is the empty text.
    auto ok = validate_dictionary_input({" 議事録 ", {" ぎじろく", "ギジロク", ""}});
    ASSERT_TRUE(ok);
    EXPECT_EQ(ok->correct, "議事録");
    EXPECT_EQ(ok->variants, Strings{"ぎじろく"});
}

// The merge of the whole list, then each variant's checks, then the count: validation gives the
// same answer on every list, however early it stops reading.
TEST(DictionaryValidation, AnswersAsTheWholeMergeThenTheChecksWould) {
    // U+FFFD and invalid bytes, which fold alike.
    const Strings pool = {"か", "カ", "正", " 正",  "かい",        "カイ",
                          "",   "　", "あ", "\xff", "\xef\xbf\xbd"};
    // The plain reading of the rules, without stopping early in the list. Merging into an empty
    // list drops blanks and repeats, so an empty result covers both no variants and blank ones.
    // Within one variant length comes before equality, and the first faulty variant in merged
    // order decides the message.
    const auto reference = [](const std::string& correct,
                              const Strings& variants) -> std::expected<Strings, std::string> {
        const auto merged = dictionary::merge_variant_lists({}, variants);
        if (merged.empty())
            return std::unexpected(DictionaryError::of(Kind::NoVariant).message());
        for (const auto& v : merged) {
            if (base::count_scalars(v) > kDictionaryTextMaxChars)
                return std::unexpected(DictionaryError::of(Kind::VariantTooLong, v).message());
            if (v == correct)
                return std::unexpected(
                    DictionaryError::of(Kind::VariantEqualsCorrect, v).message());
        }
        if (merged.size() > kDictionaryMaxVariants)
            return std::unexpected(DictionaryError::of(Kind::TooManyVariants).message());
        return merged;
    };
    // A fixed seed makes the 3,000 lists the same on each run, so a failing round can be replayed.
    std::mt19937 random(7);
    for (int round = 0; round < 3'000; ++round) {
        const std::string correct = round % 3 == 0   ? "正"
                                    : round % 3 == 1 ? "カイ"
                                                     : "\xef\xbf\xbd";
        Strings variants;
        const std::size_t n = random() % 60;
        for (std::size_t i = 0; i < n; ++i) {
            // 0 gives a text one over the length limit, 1 to 9 repeat the previous text if there
            // is one, values up to 29 pick from the pool, whose 11 texts are all within reach of
            // the remainder, and the rest give v0 to v39. Forty such names against a limit of 20
            // let lists fall on both sides of the count.
            const auto pick = random() % 100;
            if (pick == 0)
                variants.push_back(chars(51));
            else if (pick < 10 && !variants.empty())
                variants.push_back(variants.back());  // runs of one text
            else if (pick < 30)
                variants.push_back(pool[pick % pool.size()]);
            else
                variants.push_back("v" + std::to_string(random() % 40));
        }
        const auto want = reference(correct, variants);
        const auto got = validate_dictionary_input({correct, variants});
        ASSERT_EQ(got.has_value(), want.has_value()) << "round " << round;
        if (got)
            EXPECT_EQ(got->variants, *want) << "round " << round;
        else
            EXPECT_EQ(got.error().message(), want.error()) << "round " << round;
    }
}

TEST_F(DictionaryChangesTest, AddCountsThePlacesItChangesInAllMeetings) {
    add_meeting(1, {"ぎじろくとギジロク", "議事録"});
    add_meeting(2, {"ぎじろく"});
    // The first line of meeting 1 has two places, since ギジロク folds to ぎじろく, and meeting 2 has one:
    // three in all. The line 議事録 is already correct and adds none.
    const auto saved = add("議事録", {"ぎじろく"});
    EXPECT_EQ(serialize_dictionary_save_result(saved).dump(),
              R"({"entry":{"id":1,"correct":"議事録","variants":["ぎじろく"],"enabled":true,)"
              R"("created_at":1700000000},"replaced":3,"merged":false})");
}

TEST_F(DictionaryChangesTest, AddingAnExistingCorrectTextMergesIntoThatEntry) {
    const auto first = add("カイギ", {"かいぎ"});
    ASSERT_TRUE(write_dictionary_enabled(store_, first.entry.id, false).value());
    // かいぎ as correct text folds to the stored カイギ and so finds that entry, whose own spelling is
    // kept. Of the new variants, カイギ folds to the stored かいぎ and is dropped, and 快気 is trimmed.
    const auto merged = add("かいぎ", {"会議", "カイギ", " 快気 "});
    EXPECT_TRUE(merged.merged);
    EXPECT_EQ(merged.entry.id, first.entry.id);
    EXPECT_EQ(merged.entry.correct, "カイギ");
    EXPECT_EQ(merged.entry.variants, (Strings{"かいぎ", "会議", "快気"}));
    EXPECT_FALSE(merged.entry.enabled);  // a disabled entry stays disabled
    EXPECT_EQ(entries().size(), 1u);

    // The merged list is checked again: against the entry's own correct text and the count.
    auto equal = add_dictionary_entry_checked(store_, clock_, {"カイギ", {"x", "カイギ"}});
    ASSERT_FALSE(equal);
    EXPECT_EQ(equal.error().kind(), Kind::VariantEqualsCorrect);
    // Eighteen would pass alone, but with the three stored variants they make 21, one over the
    // limit.
    auto full = add_dictionary_entry_checked(store_, clock_, {"カイギ", many(18)});
    ASSERT_FALSE(full);
    EXPECT_EQ(full.error().kind(), Kind::TooManyVariants);
    EXPECT_EQ(entries()[0].variants.size(), 3u);
}

TEST_F(DictionaryChangesTest, TheEntryLimitStopsOnlyNewEntries) {
    // Makes c1 to c1000, each with one variant, so the table is exactly full. The later add to c7
    // still works because it puts a variant into an existing row.
    sql("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 1000) "
        "INSERT INTO dictionary_entries (correct, variants, enabled, created_at) "
        "SELECT 'c' || i, '[\"v' || i || '\"]', 1, 0 FROM n");
    auto refused = add_dictionary_entry_checked(store_, clock_, {"新しい", {"あたらしい"}});
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message(),
              "辞書の項目は 1,000 個までです。いらない項目を削除してから追加してください");
    EXPECT_TRUE(add("c7", {"w7"}).merged);
}

TEST_F(DictionaryChangesTest, EditRefusesAnotherEntrysCorrectTextAndUnknownIds) {
    const auto a = add("カイギ", {"かいぎ"});
    const auto b = add("議事録", {"ぎじろく"});
    // The clash is found under folding, かいぎ against カイギ, and the message shows the stored
    // spelling.
    auto clash = edit_dictionary_entry_checked(store_, b.entry.id, {"かいぎ", {"x"}});
    ASSERT_FALSE(clash);
    EXPECT_EQ(
        clash.error().message(),
        "正しい表記「カイギ」の項目が、もう辞書にあります。その項目に誤った表記を足してください");
    // The new correct text folds like the entry's own old one, which is no clash because the entry
    // is not compared with itself. A former variant may become the correct text.
    auto own = edit_dictionary_entry_checked(store_, a.entry.id, {"かいぎ", {"快気"}});
    ASSERT_TRUE(own) << own.error().message();
    EXPECT_EQ(own->entry.correct, "かいぎ");
    EXPECT_FALSE(own->merged);
    auto missing = edit_dictionary_entry_checked(store_, 99, {"何か", {"なにか"}});
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().message(),
              "その項目が見つかりません。消されたかもしれません。辞書を開き直してください");
    EXPECT_EQ(measure_dictionary_change(store_, 99, false).error().kind(), Kind::NotFound);
}

TEST_F(DictionaryChangesTest, DeletesRefuseAnIdThatIsGoneAndKeepTheRest) {
    const auto a = add("カイギ", {"かいぎ"});
    const auto b = add("議事録", {"ぎじろく"});
    // One good id beside an unknown one: the whole request is refused and the good entry stays, as
    // the count of two shows.
    EXPECT_EQ(delete_dictionary_entries_checked(store_, {a.entry.id, 99}).error().kind(),
              Kind::NotFound);
    EXPECT_EQ(entries().size(), 2u);
    ASSERT_TRUE(delete_dictionary_entry_checked(store_, a.entry.id));
    EXPECT_EQ(delete_dictionary_entry_checked(store_, a.entry.id).error().message(),
              "その項目が見つかりません。消されたかもしれません。辞書を開き直してください");
    // A repeated id counts once, so its second mention is not taken for an entry that is gone.
    ASSERT_TRUE(delete_dictionary_entries_checked(store_, {b.entry.id, b.entry.id}));
    EXPECT_TRUE(entries().empty());
}

TEST_F(DictionaryChangesTest, RegisterSplitsTheNewPlacesBetweenThisMeetingAndTheOthers) {
    add_meeting(1, {"きじろくを送る", "きじろく、きじろく"});
    add_meeting(2, {"きじろく", "ギジロク"});
    // An existing longer entry already takes one place: it is not counted as new.
    add("議事録送付", {"きじろくを送る"});
    // Meeting 1 has three places for きじろく, but the one in きじろくを送る belongs to the longer entry,
    // which leaves 2. Meeting 2 gives 1, because ギジロク folds to ぎじろく, whose first letter differs.
    auto change = register_correction_pair(store_, clock_, 1, "きじろく", "議事録");
    ASSERT_TRUE(change) << change.error().message();
    EXPECT_EQ(change->in_this_meeting, 2u);
    EXPECT_EQ(change->in_other_meetings, 1u);
    EXPECT_EQ(change->change.replaced, 3u);
    EXPECT_EQ(serialize_dictionary_change(*change).dump().substr(0, 10), R"({"change":)");

    // Into a disabled entry: saved, but nothing changes anywhere.
    ASSERT_TRUE(write_dictionary_enabled(store_, change->change.entry.id, false).value());
    auto disabled = register_correction_pair(store_, clock_, 1, "キジロク", "議事録");
    ASSERT_TRUE(disabled) << disabled.error().message();
    EXPECT_TRUE(disabled->change.merged);
    EXPECT_EQ(disabled->in_this_meeting, 0u);
    EXPECT_EQ(disabled->in_other_meetings, 0u);
    EXPECT_EQ(disabled->change.entry.variants, (Strings{"きじろく"}));  // same under folding
}

// The count reads only the meetings whose kept letter runs may hold the entry: after every kind of
// line write, through the store and through another connection, it must equal a count of every
// line. Meeting 7 is long enough to keep no runs and is always read.
TEST_F(DictionaryChangesTest, ACountAfterLineWritesEqualsACountOverEveryLine) {
    std::mt19937 random(59);
    // n must be at least 1: the upper bound is inclusive, and 0 - 1 would wrap to the largest
    // size_t.
    const auto pick = [&](std::size_t n) {
        return std::uniform_int_distribution<std::size_t>(0, n - 1)(random);
    };
    // The order matters to the edits below, which take one variant from 0 to 3 and one from 4 to
    // 6. ｶｲｷﾞ is half-width, with its voicing mark as a code point of its own, so a match there
    // has to fold four code points to three letters.
    const Strings words = {"ギジロク", "ぎじろく", "カイギ", "かいぎ", "ｶｲｷﾞ",
                           "予算",     "ヨサン",   "の",     "、"};
    const auto line = [&] {
        std::string out;
        for (std::size_t n = 1 + pick(4); n > 0; --n)
            out += words[pick(words.size())];
        return out;
    };
    // 3,000 random ideographs from U+4E00 up give the line many different letters; the ordinary
    // line at its end can still hold places to count.
    const auto long_line = [&] {
        std::u32string out;
        for (int n = 0; n < 3'000; ++n)
            out.push_back(static_cast<char32_t>(0x4E00 + pick(3'000)));
        return dictionary::encode_code_points(out) + line();
    };
    for (std::int64_t m = 1; m <= 6; ++m)
        add_meeting(m, {line(), line(), line()});
    add_meeting(7, {long_line(), line()});
    const auto first = add("議事録", {"ぎじろく"});
    const auto second = add("会議", {"かいぎ", "カイキ"});
    const auto third = add("予", {"ヨ"});
    const std::vector<std::int64_t> ids = {first.entry.id, second.entry.id, third.entry.id};
    auto other = open();
    // The index names the lines written so far; later writes are pending keys until indexed.
    index_pending();

    for (int round = 0; round < 60; ++round) {
        // Meeting 8 has no row in meetings, and position 3 is past the first lines, so some writes
        // change nothing and some bring lines for a meeting without a row.
        const auto m = std::to_string(1 + pick(8));
        const auto p = std::to_string(pick(4));
        // Every thirteenth round offers a long line, which can turn a short meeting into a long
        // one between two counts.
        const auto text = round % 13 == 0 ? long_line() : line();
        std::string write;
        // Cases 0 to 3 leave their statement in write, to be run once below. Case 4 does its own
        // write and leaves it empty, and the default edits an entry and goes straight to the next
        // round.
        switch (pick(6)) {
            case 0:
                write = "UPDATE transcript_lines SET text = '" + text +
                        "' WHERE meeting_id = " + m + " AND position = " + p;
                break;
            case 1:
                // Position 10 + round is new in each round and beyond the range of p, so these
                // lines go away only when case 3 clears their meeting.
                write =
                    "INSERT OR REPLACE INTO transcript_lines (meeting_id, position, start_ms, "
                    "end_ms, speaker, text) VALUES (" +
                    m + ", " + std::to_string(10 + round) + ", 0, 1, 'own', '" + text + "')";
                break;
            case 2:
                write =
                    "DELETE FROM transcript_lines WHERE meeting_id = " + m + " AND position = " + p;
                break;
            case 3:
                write = "DELETE FROM transcript_lines WHERE meeting_id = " + m;
                break;
            case 4: {
                // Another connection's commit: nothing of it is in this store's change log.
                auto done = other.locked([&](Connection& c) {
                    return from_db(
                        c.execute("UPDATE transcript_lines SET text = ?1 WHERE "
                                  "meeting_id = ?2 AND position = ?3",
                                  text, std::int64_t{std::stoll(m)}, std::int64_t{std::stoll(p)}));
                });
                ASSERT_TRUE(done) << done.error().message();
                break;
            }
            default: {
                // The correct text is made from the id, so an edit cannot clash with another
                // entry. The two variants may fold to one, as カイギ and ｶｲｷﾞ do, which is still a
                // valid list.
                const std::int64_t id = ids[pick(ids.size())];
                const Strings variants = {words[pick(4)], words[4 + pick(3)]};
                auto edited = edit_dictionary_entry_checked(store_, id,
                                                            {"正" + std::to_string(id), variants});
                ASSERT_TRUE(edited) << edited.error().message();
                EXPECT_EQ(edited->replaced, count_every_line(id)) << "round " << round;
                continue;
            }
        }
        if (!write.empty())
            sql(write);
        // Indexing now and then mixes lines the index already names with keys still pending. A
        // round that took the default case does not get here.
        if (round % 7 == 0)
            index_pending();
        // A changed line can hold places of any entry, so the three are measured after each write.
        for (const std::int64_t id : ids) {
            auto measured = measure_dictionary_change(store_, id, false);
            ASSERT_TRUE(measured) << measured.error().message();
            EXPECT_EQ(measured->replaced, count_every_line(id))
                << "round " << round << ", entry " << id;
        }
    }
}

// Lines are read a few thousand at a time: long meetings cross the pieces' bounds, whether the
// text index names the lines, its pending keys do, or, before it is built, every line is read.
TEST_F(DictionaryChangesTest, ACountOverManyPiecesEqualsACountOverEveryLine) {
    enum class Index { Built, Pending, NotBuilt };
    // The passes share one store, so each starts by emptying the tables.
    for (const Index index : {Index::Built, Index::Pending, Index::NotBuilt}) {
        sql("DELETE FROM transcript_lines; DELETE FROM meetings; DELETE FROM dictionary_entries;"
            "INSERT INTO meetings (id, title, started_at, duration_seconds, status) "
            "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 7) "
            "SELECT i, 'm', 0, 60, 'completed' FROM n");
        // 1,500 lines each, one place in every third and two in every fifth.
        sql("INSERT INTO transcript_lines (meeting_id, position, start_ms, end_ms, speaker, text) "
            "WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < 10499) "
            "SELECT 1 + i / 1500, i % 1500, 0, 1, 'own', "
            "CASE WHEN i % 3 = 0 THEN 'かいぎ' WHEN i % 5 = 0 THEN 'ｶｲｷﾞのカイギ' ELSE '予算' END "
            "FROM n");
        if (index == Index::Built)
            index_pending();
        // Pending has no step of its own: the inserted lines simply stay unindexed. For NotBuilt
        // this row stands for a build that has yet to begin at meeting 1, and it is deleted at the
        // end of the pass so that another cannot inherit it.
        if (index == Index::NotBuilt)
            sql("INSERT INTO line_text_build (next_meeting) VALUES (1)");
        const auto added = add("会議", {"かいぎ"});
        EXPECT_EQ(added.replaced, count_every_line(added.entry.id));
        // Of 10,500 lines, 3,500 have a number divisible by 3 and hold one place; 1,400 of the
        // others divide by 5 and hold two, which makes 6,300. The bound keeps the comparison above
        // from passing with two counts near zero.
        EXPECT_GT(added.replaced, 4'000u);
        // A changed meeting in the middle, one at the end, and a meeting gone.
        sql("UPDATE transcript_lines SET text = 'かいぎかいぎ' WHERE meeting_id = 4 AND position < "
            "700");
        sql("DELETE FROM transcript_lines WHERE meeting_id = 2");
        sql("INSERT INTO transcript_lines (meeting_id, position, start_ms, end_ms, speaker, text) "
            "VALUES (7, 5000, 0, 1, 'own', 'かいぎ')");
        auto measured = measure_dictionary_change(store_, added.entry.id, false);
        ASSERT_TRUE(measured) << measured.error().message();
        EXPECT_EQ(measured->replaced, count_every_line(added.entry.id));
        sql("DELETE FROM line_text_build");
    }
}

// Another program's rewrite of a long stretch of lines leaves their keys pending in runs, each
// read as one range: a run whose lines were deleted in part, one at a meeting's end, and a key on
// its own all count as the lines do.
TEST_F(DictionaryChangesTest, ACountOverRunsOfPendingKeysEqualsACountOverEveryLine) {
    sql("INSERT INTO meetings (id, title, started_at, duration_seconds, status) "
        "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 3) "
        "SELECT i, 'm', 0, 60, 'completed' FROM n");
    sql("INSERT INTO transcript_lines (meeting_id, position, start_ms, end_ms, speaker, text) "
        "WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < 4499) "
        "SELECT 1 + i / 1500, i % 1500, 0, 1, 'own', "
        "CASE WHEN i % 7 = 0 THEN 'かいぎ' ELSE '予算' END FROM n");
    // Indexing here leaves the writes further down as the only pending keys.
    index_pending();
    const auto added = add("会議", {"かいぎ"});
    EXPECT_EQ(added.replaced, count_every_line(added.entry.id));
    // In meeting 2, 800 lines become pending as one run, and 10 in its middle are then deleted.
    // Meeting 3 gets one key on its own, and meeting 1 gets 20 lines after its last position,
    // 1499.
    sql("UPDATE transcript_lines SET text = CASE WHEN position % 2 = 0 THEN 'かいぎ' ELSE "
        "'ｶｲｷﾞのカイギ' END WHERE meeting_id = 2 AND position BETWEEN 100 AND 899;"
        "DELETE FROM transcript_lines WHERE meeting_id = 2 AND position BETWEEN 300 AND 309;"
        "UPDATE transcript_lines SET text = 'かいぎ' WHERE meeting_id = 3 AND position = 5;"
        "INSERT INTO transcript_lines (meeting_id, position, start_ms, end_ms, speaker, text) "
        "WITH RECURSIVE n(i) AS (SELECT 1500 UNION ALL SELECT i + 1 FROM n WHERE i < 1519) "
        "SELECT 1, i, 0, 1, 'own', 'かいぎ' FROM n");
    auto measured = measure_dictionary_change(store_, added.entry.id, false);
    ASSERT_TRUE(measured) << measured.error().message();
    EXPECT_EQ(measured->replaced, count_every_line(added.entry.id));
    // The rewrite brings 400 lines with one place and 400 with two, 1,200 in all, less 15 in the
    // deleted lines and 114 that were there before. With the 21 lines written elsewhere the count
    // grows by 1,092, well over the 400 asked for.
    EXPECT_GT(measured->replaced, added.replaced + 400);
}

// Another program may store a meeting id that is no integer (a fraction, a text): it sorts among
// or after the integers, and the lines read a piece at a time still count each line once.
TEST_F(DictionaryChangesTest, MeetingIdsThatAreNoIntegersAreCountedOnce) {
    // A full piece of one meeting, then a fraction just above it that no integer id reaches.
    sql("INSERT INTO transcript_lines (meeting_id, position, start_ms, end_ms, speaker, text) "
        "WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < 4199) "
        "SELECT -1, i, 0, 1, 'own', CASE WHEN i % 7 = 0 THEN 'かいぎ' ELSE '予算' END FROM n;"
        "INSERT INTO transcript_lines (meeting_id, position, start_ms, end_ms, speaker, text) "
        "VALUES (-0.5, 0, 0, 1, 'own', 'かいぎ'), (3, 0, 0, 1, 'own', 'かいぎ'), "
        "('x', 0, 0, 1, 'own', 'かいぎ')");
    const auto added = add("会議", {"かいぎ"});
    EXPECT_EQ(added.replaced, count_every_line(added.entry.id));
    // In meeting -1 the lines at 0, 7, 14 and so on up to 4193 count, which makes 600; the lines
    // under -0.5, 3 and 'x' add one each. A reader that went on from the next whole number after
    // -1 would pass over -0.5.
    EXPECT_EQ(added.replaced, 600u + 3);
}

TEST_F(DictionaryChangesTest, AStoreFailureAfterTheInsertStillSavesTheEntry) {
    sql("DROP TABLE transcript_lines;");
    // Counting needs the dropped table, so the call fails after the entry has been stored. A
    // caller must not read a Store error as nothing saved.
    auto r = add_dictionary_entry_checked(store_, clock_, {"議事録", {"ぎじろく"}});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind(), Kind::Store);
    EXPECT_TRUE(r.error().message().starts_with("会議の保存先を扱えません: "))
        << r.error().message();
    EXPECT_EQ(entries().size(), 1u);
}

}  // namespace
}  // namespace sorvenda::store
