/*
 * Drives the dictionary commands through the command table and compares the JSON they answer with
 * what the store then holds. A change has two halves, the write and the count of places it
 * replaces in the stored lines; several tests swap in their own task pool to hold or refuse the
 * second half and see that the first still stands. Entry ids are written into the payloads, which
 * works because every test starts with an empty dictionary and the first entry gets id 1.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <string>
#include <system_error>
#include <thread>

#include "commands/core_fixture_calls.h"
#include "store/dictionary_entries.h"

namespace sorvenda::commands {
namespace {

using testing::rejected;
using testing::resolved;

constexpr const char* kNotFound =
    R"("その項目が見つかりません。消されたかもしれません。辞書を開き直してください")";

class DictionaryCommandsTest : public testing::CommandCoreTest {
  protected:
    // Reads the store directly, so a refused command can be shown to have left no row. A failed
    // read fails the test and counts as 0.
    std::size_t entry_count() {
        auto entries = store::read_dictionary_entries(core_->store);
        EXPECT_TRUE(entries);
        return entries ? entries->size() : 0;
    }
};

TEST_F(DictionaryCommandsTest, AddListEditEnableAndDelete) {
    // One variant is stored out of two: the blanks around the first are trimmed, and the katakana
    // spelling counts as the same as the hiragana one. The extra key `note` does not refuse the
    // call.
    const auto added =
        answer("add_dictionary_entry", R"({"input":{"variants":[" ぎじろく ","ギジロク"],)"
                                       R"("correct":"議事録","note":1}})");
    ASSERT_TRUE(added.resolved) << added.json_text();
    EXPECT_TRUE(added.json_text().starts_with(
        R"({"entry":{"id":1,"correct":"議事録","variants":["ぎじろく"],"enabled":true,)"))
        << added.json_text();
    EXPECT_TRUE(added.json_text().ends_with(R"(,"replaced":0,"merged":false})"))
        << added.json_text();

    // The input may also be an array, correct text first and variants second. The correct text is
    // already there, so the variant joins entry 1 and no second entry is made.
    const auto merged = answer("add_dictionary_entry", R"({"input":["議事録",["議時録"]]})");
    EXPECT_TRUE(merged.json_text().ends_with(R"("merged":true})")) << merged.json_text();

    const auto listed = answer("list_dictionary");
    EXPECT_TRUE(
        listed.json_text().starts_with(R"([{"id":1,"correct":"議事録",)"
                                       R"("variants":["ぎじろく","議時録"],"enabled":true)"))
        << listed.json_text();

    // An entry must keep at least one variant, so an edit cannot empty the list.
    const auto edited =
        answer("edit_dictionary_entry", R"({"id":1,"input":{"correct":"議事録","variants":[]}})");
    EXPECT_EQ(edited, rejected(R"("誤った表記を 1 つ以上入れてください")"));

    const auto disabled = answer("set_dictionary_entry_enabled", R"({"id":1,"enabled":false})");
    EXPECT_TRUE(disabled.json_text().find(R"("enabled":false)") != std::string::npos)
        << disabled.json_text();
    EXPECT_EQ(answer("set_dictionary_entry_enabled", R"({"id":7,"enabled":true})"),
              rejected(kNotFound));

    EXPECT_EQ(answer("delete_dictionary_entry", R"({"id":7})"), rejected(kNotFound));
    EXPECT_EQ(answer("delete_dictionary_entry", R"({"id":1})"), resolved("null"));
    EXPECT_EQ(entry_count(), 0u);
}

// A change writes on the main thread and counts its places over every stored line as a task: the
// window's commands and the tasks sent while it counts, which read the store too, are answered
// before it, and they see the entry already saved.
TEST_F(DictionaryCommandsTest, CommandsSentDuringAChangesCountAreAnsweredBeforeIt) {
    // 150 meetings of 1,000 lines, the variant in every other line.
    sql(core_->store,
        "INSERT INTO meetings (id, title, started_at, duration_seconds, status) "
        "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 150) "
        "SELECT i, '定例', 0, 60, 'completed' FROM n;"
        "INSERT INTO transcript_lines (meeting_id, position, start_ms, end_ms, speaker, text) "
        "WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < 149999) "
        "SELECT 1 + i / 1000, i % 1000, 0, 1, 'own', "
        "CASE WHEN i % 2 = 0 THEN '今日のぎじろくです' ELSE '予算の話' END FROM n");
    auto change =
        testing::make_call("add_dictionary_entry", R"({"input":["議事録",["ぎじろく"]]})");
    ASSERT_TRUE(dispatch_command(CommandHost{states_, tasks_}, std::move(change.call)));
    for (int round = 0; round < 5; ++round) {
        EXPECT_NE(answer("list_dictionary").json_text().find(R"("correct":"議事録")"),
                  std::string::npos);
        EXPECT_TRUE(answer("meeting_name", R"({"meetingId":3})")
                        .json_text()
                        .starts_with(R"({"title":"定例")"));
        // A zero wait only polls: timeout means the change is still unanswered although both calls
        // above already have their answers. The stored lines must be many enough for the count to
        // outlast all five rounds.
        ASSERT_EQ(change.answer.wait_for(std::chrono::seconds(0)), std::future_status::timeout)
            << "round " << round;
    }
    const auto counted = change.wait(sorvenda::testing::limits::slow_wait());
    ASSERT_TRUE(counted);
    // One place in each of the 75,000 even lines.
    EXPECT_TRUE(counted->json_text().ends_with(R"("replaced":75000,"merged":false})"))
        << counted->json_text();
}

// Each change counts with the dictionary as its own write left it, also when its count runs after
// the next change's write: here the one worker of the pool is held until both are written.
TEST_F(DictionaryCommandsTest, AChangeCountedAfterTheNextWriteCountsAsItsOwnWriteLeftIt) {
    sql(core_->store,
        "INSERT INTO meetings (id, title, started_at, duration_seconds, status) "
        "VALUES (1, 'm', 0, 60, 'completed');"
        "INSERT INTO transcript_lines (meeting_id, position, start_ms, end_ms, speaker, text) "
        "VALUES (1, 0, 0, 1, 'own', 'かいぎ'), (1, 1, 0, 1, 'own', 'カイギとかいぎ')");
    ASSERT_TRUE(answer("add_dictionary_entry", R"({"input":["会議",["かいぎ"]]})").resolved);
    auto pool = std::make_shared<TaskPool>(1);
    std::promise<void> release;
    // Occupies the only worker until release is set, so the counts queue up behind it. Should an
    // ASSERT below return early, release is destroyed before pool, and the broken promise ends the
    // wait as well.
    ASSERT_TRUE(pool->submit([held = release.get_future().share()] { held.wait(); }));
    const CommandHost host{states_, pool};
    auto off = testing::make_call("set_dictionary_entry_enabled", R"({"id":1,"enabled":false})");
    auto on = testing::make_call("set_dictionary_entry_enabled", R"({"id":1,"enabled":true})");
    auto edited =
        testing::make_call("edit_dictionary_entry", R"({"id":1,"input":["会議",["とか"]]})");
    // The order here is the order of the writes: the entry is switched off, switched on, then
    // given another variant, all before the first count can run.
    for (auto* call : {&off, &on, &edited})
        ASSERT_TRUE(dispatch_command(host, std::move(call->call)));
    release.set_value();
    // Cuts the `"replaced":N` part out of an answer, up to the next comma. Without that key the
    // whole text comes back behind "none: ", so a failed comparison shows what was answered.
    const auto replaced = [](testing::CaughtCall& call) {
        const auto got = call.wait();
        const auto text = got ? got->json_text() : std::string();
        const auto at = text.find(R"("replaced":)");
        return at == std::string::npos ? std::string("none: ") + text
                                       : text.substr(at, text.find(',', at) - at);
    };
    // Counted as switched off, though the store by now holds the entry switched on with the
    // variant とか.
    EXPECT_EQ(replaced(off), R"("replaced":0)");
    // かいぎ occurs once in the first line and twice in the second, where カイギ counts too: 1 + 2 = 3.
    EXPECT_EQ(replaced(on), R"("replaced":3)");
    // The edit replaced かいぎ by とか, which occurs once, in the middle of カイギとかいぎ.
    EXPECT_EQ(replaced(edited), R"("replaced":1)");
}

// The change is written before its count is handed to the pool: when the pool can start no
// worker, the count runs here and the answer is the saved change, not a refusal of it.
TEST_F(DictionaryCommandsTest, AChangeThePoolCannotCountIsCountedHereAndAnswered) {
    sql(core_->store,
        "INSERT INTO meetings (id, title, started_at, duration_seconds, status) "
        "VALUES (1, 'm', 0, 60, 'completed');"
        "INSERT INTO transcript_lines (meeting_id, position, start_ms, end_ms, speaker, text) "
        "VALUES (1, 0, 0, 1, 'own', 'ぎじろく')");
    // Stands in for the pool's way of starting a thread and throws as std::thread does when the
    // system has none to give.
    auto no_threads = [](std::move_only_function<void()>) -> std::thread {
        throw std::system_error(EAGAIN, std::generic_category());
    };
    const CommandHost host{states_, std::make_shared<TaskPool>(4, "test-task", no_threads)};
    auto change =
        testing::make_call("add_dictionary_entry", R"({"input":["議事録",["ぎじろく"]]})");
    ::testing::internal::CaptureStderr();
    ASSERT_TRUE(dispatch_command(host, std::move(change.call)));
    ::testing::internal::GetCapturedStderr();
    const auto got = change.wait();
    ASSERT_TRUE(got);
    EXPECT_TRUE(got->resolved) << got->json_text();
    EXPECT_TRUE(got->json_text().ends_with(R"("replaced":1,"merged":false})")) << got->json_text();
    EXPECT_EQ(entry_count(), 1u);
}

TEST_F(DictionaryCommandsTest, InputThatIsNotAnEntryIsAnArgumentError) {
    EXPECT_EQ(answer("add_dictionary_entry", R"({"input":{"correct":"議事録"}})"),
              rejected(R"("invalid args `input` for command `add_dictionary_entry`: )"
                       R"(missing field `variants`")"));
    // For a wrong type only the refusal is checked, not its wording.
    EXPECT_FALSE(
        answer("add_dictionary_entry", R"({"input":{"correct":1,"variants":[]}})").resolved);
    EXPECT_EQ(entry_count(), 0u);
}

// 200,000 distinct variants, about 2 MB: under the payload limit, far over the variant limit.
// Their duplicates are looked for before the count is, so the search must not be quadratic.
TEST_F(DictionaryCommandsTest, AHugeVariantListIsRefusedByItsCount) {
    std::string variants;
    // Builds "v0","v1",... with a comma before every item but the first.
    for (int i = 0; i < 200'000; ++i)
        variants += (i == 0 ? "\"v" : ",\"v") + std::to_string(i) + "\"";
    constexpr const char* kTooMany =
        R"("誤った表記は、1 つの項目に 20 個までです。分けて登録するか、減らしてください")";
    EXPECT_EQ(answer("add_dictionary_entry",
                     R"({"input":{"correct":"議事録","variants":[)" + variants + "]}}"),
              rejected(kTooMany));
    // The merge and the edit below need an entry to work on. It gets id 1, since the refused call
    // above left no row.
    ASSERT_TRUE(answer("add_dictionary_entry", R"({"input":["議事録",["ぎじろく"]]})").resolved);
    // The merge into the entry of the same correct text, and the edit.
    EXPECT_EQ(answer("add_dictionary_entry", R"({"input":["議事録",[)" + variants + "]]}"),
              rejected(kTooMany));
    EXPECT_EQ(answer("edit_dictionary_entry", R"({"id":1,"input":["議事録",[)" + variants + "]]}"),
              rejected(kTooMany));
    EXPECT_EQ(entry_count(), 1u);
}

TEST_F(DictionaryCommandsTest, DeletingSeveralIsAllOrNothing) {
    ASSERT_TRUE(answer("add_dictionary_entry", R"({"input":["A",["a"]]})").resolved);
    ASSERT_TRUE(answer("add_dictionary_entry", R"({"input":["B",["b"]]})").resolved);
    // Ids 1 and 2 exist and 9 does not: the one missing id refuses the call, and both entries
    // stay.
    EXPECT_EQ(answer("delete_dictionary_entries", R"({"ids":[1,2,9]})"), rejected(kNotFound));
    EXPECT_EQ(entry_count(), 2u);
    EXPECT_EQ(answer("delete_dictionary_entries", R"({"ids":[]})"), resolved("null"));
    // An id given twice is deleted once; its second mention is not taken for a missing entry.
    EXPECT_EQ(answer("delete_dictionary_entries", R"({"ids":[1,1]})"), resolved("null"));
    EXPECT_EQ(entry_count(), 1u);
}

TEST_F(DictionaryCommandsTest, CorrectionPairAndItsRegistration) {
    // Equal texts hold no correction, so the answer is null and not an error.
    EXPECT_EQ(answer("correction_pair", R"({"before":"同じ","after":"同じ"})"), resolved("null"));
    // The shared beginning 今日は is cut from both sides, which leaves only the part that was
    // corrected.
    EXPECT_EQ(answer("correction_pair", R"({"before":"今日はきじろく","after":"今日は議事録"})"),
              resolved(R"({"before":"きじろく","after":"議事録"})"));
    // No meeting is stored here, not even number 5: the pair is registered all the same, and both
    // counts are 0.
    const auto registered = answer("register_dictionary_pair",
                                   R"({"meetingId":5,"before":"きじろく","after":"議事録"})");
    ASSERT_TRUE(registered.resolved) << registered.json_text();
    EXPECT_TRUE(registered.json_text().ends_with(R"("in_this_meeting":0,"in_other_meetings":0})"))
        << registered.json_text();
    EXPECT_EQ(
        answer("register_dictionary_pair", R"({"meetingId":5,"before":"議事録","after":"議事録"})"),
        rejected(
            R"("「議事録」は正しい表記と同じ形です。誤った表記には、違う形を入れてください")"));
}

}  // namespace
}  // namespace sorvenda::commands
