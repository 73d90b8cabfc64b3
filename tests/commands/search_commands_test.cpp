/*
 * Checks what search finds and that it never answers from out-of-date knowledge. Meetings,
 * transcript lines and dictionary entries are written through the store, through commands or
 * through separate connections to the same database file, and the search command is then asked
 * again. Many searches are asked twice in a row, since the first may fill what the second answers
 * from. The last tests cover a store that fails and a database file replaced while it is open.
 */
#include <gtest/gtest.h>

#include <sqlite3.h>

#include <filesystem>
#include <functional>
#include <string>
#include <utility>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "commands/core_fixture_calls.h"
#include "store/db.h"
#include "store/store.h"
#include "store/store_error.h"
#include "testing/other_sqlite.h"

namespace sorvenda::commands {
namespace {

using testing::rejected;
using testing::resolved;

class SearchCommandsTest : public testing::CommandCoreTest {
  protected:
    // The id also serves as the start time, so a higher id is a newer meeting and comes first in
    // the results. The one line starts at 2500 ms. The texts are joined into the SQL unescaped, so
    // they must not contain a single quote.
    void add_meeting(int id, const std::string& status, const std::string& title,
                     const std::string& line) {
        const auto m = std::to_string(id);
        sql(core_->store,
            "INSERT INTO meetings (id, title, started_at, duration_seconds, status) "
            "VALUES (" +
                m + ", '" + title + "', " + m + ", 60, '" + status +
                "');"
                "INSERT INTO transcript_lines (meeting_id, position, start_ms, end_ms, "
                "speaker, text) VALUES (" +
                m + ", 0, 2500, 3000, 'own', '" + line + "')");
    }
};

TEST_F(SearchCommandsTest, FindsTitlesAndLinesNewestFirst) {
    add_meeting(1, "completed", "定例", "ｶﾞｲﾄﾞを読む");
    add_meeting(2, "recorded", "ガイドの件", "ガイド");
    add_meeting(3, "completed", "雑談", "なし");
    // The query is hiragana with spaces around it, yet it finds the full-width and the half-width
    // katakana, and the pieces give the text back as it was written. Meeting 2, recorded but not
    // completed, is found by its title alone: its hits are empty although its line holds the word
    // too.
    EXPECT_EQ(
        answer("search_meetings", R"({"query":" がいど "})"),
        resolved(
            R"([{"meeting":{"id":2,"title":"ガイドの件","started_at":2,"duration_seconds":60,)"
            R"("status":"recorded","form":"online","scheduled":null},)"
            R"("title":[{"text":"ガイド","matched":true},{"text":"の件","matched":false}],)"
            R"("hits":[]},)"
            R"({"meeting":{"id":1,"title":"定例","started_at":1,"duration_seconds":60,)"
            R"("status":"completed","form":"online","scheduled":null},"title":null,)"
            R"("hits":[{"source":{"kind":"line","position":0,"start_ms":2500},)"
            R"("pieces":[{"text":"ｶﾞｲﾄﾞ","matched":true},{"text":"を読む","matched":false}]}]}])"));
    // A lone ideographic space counts as a blank query, which lists meetings with no marked title
    // and no hits.
    const auto blank = answer("search_meetings", R"({"query":"　"})");
    EXPECT_TRUE(blank.json_text().ends_with(R"("title":null,"hits":[]}])")) << blank.json_text();
}

// A search that finds nothing may be answered from what is kept of the list without visiting its
// meetings; what only a title or a line written since holds is still found, each search asked
// twice: once as it reads and keeps, once as it answers from what it kept.
TEST_F(SearchCommandsTest, ASearchThatFindsNothingMissesWhatATitleOrANewLineHolds) {
    // Written as the program writes, so that the index takes the lines up in the same commit.
    const auto write = [&](const std::string& batch) {
        auto written = core_->store.transaction(
            [&](store::Transaction& tx) { return store::from_db(tx.conn().execute_batch(batch)); });
        ASSERT_TRUE(written) << written.error().message();
    };
    // Forty meetings that do not hold the searched word, with meeting 20 left as failed so that
    // its status can change later. As the start time equals the id, the expected order is from
    // high to low.
    for (int id = 1; id <= 40; ++id) {
        write(fmt::format(
            "INSERT INTO meetings (id, title, started_at, duration_seconds, status) VALUES "
            "({0}, '定例', {0}, 60, '{1}');"
            "INSERT INTO transcript_lines (meeting_id, position, start_ms, end_ms, speaker, text) "
            "VALUES ({0}, 0, 2500, 3000, 'own', '別件')",
            id, id == 20 ? "failed" : "completed"));
    }
    // Joins the found ids in answer order, each followed by a space, so "9 5 " checks the order as
    // well as the set. The ASSERTs leave only this lambda.
    const auto twice = [&](const std::string& want) {
        for (int round = 0; round < 2; ++round) {
            const auto got = answer("search_meetings", R"({"query":"保管期限"})");
            ASSERT_TRUE(got.resolved) << got.json_text();
            std::string ids;
            for (const auto& found : nlohmann::json::parse(got.json_text()))
                ids += std::to_string(found["meeting"]["id"].get<int>()) + " ";
            EXPECT_EQ(ids, want) << round;
        }
    };
    twice("");
    // A change of status alone brings meeting 20 among the completed ones. Its line still lacks
    // the word, so the result must stay empty.
    write("UPDATE meetings SET status = 'completed' WHERE id = 20");
    twice("");
    write("UPDATE meetings SET title = '保管期限の確認' WHERE id = 5");
    twice("5 ");
    // This connection is separate from the store's, so its writes reach the file without passing
    // through the store.
    auto other = store::open_connection((data_dir() / store::kDatabaseFileName).string());
    ASSERT_TRUE(other);
    ASSERT_TRUE(other->execute_batch(
        "UPDATE transcript_lines SET text = '文書の保管期限' WHERE meeting_id = 9"));
    twice("9 5 ");
    // Position 0 of meeting 30 is already taken, so this is a second line. Unlike the change above
    // it adds a row and leaves the existing ones as they are.
    ASSERT_TRUE(other->execute_batch(
        "INSERT INTO transcript_lines (meeting_id, position, start_ms, end_ms, speaker, text) "
        "VALUES (30, 1, 4000, 4500, 'own', '保管期限は五年')"));
    twice("30 9 5 ");
}

// What the search makes of the dictionary is kept between searches: each change, through the
// commands or by another program, is searched with at the next search, asked twice so that the
// second answers from what the first kept.
TEST_F(SearchCommandsTest, EveryDictionaryChangeIsSearchedWithAtTheNextSearch) {
    add_meeting(1, "completed", "定例", "ぎじろくを共有");
    add_meeting(2, "completed", "雑談", "かいぎの話");
    // Plays the other program: it writes to the dictionary without the commands or the store
    // knowing.
    sqlite3* other = nullptr;
    ASSERT_EQ(sorvenda::testing::open_other_sqlite(data_dir() / store::kDatabaseFileName, &other,
                                                   SQLITE_OPEN_READWRITE),
              SQLITE_OK);
    const auto by_other = [&](const char* batch) {
        ASSERT_EQ(sqlite3_exec(other, batch, nullptr, nullptr, nullptr), SQLITE_OK)
            << sqlite3_errmsg(other);
    };
    // Searches twice and expects the same ids both times. The first round has nothing to compare
    // with, so the check starts with the second.
    const auto found = [&](const char* query) {
        std::string ids;
        for (int round = 0; round < 2; ++round) {
            const auto got = answer("search_meetings", fmt::format(R"({{"query":"{}"}})", query));
            EXPECT_TRUE(got.resolved) << got.json_text();
            std::string these;
            for (const auto& meeting : nlohmann::json::parse(got.json_text()))
                these += std::to_string(meeting["meeting"]["id"].get<int>()) + " ";
            if (round == 1) {
                EXPECT_EQ(these, ids) << query;
            }
            ids = these;
        }
        return ids;
    };
    // Neither line contains the word as it is searched, so later finds come from the dictionary's
    // variants alone.
    EXPECT_EQ(found("議事録"), "");
    // Every entry works on the dictionary the one before it left. The variant ぎじろく leads to
    // meeting 1 and かいぎ to meeting 2, so the expected id shows which variant was in use. Once the
    // correct word becomes 議事, the search for 議事録 finds nothing, as the entry no longer belongs to
    // it.
    const std::pair<std::function<void()>, std::string> changes[] = {
        {[&] {
             // The input is given here as an array in field order and in the edit below as an
             // object with names; both forms are accepted.
             ASSERT_TRUE(
                 answer("add_dictionary_entry", R"({"input":["議事録",["ぎじろく"]]})").resolved);
         },
         "1 "},
        {[&] {
             ASSERT_TRUE(answer("edit_dictionary_entry",
                                R"({"id":1,"input":{"correct":"議事録","variants":["かいぎ"]}})")
                             .resolved);
         },
         "2 "},
        {[&] { by_other("UPDATE dictionary_entries SET variants = '[\"ぎじろく\"]'"); }, "1 "},
        {[&] {
             ASSERT_TRUE(
                 answer("set_dictionary_entry_enabled", R"({"id":1,"enabled":false})").resolved);
         },
         ""},
        {[&] { by_other("UPDATE dictionary_entries SET enabled = 1"); }, "1 "},
        {[&] { by_other("UPDATE dictionary_entries SET correct = '議事'"); }, ""},
        {[&] {
             // The new row becomes entry 2, the id that the last change deletes. Entry 1 remains,
             // but its correct word is no longer the one searched for, so the result is empty
             // again.
             by_other(
                 "INSERT INTO dictionary_entries (correct, variants, enabled, created_at) "
                 "VALUES ('議事録', '[\"かいぎ\"]', 1, 0)");
         },
         "2 "},
        {[&] { ASSERT_TRUE(answer("delete_dictionary_entry", R"({"id":2})").resolved); }, ""},
    };
    for (const auto& [change, want] : changes) {
        change();
        EXPECT_EQ(found("議事録"), want);
    }
    sqlite3_close_v2(other);
}

TEST_F(SearchCommandsTest, AStoreFailureIsTheStoreMessage) {
    add_meeting(1, "completed", "定例", "x");
    // The search needs this table, so it fails although the meetings themselves are still there.
    // Only the start of the text is compared, as SQLite's part follows it.
    sql(core_->store, "DROP TABLE minutes;");
    const auto got = answer("search_meetings", R"({"query":"x"})");
    EXPECT_FALSE(got.resolved);
    EXPECT_TRUE(got.json_text().starts_with(R"("会議の保存先を扱えません: )")) << got.json_text();
    // The table is still missing, yet the answer is about the argument: the payload is checked
    // before the store is read.
    EXPECT_EQ(
        answer("search_meetings", "{}"),
        rejected(
            R"("invalid args `query` for command `search_meetings`: command search_meetings missing required key query")"));
}

// A backup restored or a sync tool's copy put at the store's name while it is open: the search
// still reads the file the store has open, and a write says that it went nowhere.
TEST_F(SearchCommandsTest, AFilePutInTheStoresPlaceIsNeverReadAndEveryWriteSaysSo) {
    add_meeting(1, "completed", "定例", "古い行");
    const auto copy = data_dir() / "restored.sqlite3";
    {
        // The block closes this connection before the file is moved. The copy holds the same
        // meeting id with another line, so a match tells which of the two files was read.
        auto conn = store::open_store(copy);
        ASSERT_TRUE(conn) << conn.error().message();
        ASSERT_TRUE(conn->execute_batch(
            "INSERT INTO meetings (id, title, started_at, duration_seconds, status) "
            "VALUES (1, '定例', 1, 60, 'completed');"
            "INSERT INTO transcript_lines (meeting_id, position, start_ms, end_ms, speaker, text) "
            "VALUES (1, 0, 2500, 3000, 'own', '新しい行')"));
    }
    // The rename puts the copy under the store's name, while the connection already open keeps the
    // file it had.
    std::filesystem::rename(copy, data_dir() / store::kDatabaseFileName);

    // Dumping the text as JSON gives it the quotes and escapes it has in a rejected answer.
    const std::string replaced = nlohmann::json(std::string(store::kDatabaseReplacedText)).dump();
    const auto searched = [&](const char* query) {
        return answer("search_meetings", nlohmann::json{{"query", query}}.dump());
    };
    EXPECT_EQ(searched("新しい"), resolved("[]"));
    // Two outcomes are accepted: the old line found in the file that is still open, or the text
    // saying that the file was replaced. Finding the new line is not among them.
    const auto old = searched("古い");
    if (old.resolved)
        EXPECT_NE(old.json_text().find(R"("text":"古い","matched":true)"), std::string::npos)
            << old.json_text();
    else
        EXPECT_EQ(old.json_text(), replaced);

    // Both writes must be rejected, since a change to the replaced file would otherwise look saved
    // and be lost.
    EXPECT_EQ(answer("rename_meeting", R"({"meetingId":1,"title":"週次"})"), rejected(replaced));
    EXPECT_EQ(answer("edit_transcript_line", R"({"meetingId":1,"position":0,"text":"直した行"})"),
              rejected(replaced));
}

}  // namespace
}  // namespace sorvenda::commands
