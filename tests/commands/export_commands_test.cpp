/*
 * Runs the export commands on one stored meeting that has a transcript line but no minutes. The
 * fake dialogs answer as if closed, so the dialog tests expect null and no stored setting, and the
 * retry test puts its folder into the store itself before a file can be written.
 */
#include <gtest/gtest.h>

#include <string>

#include <nlohmann/json.hpp>

#include "commands/core_fixture_calls.h"
#include "store/settings.h"
#include "testing/temp_dir.h"

namespace sorvenda::commands {
namespace {

using testing::rejected;
using testing::resolved;

class ExportCommandsTest : public testing::CommandCoreTest {
  protected:
    // 1'700'000'000 with the fixture clock's offset.
    void add_meeting() {
        sql(core_->store,
            "INSERT INTO meetings (id, title, started_at, duration_seconds, status) "
            "VALUES (1, '定例', 1700000000, 60, 'completed');"
            "INSERT INTO transcript_lines (meeting_id, position, start_ms, end_ms, speaker, text) "
            "VALUES (1, 0, 2500, 3000, 'own', '始めます')");
    }
    sorvenda::testing::TempDir out_;
};

TEST_F(ExportCommandsTest, StateAndCancelledDialogsAnswerThroughTheTable) {
    add_meeting();
    EXPECT_EQ(answer("get_export_state", R"({"meetingId":1})"),
              resolved(R"({"minutes":false,"transcript":true,"auto_save_failure":null,)"
                       R"("auto_save_pending":false})"));
    EXPECT_EQ(answer("save_export_as", R"({"meetingId":1,"kind":"transcript"})"), resolved("null"));
    // Missing minutes are an error, unlike the closed dialog above, which resolves to null.
    EXPECT_EQ(answer("save_export_as", R"({"meetingId":1,"kind":"minutes"})"),
              rejected(R"("この会議には、まだ議事録がありません。")"));
    EXPECT_EQ(answer("choose_auto_save_folder"), resolved("null"));
    EXPECT_EQ(store::read_setting(core_->store, "auto_save_folder").value(), std::nullopt);
}

TEST_F(ExportCommandsTest, RetryAnswersTheFilesWritten) {
    add_meeting();
    // Neither setting is stored yet, and the answer names the switch, not the missing folder.
    EXPECT_EQ(
        answer("retry_auto_save", R"({"meetingId":1})"),
        rejected(R"("自動保存は切れています。設定の「整形処理後の自動保存」を入れてください。")"));
    ASSERT_TRUE(store::write_setting(core_->store, "auto_save_folder", out_.path().string()));
    ASSERT_TRUE(store::write_setting(core_->store, "auto_save_enabled", "1"));
    // 1700000000 is 22:13:20 UTC on 14 November 2023; nine hours ahead that is 07:13 on the 15th,
    // hence the date and 0713.
    const auto file = out_.path() / "2023-11-15 0713 定例 文字起こし.md";
    // Dumping the paths as JSON escapes them as the answer does, and ordered_json keeps folder
    // before files.
    const nlohmann::ordered_json expected = {{"folder", out_.path().string()},
                                             {"files", {file.string()}}};
    EXPECT_EQ(answer("retry_auto_save", R"({"meetingId":1})"), resolved(expected.dump()));
    EXPECT_TRUE(std::filesystem::exists(file));
}

}  // namespace
}  // namespace sorvenda::commands
