// Another program holds the store's file locked (a database tool left in a transaction): each
// command the page sends waits for it about once, however many statements it runs, and then says
// which file another program is using; once the lock goes, the commands answer again.
#include <gtest/gtest.h>

#include <sqlite3.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <utility>

#include "commands/core_fixture_calls.h"
#include "store/db.h"
#include "store/meetings.h"
#include "store/store.h"
#include "testing/limits.h"

namespace sorvenda::commands {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

class BusyStoreCommandsTest : public testing::CommandCoreTest {};

TEST_F(BusyStoreCommandsTest, ACommandWaitsAboutOnceForAnotherProgramsLockAndSaysWhichFile) {
    for (int i = 0; i < 3; ++i)
        ASSERT_TRUE(
            store::insert_imported_meeting(core_->store, "予算の会議", 1'700'000'000 + i, 60));
    // The other program: the plain SQLite library, as a database tool opens the file.
    const fs::path file = data_dir() / store::kDatabaseFileName;
    sqlite3* holder = nullptr;
    ASSERT_EQ(sqlite3_open_v2(file.c_str(), &holder, SQLITE_OPEN_READWRITE, nullptr), SQLITE_OK);
    sqlite3_busy_timeout(holder, static_cast<int>(sorvenda::testing::limits::wait().count()));
    ASSERT_EQ(sqlite3_exec(holder, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr), SQLITE_OK);

    const std::string says =
        "\"会議の保存先を扱えません: database is locked。会議の保存先のファイル「" +
        (fs::canonical(data_dir()) / store::kDatabaseFileName).string() +
        "」を、ほかのプログラムが使っているので、いまは読み書きできません。そのプログラムを閉じる"
        "か、使い終わるのを待ってから、もう一度お試しください。\"";
    struct Sent {
        std::string command;
        std::string payload;
    };
    // The search and the ToDo list read in many statements, on threads of their own too; one at
    // a time, as each would wait for the store's lock behind another.
    for (const auto& [command, payload] :
         {std::pair{"search_meetings", R"({"query":"予算"})"}, std::pair{"task_list", "{}"},
          std::pair{"list_meetings", "{}"}}) {
        const auto began = Clock::now();
        auto call = testing::make_call(command, payload);
        ASSERT_TRUE(dispatch_command(CommandHost{states_, tasks_}, std::move(call.call)));
        const auto got = call.wait(sorvenda::testing::limits::slow_wait());
        ASSERT_TRUE(got) << command << " was not answered";
        EXPECT_EQ(*got, testing::rejected(says)) << command;
        // About one wait of the command's own, not one per statement (the search's were four,
        // 20 s): its statements, its threads and its waits for the store lock count together;
        // the index's background waits for the file only briefly under the store lock.
        EXPECT_LT(Clock::now() - began, 2 * store::kCommandLockWait) << command;
    }

    ASSERT_EQ(sqlite3_exec(holder, "ROLLBACK", nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(holder);
    const CallAnswer listed = answer("list_meetings");
    EXPECT_TRUE(listed.resolved) << listed.json_text();
}

}  // namespace
}  // namespace sorvenda::commands
