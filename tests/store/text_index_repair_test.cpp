#include "store/text_index_repair.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "meeting_core/dictionary/matcher.h"
#include "meeting_core/search/search.h"
#include "plain_connection.h"
#include "store/line_candidates.h"
#include "store/text_index.h"
#include "store/transcript_lines.h"
#include "store_fixture.h"
#include "testing/limits.h"

namespace sorvenda::store {
namespace {

using testing::insert_line;
using testing::PlainConnection;

// What another program does to the index, and whether it writes lines of its own with it.
struct Damage {
    const char* name;
    std::function<void(const std::filesystem::path&)> apply;
};

void plain(const std::filesystem::path& path, const std::string& batch) {
    PlainConnection other(path);
    other.sql(batch);
}

// Lines holding the searched text, written by the other program without the index knowing.
std::string outside_lines(std::int64_t meeting) {
    std::string batch;
    for (std::int64_t p = 0; p < 6; ++p)
        batch += insert_line(meeting, p, "外の予算");
    return batch;
}

constexpr const char* kDropTriggers =
    "DROP TRIGGER line_text_pending_insert; DROP TRIGGER line_text_pending_delete;"
    "DROP TRIGGER line_text_pending_update;";

// The lines' table made again as a schema tool does: created, copied, dropped and renamed.
constexpr const char* kRebuildLines =
    "CREATE TABLE transcript_lines_new (meeting_id INTEGER NOT NULL, position INTEGER NOT NULL, "
    "start_ms INTEGER NOT NULL, end_ms INTEGER NOT NULL, speaker TEXT NOT NULL, text TEXT NOT "
    "NULL, original_text TEXT, minutes_basis TEXT, minutes_ack TEXT, minutes_tidied TEXT, "
    "PRIMARY KEY (meeting_id, position));"
    "INSERT INTO transcript_lines_new SELECT * FROM transcript_lines;"
    "DROP TABLE transcript_lines;"
    "ALTER TABLE transcript_lines_new RENAME TO transcript_lines;";

const std::vector<Damage> kDamages = {
    {"IndexDataDeleted", [](const auto& path) { plain(path, "DELETE FROM line_text_index_data"); }},
    // What a repair stopped between two of its steps leaves: the first blocks gone.
    {"IndexDataPartlyDeleted",
     [](const auto& path) {
         plain(path,
               "DELETE FROM line_text_index_data WHERE id IN (SELECT id FROM "
               "line_text_index_data ORDER BY id LIMIT 3)");
     }},
    {"StructureCorrupted",
     [](const auto& path) {
         plain(path, "UPDATE line_text_index_data SET block = x'0102030405' WHERE id = 10");
     }},
    {"ShadowTableDropped", [](const auto& path) { plain(path, "DROP TABLE line_text_index_idx"); }},
    {"ConfigDeleted", [](const auto& path) { plain(path, "DELETE FROM line_text_index_config"); }},
    {"TriggersDropped",
     [](const auto& path) {
         plain(path, std::string("BEGIN;") + kDropTriggers + outside_lines(30) + "COMMIT;");
     }},
    {"LinesTableRebuilt",
     [](const auto& path) {
         plain(path, std::string("BEGIN;") + kRebuildLines + outside_lines(31) + "COMMIT;");
     }},
    {"IndexRowsDeleted",
     [](const auto& path) {
         // Through a connection of the program's own kind, which can read the index.
         auto other = open_connection(path.string());
         ASSERT_TRUE(other);
         ASSERT_TRUE(other->execute_batch(
             "INSERT INTO line_text_index (line_text_index, rowid, words) SELECT 'delete', "
             "meeting_id * 4096 + position, line_text_words(text) FROM transcript_lines "
             "ORDER BY meeting_id, position LIMIT 20"));
     }},
    {"PendingKeysDeleted",
     [](const auto& path) {
         plain(path, "BEGIN;" + outside_lines(32) + "DELETE FROM line_text_pending; COMMIT;");
     }},
};

struct Case {
    Damage damage;
    bool restart;  // done while the program is closed, found by the next start
};

class TextIndexRepairTest : public testing::StoreTest, public ::testing::WithParamInterface<Case> {
  protected:
    void SetUp() override {
        std::string batch;
        for (std::int64_t m = 1; m <= 12; ++m)
            for (std::int64_t p = 0; p < 8; ++p)
                batch += insert_line(m, p, (m + p) % 5 == 0 ? "会議の予算です" : "議事録を読む");
        write(batch);
    }

    void write(const std::string& batch) {
        auto r = store_.transaction(
            [&](Transaction& tx) { return from_db(tx.conn().execute_batch(batch)); });
        ASSERT_TRUE(r) << r.error().message();
    }

    std::vector<LineKey> lines_holding(std::string_view query) {
        const std::u32string folded = search::normalise_for_search(query).points;
        auto r = store_.locked([&](Connection& c) {
            return from_db(c.query<std::pair<LineKey, std::string>>(
                "SELECT meeting_id, position, text FROM transcript_lines "
                "ORDER BY meeting_id, position",
                [](Row& row) {
                    return std::pair(LineKey{row.int64(0), row.int64(1)}, row.text(2));
                }));
        });
        std::vector<LineKey> keys;
        for (const auto& [key, text] : testing::ok(std::move(r))) {
            if (search::normalise_for_search(text).points.find(folded) != std::u32string::npos)
                keys.push_back(key);
        }
        return keys;
    }

