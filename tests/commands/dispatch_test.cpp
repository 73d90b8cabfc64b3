/*
 * Checks the command table and the two ways a call can fail before its command runs: an unknown
 * name is dropped without an answer, while a known task command that gets no worker is answered
 * with a rejection. The last test holds the resolver, through which answers leave, to a single
 * answer per call.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <set>
#include <string>
#include <system_error>
#include <thread>

#include <nlohmann/json.hpp>

#include "commands/call_helpers.h"
#include "commands/dispatch.h"
#include "commands/states.h"
#include "commands/task_pool.h"

namespace sorvenda::commands {
namespace {

using testing::make_call;

TEST(CommandTable, HoldsEveryCommandOnceWithItsRunningPlace) {
    // Which commands there are, and their keys, page_commands.py holds against the page's wrappers.
    const auto table = command_table();
    std::set<std::string_view> names;
    std::size_t main = 0;
    std::set<std::string_view> begun_on_main;
    for (const auto& entry : table) {
        // insert reports false in second when the name is already in the set, which catches a
        // command listed twice.
        EXPECT_TRUE(names.insert(entry.name).second) << entry.name;
        EXPECT_GE(entry.name.size(), 9u) << entry.name;
        // set_dictionary_entry_enabled uses all 28 characters; a longer name needs this bound
        // raised.
        EXPECT_LE(entry.name.size(), 28u) << entry.name;
        main += entry.runs == RunPlace::Main ? 1 : 0;
        if (entry.runs == RunPlace::MainThenTask)
            begun_on_main.insert(entry.name);
    }
    // MainThenTask entries are not part of this number, so moving a command between the two places
    // changes both expectations.
    EXPECT_EQ(main, 58u);
    // The dictionary's changes, whose answers count over every stored line.
    EXPECT_EQ(begun_on_main, (std::set<std::string_view>{
                                 "add_dictionary_entry", "edit_dictionary_entry",
                                 "set_dictionary_entry_enabled", "register_dictionary_pair"}));
}

TEST(Dispatch, NamesOutsideTheWiredTableAreDroppedUnanswered) {
    // The registry holds no state: the name alone must decide.
    CommandHost host{std::make_shared<StateRegistry>(), std::make_shared<TaskPool>()};
    // One letter off, another case, a trailing blank and a prefix.
    for (const char* name :
         {"get_meetinq", "Get_meeting", "get_meeting ", "get_meet", "", "list_meetings_and_more"}) {
        auto call = make_call(name, R"({"meetingId":1})");
        EXPECT_FALSE(dispatch_command(host, std::move(call.call))) << name;
        // Released without an answer: the promise is broken, never set.
        EXPECT_THROW(call.answer.get(), std::future_error) << name;
    }
    EXPECT_EQ(command_not_found_text("Get_meeting"), "Command Get_meeting not found");
}

TEST(Dispatch, ATaskCommandWithoutAWorkerIsRefusedWithAText) {
    auto no_threads = [](std::move_only_function<void()>) -> std::thread {
        throw std::system_error(EAGAIN, std::generic_category());
    };
    CommandHost host{std::make_shared<StateRegistry>(),
                     std::make_shared<TaskPool>(4, "test-task", no_threads)};
    auto call = make_call("recording_status");
    ::testing::internal::CaptureStderr();
    // True although the command never runs: the name was found and the call gets an answer. False
    // is kept for unknown names.
    EXPECT_TRUE(dispatch_command(host, std::move(call.call)));
    ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(call.wait(),
              testing::rejected(
                  R"("いまはこの操作を始められません。少し待ってから、もう一度試してください")"));
}

TEST(CallResolver, AnswersOnceAndRejectsWithAPlainString) {
    std::vector<CallAnswer> answers;
    CallResolver resolver([&](CallAnswer a) { answers.push_back(std::move(a)); });
    resolver.reject("会議が \"見つかりません\"");
    // The call is already rejected, so this second answer must be dropped and not reach the
    // callback.
    resolver.resolve(nlohmann::ordered_json());
    ASSERT_EQ(answers.size(), 1u);
    // The text is sent as a JSON string, hence the outer quotes and the escaped inner ones.
    EXPECT_EQ(answers[0], (CallAnswer{false, R"("会議が \"見つかりません\"")"}));
    EXPECT_TRUE(resolver.answered());
}

}  // namespace
}  // namespace sorvenda::commands
