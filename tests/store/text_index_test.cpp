#include "store/text_index.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "base/unicode.h"
#include "meeting_core/dictionary/matcher.h"
#include "meeting_core/search/search.h"
#include "plain_connection.h"
#include "store/complete_meeting.h"
#include "store/kept.h"
#include "store/text_index_repair.h"
#include "store/transcript_lines.h"
#include "store_fixture.h"
#include "testing/limits.h"
#include "testing/other_sqlite.h"
#include "testing/wait.h"

namespace sorvenda::store {
namespace {

using testing::insert_line;
using testing::PlainConnection;

// The stock sqlite3 shell, another program with none of ours, run on `db` with `script` as its
// input: what it printed, errors too; none when there is no shell to run.
std::optional<std::string> shell(const std::filesystem::path& db, const std::string& script,
                                 const std::filesystem::path& dir) {
    const auto input = dir / "shell-input.sql";
    std::ofstream(input, std::ios::binary) << script;
    const std::string command = sorvenda::testing::sqlite3_shell_command(db) + " < '" +
                                input.string() + "' 2>&1; echo \"exit $?\"";
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr)
        return std::nullopt;
    std::string out;
    char buffer[4096];
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;)
        out.append(buffer, n);
    pclose(pipe);
    if (out.find("exit 127") != std::string::npos)
        return std::nullopt;
    return out;
}

