#include "store/text_index.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "base/unicode.h"
#include "meeting_core/dictionary/matcher.h"
#include "meeting_core/search/search.h"
#include "plain_connection.h"
#include "store/kept.h"
#include "store/text_index_build.h"
#include "store_fixture.h"
#include "testing/limits.h"

namespace sorvenda::store {
namespace {

using testing::insert_line;
using testing::PlainConnection;

class TextIndexTest : public testing::StoreTest {
  protected:
    std::optional<std::vector<LineKey>> may_hold(const std::vector<std::u32string>& texts) {
        std::vector<std::u32string_view> views(texts.begin(), texts.end());
        auto r =
            store_.locked([&](Connection& c) { return from_db(lines_that_may_hold(c, views)); });
        EXPECT_TRUE(r) << r.error().message();
        return r ? *r : std::nullopt;
    }
    std::optional<std::vector<LineKey>> may_hold_query(std::string_view query) {
        return may_hold({search::normalise_for_search(query).points});
    }

    struct StoredLine {
        LineKey key;
        std::string text;
    };
    std::vector<StoredLine> every_line() {
        auto r = store_.locked([&](Connection& c) {
            return from_db(c.query<StoredLine>(
                "SELECT meeting_id, position, text FROM transcript_lines "
                "ORDER BY meeting_id, position",
                [](Row& row) {
                    return StoredLine{{row.int64(0), row.int64(1)}, row.text(2)};
                }));
        });
        return r ? *r : std::vector<StoredLine>{};
    }