    // The search's candidates, as its reader asks for them: none means every line is read.
    std::optional<LineCandidates> candidates(std::string_view query) {
        const std::u32string folded = search::normalise_for_search(query).points;
        const std::u32string_view texts[] = {folded};
        LineTextReader reader(store_);
        return testing::ok(reader.lines_that_may_hold(texts));
    }
    // Every line holding `query` is among the candidates, or of a meeting read whole.
    bool search_is_whole(std::string_view query) {
        const auto found = candidates(query);
        if (!found)
            return true;
        return std::ranges::all_of(lines_holding(query), [&](const LineKey& key) {
            return (found->whole_from && key.meeting_id >= *found->whole_from) ||
                   std::ranges::binary_search(found->keys, key);
        });
    }
    // The dictionary's count reads every line that holds the variant.
    void expect_count_whole(std::string_view variant) {
        const std::u32string pattern = dictionary::kana_folded_chars(variant);
        const std::u32string_view patterns[] = {pattern};
        std::size_t held = 0;
        auto visited = visit_lines_that_may_hold(
            store_, patterns, [&](std::int64_t, std::string_view, std::u32string_view folded) {
                held += folded.find(pattern) != std::u32string_view::npos;
            });
        ASSERT_TRUE(visited) << visited.error().message();
        EXPECT_EQ(held, lines_holding(variant).size());
    }

    // Every command of the lines answers.
    void expect_commands_answer() {
        write(
            "UPDATE transcript_lines SET text = '新しい予算' WHERE meeting_id = 1 AND "
            "position = 1;" +
            insert_line(40, 0, "予算の追加"));
        write("DELETE FROM transcript_lines WHERE meeting_id = 2");
        (void)candidates("予算");
        const std::u32string_view patterns[] = {U"予算"};
        EXPECT_TRUE(visit_lines_that_may_hold(
            store_, patterns, [](std::int64_t, std::string_view, std::u32string_view) {}));
    }

    // The index answers again: built, caught up, and whole, without reading every line.
    void expect_index_answers() {
        const auto until = std::chrono::steady_clock::now() + sorvenda::testing::limits::wait();
        // Sound too: one that answers before the background has seen the damage is reset next.
        const auto answers = [&] {
            const auto found = candidates("予算");
            auto sound = store_.read_transaction(
                [](Transaction& tx) { return from_db(text_index_sound(tx.conn())); });
            return text_index_progress(store_).ready && found && !found->whole_from &&
                   search_is_whole("予算") && sound && *sound;
        };
        while (!answers() && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        ASSERT_TRUE(answers());
        EXPECT_EQ(candidates("予算"), (LineCandidates{lines_holding("予算"), std::nullopt}));
        auto sound = store_.read_transaction(
            [](Transaction& tx) { return from_db(text_index_sound(tx.conn())); });
        EXPECT_TRUE(testing::ok(std::move(sound)));
        expect_count_whole("予算");
    }
};

TEST_P(TextIndexRepairTest, EveryCommandAnswersAndTheIndexIsBuiltAgain) {
    const Case& c = GetParam();
    if (c.restart) {
        c.damage.apply(db_path());
        store_ = open();
        // The start found it: searches read every line until the index is built again.
        EXPECT_TRUE(search_is_whole("予算"));
        expect_commands_answer();
        EXPECT_TRUE(search_is_whole("予算"));
        expect_count_whole("予算");
        start_text_index_build(store_);
    } else {
        start_text_index_build(store_);
        expect_index_answers();
        // Searches and counts are whole again once the background has looked at what the other
        // program did; a damage that fails the index's reads is read around at once.
        c.damage.apply(db_path());
        expect_commands_answer();
    }
    expect_index_answers();
    // And across the next start: a damage the background took up only after the index answered
    // (a deleted config row FTS5 still held) may have the index built again there.
    store_ = open();
    start_text_index_build(store_);
    expect_index_answers();
}

// Another program's INSERT OR REPLACE over an indexed line leaves the old line's row beside the
// new one: a candidate more, no damage, so nothing is built again.
TEST_F(TextIndexRepairTest, ARowLeftByAReplaceIsNoDamage) {
    start_text_index_build(store_);
    expect_index_answers();
    plain(db_path(),
          "INSERT OR REPLACE INTO transcript_lines (meeting_id, position, start_ms, end_ms, "
          "speaker, text) VALUES (1, 0, 0, 1, 'own', '別の予算')");
    const auto until = std::chrono::steady_clock::now() + sorvenda::testing::limits::wait();
    while (count("line_text_pending") != 0 && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_EQ(count("line_text_pending"), 0);
    auto sound = store_.read_transaction(
        [](Transaction& tx) { return from_db(text_index_sound(tx.conn())); });
    EXPECT_TRUE(testing::ok(std::move(sound)));
    expect_index_answers();
}

std::vector<Case> every_case() {
    std::vector<Case> cases;
    for (const Damage& damage : kDamages)
        for (const bool restart : {false, true})
            cases.push_back({damage, restart});
    return cases;
}

INSTANTIATE_TEST_SUITE_P(Damages, TextIndexRepairTest, ::testing::ValuesIn(every_case()),
                         [](const ::testing::TestParamInfo<Case>& info) {
                             return std::string(info.param.damage.name) +
                                    (info.param.restart ? "AcrossAStart" : "WhileRunning");
                         });

}  // namespace
}  // namespace sorvenda::store