class TextIndexTest : public testing::StoreTest {
  protected:
    std::optional<LineCandidates> may_hold_in_part(const std::vector<std::u32string>& texts) {
        std::vector<std::u32string_view> views(texts.begin(), texts.end());
        auto r =
            store_.locked([&](Connection& c) { return from_db(lines_that_may_hold(c, views)); });
        EXPECT_TRUE(r) << r.error().message();
        return r ? *r : std::nullopt;
    }
    // The candidates when the index names them in every meeting; none when some are read whole.
    std::optional<std::vector<LineKey>> may_hold(const std::vector<std::u32string>& texts) {
        auto found = may_hold_in_part(texts);
        if (!found || found->whole_from)
            return std::nullopt;
        return std::move(found->keys);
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

    // The keys left pending taken up, as the background work takes them up.
    void take_up_pending() {
        auto r = store_.locked([](Connection& c) -> std::expected<void, StoreError> {
            if (auto begun = c.execute_batch("BEGIN IMMEDIATE"); !begun)
                return std::unexpected(StoreError::sqlite(begun.error()));
            auto taken = take_pending_lines(c, std::size_t{1} << 30);
            auto indexed = taken ? index_pending_lines(c) : std::unexpected(taken.error());
            if (indexed)
                indexed = c.execute_batch("COMMIT");
            if (!c.autocommit())
                (void)c.execute_batch("ROLLBACK");
            return from_db(indexed);
        });
        ASSERT_TRUE(r) << r.error().message();
    }
    // A meeting completed with `texts` as its lines, as processing completes it; its lines then
    // taken up unless told otherwise.
    void complete_meeting(std::int64_t id, const std::vector<std::string>& texts,
                          bool take_up = true) {
        sql("INSERT INTO meetings (id, title, started_at, duration_seconds, status) VALUES (" +
            std::to_string(id) + ", 'm', 0, 60, 'processing')");
        std::vector<transcript::TranscriptLine> lines;
        for (const auto& text : texts)
            lines.push_back({.start_ms = lines.size() * 1'000,
                             .end_ms = lines.size() * 1'000 + 500,
                             .speaker = transcript::Speaker::own(),
                             .text = text,
                             .original_text = std::nullopt});
        auto r = complete_processing(store_, id, lines, std::nullopt, 1'700'000'000);
        ASSERT_TRUE(r) << r.error().message();
        EXPECT_TRUE(*r);
        if (take_up)
            take_up_pending();
    }
    void build_index() {
        bool ready = false;
        for (int step = 0; step < 1'000 && !ready; ++step) {
            auto r =
                store_.locked([&](Connection& c) { return from_db(build_text_index_step(c, 7)); });
            ASSERT_TRUE(r) << r.error().message();
            ready = *r;
        }
        ASSERT_TRUE(ready);
    }
    // What the stock sqlite3 shell says of the file's checks: "ok" twice when sound.
    void expect_checked_elsewhere(const std::filesystem::path& db) {
        const auto said = shell(db,
                                "PRAGMA integrity_check; PRAGMA quick_check;\n"
                                "INSERT INTO line_text_index (line_text_index) "
                                "VALUES ('integrity-check');\n",
                                dir_.path());
        if (!said)
            GTEST_SKIP() << "no sqlite3 shell to run";
        EXPECT_EQ(*said, "ok\nok\nexit 0\n") << db;
    }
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

// Keys another program left pending beyond a share of the lines are not read one by one: the
// meetings from the first key past the share on are read whole instead, until they are taken up.
TEST_F(TextIndexTest, ManyPendingKeysHaveTheirMeetingsReadWhole) {
    write_lines(insert_line(1, 0, "予算") + insert_line(1, 1, "会議"));
    {
        PlainConnection other(db_path());
        other.sql("BEGIN");
        other.insert_texts(2, std::vector<std::string>(100, "別件"));
        other.sql("COMMIT");
    }
    // A few pending keys are candidates each.
    const auto few = may_hold_query("予算");
    ASSERT_TRUE(few);
    EXPECT_EQ(few->size(), 101u);
    {
        PlainConnection other(db_path());
        other.sql("BEGIN");
        other.insert_texts(3, std::vector<std::string>(2'500, "別件"));
        other.sql("COMMIT");
    }
    const auto many = may_hold_in_part({search::normalise_for_search("予算").points});
    ASSERT_TRUE(many);
    EXPECT_EQ(many->whole_from, 3);
    EXPECT_EQ(many->keys, *few);
    take_up_pending();
    EXPECT_EQ(may_hold_query("予算"), (std::vector<LineKey>{{1, 0}}));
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

// Another program holding the file's write lock fails every retry of the background work the
// same way: one line while it lasts, not one a retry.
TEST_F(TextIndexTest, AFailureThatStaysIsLoggedOnce) {
    write_lines(insert_line(1, 0, "予算"));
    PlainConnection other(db_path());
    other.sql("BEGIN IMMEDIATE");
    ::testing::internal::CaptureStderr();
    start_text_index_build(store_);
    // Two retries at least: each waits out a statement's lock wait, then the pause after it.
    std::this_thread::sleep_for(2 * (kStatementLockWait + std::chrono::seconds(1)) +
                                std::chrono::milliseconds(500));
    const std::string said = ::testing::internal::GetCapturedStderr();
    other.sql("COMMIT");
    const std::string line = "文字の索引を整理できません（あとで続けます）: database is locked";
    std::size_t lines = 0;
    for (auto at = said.find(line); at != std::string::npos; at = said.find(line, at + 1))
        ++lines;
    EXPECT_EQ(lines, 1u) << said;
}

// Another program's conflict clauses: a REPLACE takes rows out without their delete trigger, and a
// statement's clause overrides those of the triggers it fires.
TEST_F(TextIndexTest, AnotherProgramsConflictClausesKeepTheIndexSound) {
    write_lines(insert_line(1, 0, "予算") + insert_line(1, 1, "会議") + insert_line(1, 2, "休憩") +
                insert_line(1, 3, "雑談"));
    const auto line = [](const char* verb, int position, const char* text) {
        return std::string(verb) +
               " INTO transcript_lines (meeting_id, position, start_ms, end_ms, speaker, text) "
               "VALUES (1, " +
               std::to_string(position) + ", 0, 1, 'own', '" + text + "');";
    };
    {
        PlainConnection other(db_path());
        other.sql(line("INSERT OR REPLACE", 0, "会議"));
        other.sql(
            "UPDATE OR REPLACE transcript_lines SET position = 2 WHERE meeting_id = 1 AND "
            "position = 1;");
        other.sql("BEGIN; DELETE FROM transcript_lines WHERE meeting_id = 1 AND position = 3;" +
                  line("INSERT OR ROLLBACK", 3, "予算案") + "COMMIT;");
        other.sql("BEGIN;" + line("INSERT OR FAIL", 4, "予算") +
                  "DELETE FROM transcript_lines WHERE meeting_id = 1 AND position = 4;" +
                  line("INSERT OR ABORT", 4, "休憩") + "COMMIT;");
    }
    write_lines(insert_line(2, 0, "x"));
    start_text_index_build(store_);
    wait_for_pending(0);
    // The line an INSERT OR REPLACE took out leaves none of its words behind.
    EXPECT_EQ(may_hold_query("予算"), (std::vector<LineKey>{{1, 3}}));
    EXPECT_EQ(may_hold_query("会議"), (std::vector<LineKey>{{1, 0}, {1, 2}}));
    EXPECT_EQ(may_hold_query("休憩"), (std::vector<LineKey>{{1, 4}}));
    write_lines("DELETE FROM transcript_lines WHERE meeting_id = 1;");
    for (const char* query : {"会議", "休憩"})
        EXPECT_EQ(may_hold_query(query), std::vector<LineKey>{}) << query;
    expect_answers_search("予算");
    expect_checked_elsewhere(db_path());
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
    // Writes while it is built, of meetings before and after the batch's, are in the answers:
    // the meetings it has put in by the index, the others read whole.
    write_lines(insert_line(1, 3, "予算") + insert_line(5, 3, "予算"));
    const std::u32string budget = search::normalise_for_search("予算").points;
    EXPECT_EQ(may_hold_in_part({budget}), (LineCandidates{{{1, 3}}, 2}));
    EXPECT_FALSE(step());
    EXPECT_EQ(may_hold_in_part({budget}), (LineCandidates{{{1, 3}}, 3}));
    EXPECT_FALSE(step());
    EXPECT_EQ(may_hold_in_part({budget}), (LineCandidates{{{1, 3}, {3, 0}, {3, 1}, {3, 2}}, 4}));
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
// A meeting longer than a batch takes several, each of a batch's lines, and the store's writes
// to its lines before and after where the build goes on are in the answers.
TEST_F(TextIndexTest, ALongMeetingIsBuiltABatchOfItsLinesAtATime) {
    std::string batch;
    for (std::int64_t p = 0; p < 20; ++p)
        batch += insert_line(1, p, p == 5 ? "予算" : "会議");
    for (std::int64_t p = 0; p < 3; ++p)
        batch += insert_line(2, p, "予算");
    write_lines(batch);
    drop_index();
    std::size_t steps = 0;
    const auto step = [&] {
        std::size_t indexed = 0;
        auto r = store_.locked(
            [&](Connection& c) { return from_db(build_text_index_step(c, 4, &indexed)); });
        EXPECT_TRUE(r) << r.error().message();
        EXPECT_LE(indexed, 4u);
        ++steps;
        return r && *r;
    };
    EXPECT_FALSE(step());
    write_lines(
        "UPDATE transcript_lines SET text = '予算案' WHERE meeting_id = 1 AND position = 1;"
        "UPDATE transcript_lines SET text = '予算も' WHERE meeting_id = 1 AND position = 12;");
    EXPECT_EQ(count("line_text_pending"), 1) << "the line the build has not reached";
    while (!step()) {
    }
    EXPECT_GE(steps, 6u);
    EXPECT_EQ(may_hold_query("予算"),
              (std::vector<LineKey>{{1, 1}, {1, 5}, {1, 12}, {2, 0}, {2, 1}, {2, 2}}));
    EXPECT_EQ(count("line_text_pending"), 0);
}

// A build an earlier version left at the start of a meeting goes on from there.
TEST_F(TextIndexTest, AnEarlierVersionsBuildGoesOnWhereItWas) {
    write_lines(insert_line(1, 0, "予算") + insert_line(1, 1, "会議") + insert_line(2, 0, "予算") +
                insert_line(3, 0, "予算"));
    drop_index();
    auto r = store_.locked([&](Connection& c) { return from_db(build_text_index_step(c, 2)); });
    ASSERT_TRUE(r) << r.error().message();
    {
        PlainConnection other(db_path());
        other.sql(
            "DROP TABLE line_text_build;"
            "CREATE TABLE line_text_build (next_meeting INTEGER NOT NULL);"
            "INSERT INTO line_text_build VALUES (2);");
    }
    store_ = open();
    EXPECT_EQ(may_hold_query("予算"), std::nullopt);
    build_index();
    EXPECT_EQ(may_hold_query("予算"), (std::vector<LineKey>{{1, 0}, {2, 0}, {3, 0}}));
}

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
    // The keys it took up are off the count of keys too: its own check finds nothing to repair.
    auto sound = store_.read_transaction(
        [](Transaction& tx) { return from_db(text_index_sound(tx.conn())); });
    ASSERT_TRUE(sound) << sound.error().message();
    EXPECT_TRUE(*sound);
    EXPECT_EQ(text_index_progress(store_).resets, 0u);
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

// More keys than one batch takes, whatever size the batches grow or shrink to: taken up to the
// last without another commit to wake the background.
TEST_F(TextIndexTest, AnotherProgramsLinesOfManyBatchesAreAllTakenUp) {
    {
        PlainConnection other(db_path());
        std::string batch = "BEGIN;";
        for (std::int64_t m = 1; m <= 40; ++m)
            for (std::int64_t p = 0; p < 100; ++p)
                batch += insert_line(m, p, p % 10 == 0 ? "予算の件" : "会議です");
        other.sql(batch + "COMMIT;");
    }
    start_text_index_build(store_);
    wait_for_pending(0);
    const auto found = may_hold_query("予算");
    ASSERT_TRUE(found);
    EXPECT_EQ(found->size(), 40u * 10);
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

// The threads of this process named `name`.
int threads_named(std::string_view name) {
    int found = 0;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
        std::string comm;
        std::getline(std::ifstream(task.path() / "comm"), comm);
        found += comm == name ? 1 : 0;
    }
    return found;
}

// The descriptors of this process open on `path`.
int descriptors_on(const std::filesystem::path& path) {
    const auto file = std::filesystem::canonical(path);
    int found = 0;
    std::error_code ec;
    for (const auto& fd : std::filesystem::directory_iterator("/proc/self/fd", ec))
        found += std::filesystem::read_symlink(fd.path(), ec) == file ? 1 : 0;
    return found;
}

// The program's endings stop the background work while copies of the store live on, before the
// data folder its connections reach is let go: the thread is joined and its connection closed
// when the stop returns, nothing starts it again, and the store's own writes go on.
TEST_F(TextIndexTest, AStopEndsTheBackgroundWorkWhileTheStoreLivesOn) {
    std::string batch;
    for (std::int64_t m = 1; m <= 100; ++m)
        for (std::int64_t p = 0; p < 30; ++p)
            batch += insert_line(m, p, p % 9 == 0 ? "予算の件" : "会議です");
    write_lines(batch);
    drop_index();
    ASSERT_EQ(descriptors_on(db_path()), 1);
    start_text_index_build(store_);
    EXPECT_TRUE(store_.text_index().running());
    // Named by the thread itself once it runs.
    EXPECT_TRUE(sorvenda::testing::wait_until([] { return threads_named("text-index") == 1; }));
    EXPECT_EQ(descriptors_on(db_path()), 2);

    const MeetingStore copy = store_;
    stop_text_index(copy);
    EXPECT_FALSE(store_.text_index().running());
    EXPECT_EQ(threads_named("text-index"), 0);
    EXPECT_EQ(descriptors_on(db_path()), 1);
    stop_text_index(store_);
    start_text_index_build(store_);
    EXPECT_FALSE(store_.text_index().running());
    EXPECT_EQ(threads_named("text-index"), 0);
    write_lines(insert_line(101, 0, "予算"));
    EXPECT_EQ(count("transcript_lines"), 100 * 30 + 1);
}

// A completion's many lines are left to the background work, which takes them up at once, with
// no other program's commit to wake it; pending meanwhile, they are candidates of every search.
TEST_F(TextIndexTest, ACompletionsLinesAreFoundPendingAndAfterTheBackgroundTookThemUp) {
    std::vector<std::string> texts;
    for (int line = 0; line < 300; ++line)
        texts.push_back(line % 7 == 0 ? "予算の会議です" : "休憩のあと " + std::to_string(line));
    std::vector<LineKey> budget;
    for (std::int64_t line = 0; line < 300; line += 7)
        budget.push_back({1, line});
    complete_meeting(1, texts, false);
    EXPECT_EQ(count("line_text_pending"), 300);
    EXPECT_EQ(may_hold_query("予算")->size(), 300u);
    expect_answers_search("予算");
    expect_answers_search("休憩");

    start_text_index_build(store_);
    wait_for_pending(0);
    EXPECT_EQ(may_hold_query("予算"), budget);
    expect_answers_search("休憩");

    // With the background idle: the completion itself wakes it.
    complete_meeting(2, texts, false);
    expect_answers_search("予算");
    wait_for_pending(0);
    for (std::int64_t line = 0; line < 300; line += 7)
        budget.push_back({2, line});
    EXPECT_EQ(may_hold_query("予算"), budget);
    expect_answers_search("休憩");
}

// The index's writers leave merging to the background work's bounded steps, in an index made
// now and in one an earlier build made with FTS5's own merging; the answers stay right.
TEST_F(TextIndexTest, SegmentsAreMergedInBoundedStepsNotByTheWriters) {
    for (const bool earlier : {false, true}) {
        SCOPED_TRACE(earlier ? "an earlier build's index" : "an index made now");
        if (earlier) {
            sql("DELETE FROM line_text_index_config WHERE k IN ('automerge', 'crisismerge')");
            store_ = open();
        }
        EXPECT_EQ(count("line_text_index_config WHERE k = 'automerge' AND v = 0"), 1);
        const std::int64_t meeting = earlier ? 2 : 1;
        for (std::int64_t position = 0; position < 40; ++position)
            write_lines(insert_line(meeting, position, "予算の会議 " + std::to_string(position)));
        int steps = 0;
        for (bool more = true; more && steps < 10'000; ++steps) {
            auto merged =
                store_.locked([](Connection& c) { return from_db(merge_text_index_step(c, 16)); });
            ASSERT_TRUE(merged) << merged.error().message();
            more = *merged;
        }
        EXPECT_GT(steps, 1);
        EXPECT_LT(steps, 10'000);
        expect_answers_search("予算");
        expect_answers_search("会議 3");
        EXPECT_EQ(may_hold_query("予算")->size(), static_cast<std::size_t>(40 * meeting));
    }
}

// Texts another program or a recogniser may store: a NUL between a letter and the same letter
// ending the line, and bytes that are no UTF-8.
const std::vector<std::string> kOddTexts = {std::string("はい。\0はい。", 19),
                                            std::string("あ\0aあ", 8),
                                            std::string("の\0の", 7),
                                            std::string("a\0a", 3),
                                            std::string("\0", 1),
                                            "\xff\xfe\x80"
                                            "a",
                                            "\xe3\x81",
                                            std::string("x\0\xc3", 3)};

// The checks another program runs wait for the store's writes, as the index's thread makes them
// at any moment: here a write held while the shell's check begins.
TEST_F(TextIndexTest, AnotherProgramsCheckWaitsForTheStoresWrite) {
    write_lines(insert_line(1, 0, "予算"));
    std::atomic<bool> held = false;
    std::thread writer([&] {
        auto r = store_.transaction([&](Transaction& tx) {
            auto wrote = from_db(tx.conn().execute_batch(insert_line(1, 1, "会議")));
            held = true;
            std::this_thread::sleep_for(std::chrono::milliseconds(500));
            return wrote;
        });
        EXPECT_TRUE(r) << r.error().message();
    });
    while (!held)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    expect_checked_elsewhere(db_path());
    writer.join();
}

TEST_F(TextIndexTest, OddBytesInLinesLeaveEveryLaterWriteAnswered) {
    struct Case {
        const char* name;
        std::function<void(std::int64_t meeting)> store;
    };
    const std::vector<Case> cases = {
        {"completed", [this](std::int64_t m) { complete_meeting(m, kOddTexts); }},
        {"by another program, then taken up in the background",
         [this](std::int64_t m) {
             PlainConnection(db_path()).insert_texts(m, kOddTexts);
             write_lines(insert_line(m, 100, "x"));
             start_text_index_build(store_);
             wait_for_pending(0);
         }},
        {"in a store made before the index",
         [this](std::int64_t m) {
             PlainConnection(db_path()).insert_texts(m, kOddTexts);
             drop_index();
             build_index();
         }},
    };
    std::int64_t meeting = 1;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.store(meeting);
        // Line edits of the odd lines and completions of more of them, each answered.
        for (int write = 0; write < 20; ++write) {
            SCOPED_TRACE(write);
            if (write % 2 == 0) {
                const auto position = static_cast<std::uint64_t>(write / 2) % kOddTexts.size();
                auto r = write_line_edit(store_, meeting, position,
                                         kOddTexts[(position + 1) % kOddTexts.size()] + "の");
                ASSERT_TRUE(r) << r.error().message();
            } else {
                complete_meeting(1'000 * meeting + write, kOddTexts);
            }
        }
        EXPECT_EQ(count("line_text_pending"), 0);
        for (const std::string_view query : {"はい", "い。", "あ", "a", "の", "のの", "x"})
            expect_answers_search(query);
        // A query with a NUL reads every line.
        EXPECT_EQ(may_hold({std::u32string(U"a\0a", 3)}), std::nullopt);
        sql("PRAGMA quick_check");
        expect_checked_elsewhere(db_path());
        ++meeting;
    }
}

TEST_F(TextIndexTest, AnySqliteChecksCopiesAndRestoresTheFileThatIsSearchedThen) {
    complete_meeting(1, {"予算の会議です", "よさんの件", "ヨサン", "ｶﾞｲﾄﾞを読む"});
    complete_meeting(2, kOddTexts);
    ASSERT_TRUE(write_line_edit(store_, 1, 1, "予算の話"));
    // Pending keys of another program's writes, with the texts the index holds for them.
    {
        PlainConnection other(db_path());
        other.sql(insert_line(3, 0, "予算案") +
                  "UPDATE transcript_lines SET text = '休憩' WHERE meeting_id = 1 AND "
                  "position = 0;");
    }
    ASSERT_GT(count("line_text_pending"), 0);
    expect_checked_elsewhere(db_path());
    if (HasFatalFailure() || IsSkipped())
        return;
    // Every table read (the index, which keeps no text to scan, by a query of its words), the
    // file copied three ways.
    auto tables = store_.locked([](Connection& c) {
        return from_db(c.query<std::string>(
            "SELECT name FROM sqlite_schema WHERE type = 'table' ORDER BY name",
            [](Row& row) { return row.text(0); }));
    });
    ASSERT_TRUE(tables);
    std::string reads;
    for (const auto& table : *tables)
        reads += table == "line_text_index"
                     ? "SELECT count(*) > 0 FROM line_text_index WHERE line_text_index MATCH "
                       "'0000*';\n"
                     : "SELECT count(*) >= 0 FROM \"" + table + "\";\n";
    const auto copied = dir_.path() / "copied.sqlite3";
    const auto backup = dir_.path() / "backup.sqlite3";
    const auto restored = dir_.path() / "restored.sqlite3";
    std::string expected;
    for (std::size_t k = 0; k < tables->size(); ++k)
        expected += "1\n";
    EXPECT_EQ(
        shell(db_path(),
              reads + "VACUUM INTO '" + copied.string() + "';\n.backup '" + backup.string() + "'\n",
              dir_.path()),
        expected + "exit 0\n");
    const auto dump = shell(
        db_path(), ".output '" + (dir_.path() / "dump.sql").string() + "'\n.dump\n", dir_.path());
    EXPECT_EQ(dump, "exit 0\n");
    std::ifstream dumped(dir_.path() / "dump.sql", std::ios::binary);
    const std::string script((std::istreambuf_iterator<char>(dumped)),
                             std::istreambuf_iterator<char>());
    EXPECT_EQ(shell(restored, script, dir_.path()), "exit 0\n");
    const auto before = every_line();
    for (const auto& copy : {copied, backup, restored}) {
        SCOPED_TRACE(copy.filename().string());
        expect_checked_elsewhere(copy);
        auto conn = open_store(copy);
        ASSERT_TRUE(conn) << conn.error().message();
        store_ = MeetingStore(std::move(*conn));
        EXPECT_TRUE(*store_.locked([](Connection& c) { return from_db(text_index_ready(c)); }));
        const auto lines = every_line();
        ASSERT_EQ(lines.size(), before.size());
        for (const std::string_view query : {"予算", "休憩", "ガイド", "はい", "a", "の"})
            expect_answers_search(query);
        // The pending keys are candidates still.
        EXPECT_EQ(may_hold_query("予算"), (std::vector<LineKey>{{1, 0}, {1, 1}, {3, 0}}));
    }
}

TEST_F(TextIndexTest, TheIndexKeepsNoCopyOfTheText) {
    std::mt19937 random(7);
    const std::u32string pool =
        U"あいうえおかきくけこさしすせそたちつてとなにぬねのはひふへほまみ"
        U"むめもやゆよらりるれろわをん会予定資料確今日明来週";
    std::vector<std::string> texts;
    for (int line = 0; line < 900; ++line) {
        std::u32string text;
        for (std::size_t n = 20 + random() % 31; n > 0; --n)
            text.push_back(pool[random() % pool.size()]);
        texts.push_back(dictionary::encode_code_points(text));
    }
    complete_meeting(1, texts);
    auto shadows = store_.locked([](Connection& c) {
        return from_db(c.query<std::string>(
            "SELECT name FROM sqlite_schema WHERE name LIKE 'line_text_index_%' ORDER BY name",
            [](Row& row) { return row.text(0); }));
    });
    ASSERT_TRUE(shadows);
    EXPECT_EQ(*shadows, (std::vector<std::string>{"line_text_index_config", "line_text_index_data",
                                                  "line_text_index_idx"}));
    const auto bytes = [&](const std::string& of) {
        auto r = store_.locked([&](Connection& c) {
            return from_db(c.query_one<std::int64_t>(
                "SELECT sum(length(CAST(" + of + " AS BLOB))) FROM " +
                    (of == "block" ? "line_text_index_data" : "transcript_lines"),
                [](Row& row) { return row.int64(0); }));
        });
        return r && *r ? **r : -1;
    };
    EXPECT_LT(bytes("block"), bytes("text"));
}

// The index of an earlier version named a tokenizer of the program's own and kept a copy of the
// text; its pending keys kept no text. Opened, it is dropped and built anew.
TEST_F(TextIndexTest, AnEarlierVersionsIndexIsMadeAnew) {
    complete_meeting(1, {"予算の会議です", "会議"});
    PlainConnection(db_path()).insert_texts(2, kOddTexts);
    {
        PlainConnection other(db_path());
        other.sql(
            "DROP TRIGGER line_text_pending_insert; DROP TRIGGER line_text_pending_delete;"
            "DROP TRIGGER line_text_pending_update; DROP TABLE line_text_pending;"
            "CREATE TABLE line_text_pending (meeting_id INTEGER NOT NULL, position INTEGER NOT "
            "NULL, PRIMARY KEY (meeting_id, position)) WITHOUT ROWID;"
            "INSERT INTO line_text_pending VALUES (2, 0);"
            "CREATE TRIGGER line_text_pending_insert AFTER INSERT ON transcript_lines BEGIN "
            "INSERT OR IGNORE INTO line_text_pending (meeting_id, position) VALUES "
            "(new.meeting_id, new.position); END;");
    }
    sql("DROP TABLE line_text_index;"
        "CREATE VIRTUAL TABLE line_text_index USING fts5(text, tokenize = 'sorvenda_line_pairs', "
        "detail = none, columnsize = 0);"
        "INSERT INTO line_text_index (rowid, text) SELECT meeting_id * 4096 + position, text "
        "FROM transcript_lines;");
    store_ = open();
    EXPECT_EQ(may_hold_query("予算"), std::nullopt);
    build_index();
    EXPECT_EQ(may_hold_query("予算"), (std::vector<LineKey>{{1, 0}}));
    for (const std::string_view query : {"会議", "はい", "a"})
        expect_answers_search(query);
    complete_meeting(3, {"予算"});
    EXPECT_EQ(may_hold_query("予算"), (std::vector<LineKey>{{1, 0}, {3, 0}}));
    expect_checked_elsewhere(db_path());
}

// The index holds the words of the search's folding as the lines were indexed: one stamped with
// another folding, as a build that read ゔ as ぶ left it, is made anew and built again.
TEST_F(TextIndexTest, AnIndexOfAnotherFoldingIsMadeAnew) {
    complete_meeting(1, {"ゔぁいおりん", "予算"});
    {
        auto other = open_connection(db_path().string());
        ASSERT_TRUE(other);
        auto stamped = other->execute_batch(
            "INSERT INTO line_text_index (line_text_index, rowid, words) SELECT 'delete', "
            "4096, line_text_words(text) FROM transcript_lines WHERE meeting_id = 1 AND "
            "position = 0;"
            "INSERT INTO line_text_index (rowid, words) VALUES (4096, "
            "line_text_words('ぶぁいおりん'));"
            "PRAGMA writable_schema = ON;"
            "UPDATE sqlite_schema SET sql = replace(sql, 'folding ', 'folding 0') WHERE type = "
            "'view' AND name LIKE 'line\\_text\\_%' ESCAPE '\\';"
            "PRAGMA writable_schema = OFF;");
        ASSERT_TRUE(stamped) << stamped.error().message;
    }
    store_ = open();
    EXPECT_EQ(may_hold_query("ゔぁ"), std::nullopt);
    build_index();
    EXPECT_EQ(may_hold_query("ゔぁ"), (std::vector<LineKey>{{1, 0}}));
    EXPECT_EQ(may_hold_query("ぶぁ"), std::vector<LineKey>{});
    expect_checked_elsewhere(db_path());
}

// However another program damaged the index, it is made anew, inside a transaction of the
// caller's or in one of its own, and built again.
TEST_F(TextIndexTest, ADamagedIndexIsMadeAnew) {
    const std::vector<std::string> damages = {
        "DELETE FROM line_text_index_data;",
        "DROP TABLE line_text_index_data;",
        "DELETE FROM line_text_index_config;",
        "DROP TABLE line_text_index_config;",
        "UPDATE line_text_index_data SET block = x'00ff00ff';",
        "DROP TRIGGER line_text_pending_update; DROP TABLE line_text_pending;",
    };
    std::int64_t meeting = 1;
    for (const auto& damage : damages) {
        for (const bool in_transaction : {false, true}) {
            SCOPED_TRACE(damage + (in_transaction ? " (in a transaction)" : ""));
            complete_meeting(meeting, {"予算の会議です", "会議"});
            PlainConnection(db_path()).sql(damage);
            store_ = open();
            auto reset =
                in_transaction
                    ? store_.transaction(
                          [](Transaction& tx) { return from_db(reset_text_index(tx.conn())); })
                    : store_.locked([](Connection& c) { return from_db(reset_text_index(c)); });
            ASSERT_TRUE(reset) << reset.error().message();
            EXPECT_EQ(may_hold_query("予算"), std::nullopt);
            build_index();
            expect_answers_search("予算");
            expect_answers_search("会議");
            complete_meeting(meeting + 1, {"予算"});
            EXPECT_EQ(may_hold_query("予算")->size(), static_cast<std::size_t>(meeting + 1));
            expect_checked_elsewhere(db_path());
            meeting += 2;
        }
    }
}

}  // namespace
}  // namespace sorvenda::store