    // Every line whose text holds the query as the search folds both is a candidate.
    void expect_answers_search(std::string_view query) {
        SCOPED_TRACE(std::string(query));
        const auto candidates = may_hold_query(query);
        ASSERT_TRUE(candidates);
        const std::u32string folded = search::normalise_for_search(query).points;
        for (const auto& line : every_line()) {
            if (search::normalise_for_search(line.text).points.find(folded) !=
                std::u32string::npos) {
                EXPECT_TRUE(std::ranges::binary_search(*candidates, line.key))
                    << line.key.meeting_id << ":" << line.key.position << " " << line.text;
            }
        }
    }
    // The same for a dictionary variant, as the matcher folds lines.
    void expect_answers_variant(std::string_view variant) {
        SCOPED_TRACE(std::string(variant));
        const std::u32string pattern = dictionary::kana_folded_chars(variant);
        const auto candidates = may_hold({pattern});
        ASSERT_TRUE(candidates);
        for (const auto& line : every_line()) {
            if (dictionary::kana_folded_chars(line.text).find(pattern) != std::u32string::npos) {
                EXPECT_TRUE(std::ranges::binary_search(*candidates, line.key))
                    << line.key.meeting_id << ":" << line.key.position << " " << line.text;
            }
        }
    }
    // The file as the program left it before it had an index, opened again.
    void drop_index() {
        {
            PlainConnection other(db_path());
            other.sql(
                "DROP TRIGGER line_text_pending_insert; DROP TRIGGER line_text_pending_delete;"
                "DROP TRIGGER line_text_pending_update; DROP TABLE line_text_pending;"
                "DROP TABLE line_text_build;");
        }
        sql("DROP TABLE line_text_index");
        store_ = open();
    }
    void wait_for_pending(std::int64_t keys) {
        const auto until = std::chrono::steady_clock::now() + sorvenda::testing::limits::wait();
        while (count("line_text_pending") != keys && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        ASSERT_EQ(count("line_text_pending"), keys);
    }
    void wait_until_ready() {
        const auto until = std::chrono::steady_clock::now() + sorvenda::testing::limits::wait();
        while (!text_index_progress(store_).ready && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        ASSERT_TRUE(text_index_progress(store_).ready);
    }
    ChangeMarker marker() {
        auto r = change_marker(store_, kEveryTable);
        EXPECT_TRUE(r) << r.error().message();
        return r ? *r : ChangeMarker{};
    }
    static constexpr Tables kEveryTable = {Table::meetings,       Table::transcript_lines,
                                           Table::stage_segments, Table::stage_voice_spans,
                                           Table::speaker_names,  Table::settings,
                                           Table::minutes,        Table::custom_formats,
                                           Table::exported_files, Table::auto_save_failures,
                                           Table::speaker_merges, Table::dictionary_entries,
                                           Table::bookmarks,      Table::done};

    void write_lines(const std::string& batch) {
        auto r = store_.transaction(
            [&](Transaction& tx) { return from_db(tx.conn().execute_batch(batch)); });
        ASSERT_TRUE(r) << r.error().message();
    }
};

const std::vector<std::string> kTexts = {
    "予算の会議です",    "よさんの件", "ヨサン", "ｶﾞｲﾄﾞを読む", "ガイド",
    "Ｂｕｄｇｅｔ 2026", "budget",     "ｱｲｳ",    "x",           "",
    "行\"引用\"",        "ﾊﾟﾊﾞ"};

TEST_F(TextIndexTest, AnswersEveryLineThatHoldsATextAndFewOthers) {
    std::string batch;
    for (std::size_t k = 0; k < kTexts.size(); ++k)
        batch += insert_line(1 + static_cast<std::int64_t>(k % 3), static_cast<std::int64_t>(k),
                             kTexts[k]);
    write_lines(batch);
    EXPECT_EQ(count("line_text_pending"), 0);
    for (const std::string_view query :
         {"予", "予算", "予算の", "よさん", "ヨサン", "ｻﾝ", "ガイド", "ｶﾞｲﾄﾞ", "ｶ", "BUDGET",
          "ｂｕｄ", "t 2", "x", "\"引用\"", "パ", "ﾊﾟﾊﾞ", "ない"})
        expect_answers_search(query);
    for (const std::string_view variant : {"よさん", "ｶﾞｲ", "ｲﾄﾞ", "ﾞｲﾄﾞ", "ﾊﾟﾊ", "Budget"})
        expect_answers_variant(variant);
    // A text no line holds has no candidate; a two-letter one only the lines with its pair.
    EXPECT_EQ(may_hold_query("会社"), std::vector<LineKey>{});
    EXPECT_EQ(may_hold_query("予算"), (std::vector<LineKey>{{1, 0}}));
    // Several texts answer the lines of any.
    EXPECT_EQ(may_hold({U"ガイ", U"BUDG"}), (std::vector<LineKey>{{1, 3}, {1, 6}, {2, 4}, {3, 5}}));
    // A text too short to look up answers nothing: every line is read. A half-width letter at
    // a variant's end may stand voiced in a line, a mark at its start with the letter before.
    for (const std::u32string text : {U"ﾞ", U"ｶ", U"ﾞｲ"})
        EXPECT_EQ(may_hold({text}), std::nullopt);
}

TEST_F(TextIndexTest, OwnWritesChangeTheirOwnEntries) {
    // A line after a meeting's first 4,096 is named apart from them, and answered in its place.
    write_lines(insert_line(1, 0, "予算") + insert_line(1, 1, "会議") + insert_line(2, 0, "予算") +
                insert_line(1, 5'000, "予算") + insert_line(2, 4'095, "予算"));
    EXPECT_EQ(may_hold_query("予算"),
              (std::vector<LineKey>{{1, 0}, {1, 5'000}, {2, 0}, {2, 4'095}}));
    write_lines(
        "UPDATE transcript_lines SET text = '会議' WHERE meeting_id = 1 AND position = 0;"
        "DELETE FROM transcript_lines WHERE position >= 4095;");
    EXPECT_EQ(may_hold_query("予算"), (std::vector<LineKey>{{2, 0}}));
    EXPECT_EQ(may_hold_query("会議"), (std::vector<LineKey>{{1, 0}, {1, 1}}));
    write_lines("DELETE FROM transcript_lines WHERE meeting_id = 1;");
    EXPECT_EQ(may_hold_query("会議"), std::vector<LineKey>{});
    // A write outside a transaction is pending until the next: its key is a candidate meanwhile.
    sql(insert_line(3, 5, "会議"));
    EXPECT_EQ(may_hold_query("予算"), (std::vector<LineKey>{{2, 0}, {3, 5}}));
    write_lines(insert_line(4, 0, "x"));
    EXPECT_EQ(count("line_text_pending"), 0);
    EXPECT_EQ(may_hold_query("会議"), (std::vector<LineKey>{{3, 5}}));
}

TEST_F(TextIndexTest, AnotherProgramsWritesAreSeenAndKeptThroughAVacuum) {
    write_lines(insert_line(1, 0, "予算") + insert_line(1, 1, "会議"));
    {
        PlainConnection other(db_path());
        other.sql(
            insert_line(2, 0, "予算案") +
            "UPDATE transcript_lines SET text = '休憩' WHERE meeting_id = 1 AND "
            "position = 1;" +
            "UPDATE transcript_lines SET position = 7 WHERE meeting_id = 1 AND position = 0;" +
            insert_line(-4, 3, "予算") + insert_line(5, 2'000'000, "予算"));
        other.sql("VACUUM;");
    }
    expect_answers_search("予算");
    expect_answers_search("休憩");
    EXPECT_EQ(may_hold_query("会議"),
              (std::vector<LineKey>{{-4, 3}, {1, 0}, {1, 1}, {1, 7}, {2, 0}, {5, 2'000'000}}));
    // The program's next write indexes its own line only: the other program's keys are taken up
    // in the background, all but those that do not fit, which stay pending, always candidates,
    // also across a new start of the store.
    write_lines(insert_line(9, 0, "x"));
    EXPECT_EQ(count("line_text_pending"), 6);
    start_text_index_build(store_);
    wait_for_pending(2);
    store_ = open();
    EXPECT_EQ(count("line_text_pending"), 2);
    EXPECT_EQ(may_hold_query("会議"), (std::vector<LineKey>{{-4, 3}, {5, 2'000'000}}));
    EXPECT_EQ(may_hold_query("予算"),
              (std::vector<LineKey>{{-4, 3}, {1, 7}, {2, 0}, {5, 2'000'000}}));
}

TEST_F(TextIndexTest, AStoreMadeBeforeTheIndexIsBuiltInBatches) {
    std::string batch;
    for (std::int64_t m = 1; m <= 5; ++m)
        for (std::int64_t p = 0; p < 3; ++p)
            batch += insert_line(m, p, m == 3 ? "予算" : "会議");
    write_lines(batch);
    // The file as the program left it before it had an index.
    {
        PlainConnection other(db_path());
        other.sql(
            "DROP TRIGGER line_text_pending_insert; DROP TRIGGER line_text_pending_delete;"
            "DROP TRIGGER line_text_pending_update; DROP TABLE line_text_pending;");
    }
    store_.locked(
        [](Connection& c) { return from_db(c.execute_batch("DROP TABLE line_text_index")); });
    store_ = open();
    EXPECT_EQ(may_hold_query("予算"), std::nullopt);
    std::size_t indexed = 0;
    const auto step = [&] {
        auto r = store_.locked(
            [&](Connection& c) { return from_db(build_text_index_step(c, 4, &indexed)); });
        EXPECT_TRUE(r) << r.error().message();
        return r && *r;
    };
    EXPECT_FALSE(step());
    // Writes while it is built, of meetings before and after the batch's, are in the answers.
    write_lines(insert_line(1, 3, "予算") + insert_line(5, 3, "予算"));
    EXPECT_EQ(may_hold_query("予算"), std::nullopt);
    while (!step()) {
    }
    // The line written to a meeting already indexed was indexed by its own write.
    EXPECT_EQ(indexed, 16u);
    EXPECT_EQ(may_hold_query("予算"),
              (std::vector<LineKey>{{1, 3}, {3, 0}, {3, 1}, {3, 2}, {5, 3}}));
    EXPECT_EQ(count("line_text_pending"), 0);
}

// Another program may have stored meeting ids that are no integers: a fraction first, one between
// two batches, a text after every number. The build ends, and their keys stay pending.
TEST_F(TextIndexTest, TheBuildKeepsTheKeysOfMeetingIdsThatAreNoIntegers) {
    write_lines(insert_line(1, 0, "予算") + insert_line(1, 1, "予算") + insert_line(1, 2, "予算") +
                insert_line(2, 0, "予算") + insert_line(2, 1, "予算") + insert_line(2, 2, "予算"));
    sql("INSERT INTO transcript_lines (meeting_id, position, start_ms, end_ms, speaker, text) "
        "VALUES (-0.5, 0, 0, 1, 'own', '予算'), (1.5, 0, 0, 1, 'own', '予算'), "
        "('x', 0, 0, 1, 'own', '予算')");
    drop_index();
    bool ready = false;
    for (int step = 0; step < 20 && !ready; ++step) {
        auto r = store_.locked([&](Connection& c) { return from_db(build_text_index_step(c, 4)); });
        ASSERT_TRUE(r) << r.error().message();
        ready = *r;
    }
    ASSERT_TRUE(ready);
    // The three, and none of the lines whose keys fit.
    EXPECT_EQ(count("line_text_pending"), 3);
    // A key that cannot be named has every line read.
    EXPECT_EQ(may_hold_query("予算"), std::nullopt);
}

TEST_F(TextIndexTest, AnotherProgramsLinesAreIndexedInTheBackgroundNotInTheStoresWrites) {
    write_lines(insert_line(1, 0, "会議") + insert_line(1, 1, "予算"));
    {
        PlainConnection other(db_path());
        std::string batch = "BEGIN;";
        for (std::int64_t m = 10; m < 20; ++m)
            for (std::int64_t p = 0; p < 20; ++p)
                batch += insert_line(m, p, p % 4 == 0 ? "予算の件" : "会議です");
        other.sql(batch + "COMMIT;");
    }
    // The program's own edit indexes its own line, and leaves the 200 others to the background.
    write_lines(
        "UPDATE transcript_lines SET text = '予算案' WHERE meeting_id = 1 AND position = 0");
    EXPECT_EQ(count("line_text_pending"), 200);
    expect_answers_search("予算");
    const ChangeMarker before = marker();
    start_text_index_build(store_);
    wait_for_pending(0);
    expect_answers_search("予算");
    EXPECT_EQ(may_hold_query("予算")->size(), 2u + 10 * 5);
    // The background's writes are the store's own: nothing kept is read again for them.
    EXPECT_EQ(marker(), before);
    // Nor is anything for a build.
    drop_index();
    const ChangeMarker unbuilt = marker();
    start_text_index_build(store_);
    wait_until_ready();
    EXPECT_EQ(marker(), unbuilt);
    EXPECT_EQ(may_hold_query("予算")->size(), 2u + 10 * 5);
}

TEST_F(TextIndexTest, TheBackgroundBuildGoesOnBesideTheStoresWrites) {
    std::string batch;
    for (std::int64_t m = 1; m <= 100; ++m)
        for (std::int64_t p = 0; p < 60; ++p)
            batch += insert_line(m, p, p % 7 == 0 ? "予算の件" : "会議です");
    write_lines(batch);
    drop_index();
    start_text_index_build(store_);
    for (std::int64_t m = 1; m <= 100; m += 9)
        write_lines(insert_line(m, 60, "予算") +
                    "DELETE FROM transcript_lines WHERE meeting_id = " + std::to_string(m + 1) +
                    " AND position = 0;");
    const auto until = std::chrono::steady_clock::now() + sorvenda::testing::limits::wait();
    while (!text_index_progress(store_).ready && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    const TextIndexProgress progress = text_index_progress(store_);
    ASSERT_TRUE(progress.ready);
    // Counted as the build began, which may be after a write or two.
    EXPECT_GE(progress.lines_total, 6'000u);
    EXPECT_LE(progress.lines_total, 6'012u);
    expect_answers_search("予算");
    EXPECT_EQ(may_hold_query("予算")->size(), 100u * 9 + 12 - 11);
}

}  // namespace
}  // namespace sorvenda::store
