#include <gtest/gtest.h>

#include <string>

#include "commands/core_fixture_calls.h"

namespace sorvenda::commands {
namespace {

using testing::rejected;
using testing::resolved;

class SearchCommandsTest : public testing::CommandCoreTest {
  protected:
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
    const auto blank = answer("search_meetings", R"({"query":"　"})");
    EXPECT_TRUE(blank.json_text().ends_with(R"("title":null,"hits":[]}])")) << blank.json_text();
}

TEST_F(SearchCommandsTest, AStoreFailureIsTheStoreMessage) {
    add_meeting(1, "completed", "定例", "x");
    sql(core_->store, "DROP TABLE minutes;");
    const auto got = answer("search_meetings", R"({"query":"x"})");
    EXPECT_FALSE(got.resolved);
    EXPECT_TRUE(got.json_text().starts_with(R"("会議の保存先を扱えません: )")) << got.json_text();
    EXPECT_EQ(
        answer("search_meetings", "{}"),
        rejected(
            R"("invalid args `query` for command `search_meetings`: command search_meetings missing required key query")"));
}

}  // namespace
}  // namespace sorvenda::commands
