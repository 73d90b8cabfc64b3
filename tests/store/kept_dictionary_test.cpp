/*
 * Checks that the matcher and the search dictionary kept for a store are handed out again as the
 * same objects while the entries stay unwritten, and are made anew after a write. The tests ask
 * through the fixture's two getters, tell reuse from rebuilding by comparing pointers, and tell
 * whether the content is current by comparing it with a fresh read of the table. The search
 * dictionary is expected to refer to the very matcher that the other getter returns, so both must
 * move on together.
 */
#include "store/kept_dictionary.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "store/db.h"
#include "store/dictionary_entries.h"
#include "store_fixture.h"

namespace sorvenda::store {
namespace {

using Matcher = std::shared_ptr<const dictionary::DictionaryMatcher>;

class KeptDictionaryTest : public testing::StoreTest {
  protected:
    // The id of the first entry is kept because the edit, disable, enable and delete cases aim at
    // that row.
    KeptDictionaryTest() {
        first_ = testing::ok(insert_dictionary_entry(store_, "議事録", {"ぎじろく"}, 1));
        (void)testing::ok(insert_dictionary_entry(store_, "会議", {"かいぎ"}, 2));
    }

    Matcher matcher() { return testing::ok(kept_dictionary_matcher(store_)); }
    std::shared_ptr<const search::SearchDictionary> for_search() {
        return testing::ok(kept_search_dictionary(store_));
    }

    // The kept matcher holds exactly the entries as stored now.
    void expect_current(const Matcher& m) {
        // A failed ASSERT leaves only this helper, and the calling test goes on.
        ASSERT_TRUE(m);
        EXPECT_EQ(m->entries(), testing::ok(read_dictionary_entries(store_)));
    }

    std::int64_t first_ = 0;
};

TEST_F(KeptDictionaryTest, IsBuiltOnceWhileNothingWritesTheEntries) {
    const Matcher kept = matcher();
    expect_current(kept);
    EXPECT_EQ(matcher(), kept);
    const auto searched = for_search();
    // Comparing addresses shows that the search dictionary uses the kept matcher itself, not an
    // equal copy.
    EXPECT_EQ(&searched->matcher(), kept.get());
    EXPECT_EQ(for_search(), searched);
    // Other tables move without touching the dictionary.
    sql("INSERT INTO meetings (id, title, started_at, duration_seconds, status) "
        "VALUES (1, 't', 0, 60, 'completed');"
        "INSERT INTO transcript_lines (meeting_id, position, start_ms, end_ms, speaker, text) "
        "VALUES (1, 0, 0, 1000, 'own', 'ぎじろく');");
    EXPECT_EQ(matcher(), kept);
    EXPECT_EQ(for_search(), searched);
}

TEST_F(KeptDictionaryTest, EveryWayOfChangingTheEntriesIsSeenAtTheNextRead) {
    // The cases run in this order on one store, each starting from what the last one left. The
    // insert in SQL, for example, refills the table after the delete of all rows, so that the
    // rolled back update and the other connection have a row to write.
    const std::vector<std::pair<std::string, std::function<void()>>> changes = {
        {"insert", [&] { (void)insert_dictionary_entry(store_, "予算", {"よさん"}, 3); }},
        {"edit", [&] { (void)write_dictionary_entry(store_, first_, "議事録", {"ギジロク"}); }},
        {"disable", [&] { (void)write_dictionary_enabled(store_, first_, false); }},
        {"enable", [&] { (void)write_dictionary_enabled(store_, first_, true); }},
        {"delete one", [&] { (void)delete_dictionary_entry_row(store_, first_); }},
        {"update in SQL", [&] { sql("UPDATE dictionary_entries SET correct = 'カイギ'"); }},
        // Without a WHERE clause SQLite may empty the table without visiting its rows.
        {"delete all in SQL", [&] { sql("DELETE FROM dictionary_entries"); }},
        {"insert in SQL",
         [&] {
             sql("INSERT INTO dictionary_entries (correct, variants, enabled, created_at) "
                 "VALUES ('資料', '[\"しりょう\"]', 1, 4)");
         }},
        {"rolled back",
         [&] { sql("BEGIN; UPDATE dictionary_entries SET enabled = 0; ROLLBACK;"); }},
        {"another connection",
         [&] {
             auto other = open_connection(db_path().string());
             ASSERT_TRUE(other);
             ASSERT_TRUE(
                 other->execute_batch("UPDATE dictionary_entries SET correct = 'もう一つ'"));
         }},
        {"table made anew",
         [&] {
             sql("DROP TABLE dictionary_entries;"
                 "CREATE TABLE dictionary_entries (id INTEGER PRIMARY KEY AUTOINCREMENT, "
                 "correct TEXT NOT NULL, variants TEXT NOT NULL, enabled INTEGER NOT NULL "
                 "DEFAULT 1, created_at INTEGER NOT NULL)");
         }},
        {"insert into the new table",
         [&] { (void)insert_dictionary_entry(store_, "進捗", {"しんちょく"}, 5); }},
    };
    // Holding the old matcher keeps its memory in use, so a new one cannot get the same address
    // and pass for the old one.
    Matcher before = matcher();
    for (const auto& [name, change] : changes) {
        SCOPED_TRACE(name);
        change();
        // The search's reading of the dictionary first, as a search after the change asks.
        const auto searched = for_search();
        const Matcher after = matcher();
        expect_current(after);
        // This holds for the rolled back case too: its entries end as they were, yet a new matcher
        // is expected. The check is for a new object, and expect_current is the one for content.
        EXPECT_NE(after, before);
        EXPECT_EQ(matcher(), after);
        EXPECT_EQ(&searched->matcher(), after.get());
        before = after;
    }
}

TEST_F(KeptDictionaryTest, AFailingReadIsTheErrorEveryTime) {
    (void)matcher();
    sql("DROP TABLE dictionary_entries");
    // A matcher was built before the table went, so both rounds also show that the old one is not
    // handed out in place of the error.
    for (int round = 0; round < 2; ++round) {
        auto read = kept_dictionary_matcher(store_);
        ASSERT_FALSE(read);
        EXPECT_NE(read.error().message().find("dictionary_entries"), std::string::npos)
            << read.error().message();
    }
}

TEST_F(KeptDictionaryTest, ThreadsAskingAtOnceShareOneBuild) {
    (void)insert_dictionary_entry(store_, "予算", {"よさん"}, 3);
    // The slots exist before any thread starts and the vector does not grow afterwards, so each
    // thread's reference stays valid and no two threads write the same slot.
    std::vector<Matcher> got(4);
    std::vector<std::thread> threads;
    for (auto& slot : got)
        threads.emplace_back([&] { slot = matcher(); });
    // The slots may be read only after every join; before that a thread could still be writing its
    // own.
    for (auto& thread : threads)
        thread.join();
    expect_current(got[0]);
    for (const auto& m : got)
        EXPECT_EQ(m, got[0]);
}

}  // namespace
}  // namespace sorvenda::store
