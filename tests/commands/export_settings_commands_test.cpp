/*
 * Changes the export settings through their commands and checks both sides of each change: the
 * answer, which carries the settings as they now stand, and the value in the store. Refused input
 * must leave the stored value as it was, so the tests read the setting again after a rejection.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "commands/core_fixture_calls.h"
#include "store/settings.h"

namespace sorvenda::commands {
namespace {

using testing::rejected;
using testing::resolved;

class ExportSettingsCommandsTest : public testing::CommandCoreTest {
  protected:
    // nullopt means the setting was never written, which differs from a stored "0". A failed read
    // also gives nullopt, but fails the test first.
    std::optional<std::string> setting(std::string_view key) {
        auto value = store::read_setting(core_->store, key);
        EXPECT_TRUE(value) << value.error().message();
        return value ? *value : std::nullopt;
    }
    // Builds the payload with the JSON library, so that any quote or backslash in form is escaped.
    CallAnswer set_form(const std::string& form) {
        return answer("set_file_name_form", nlohmann::ordered_json{{"form", form}}.dump());
    }
};

std::string repeat(std::string_view piece, std::size_t n) {
    std::string out;
    for (std::size_t i = 0; i < n; ++i)
        out += piece;
    return out;
}

TEST_F(ExportSettingsCommandsTest, ExportFormatIsStoredAndReadBack) {
    EXPECT_EQ(answer("set_export_format", R"({"format":"text"})"),
              resolved(R"({"format":"text","auto_save":false,"folder":null})"));
    EXPECT_EQ(setting("export_format"), "text");
    // Format names are matched by exact case, and the earlier value survives the refusal.
    const auto upper = answer("set_export_format", R"({"format":"TEXT"})");
    EXPECT_EQ(upper, rejected(R"("invalid args `format` for command `set_export_format`: )"
                              R"(unknown variant `TEXT`, expected `markdown` or `text`")"));
    EXPECT_EQ(setting("export_format"), "text");
}

TEST_F(ExportSettingsCommandsTest, AutoSaveNeedsAFolderOnlyToSwitchOn) {
    EXPECT_EQ(
        answer("set_auto_save", R"({"enabled":true})"),
        rejected(
            R"("自動保存先のフォルダが決まっていません。設定で、フォルダを選んでください。")"));
    EXPECT_EQ(setting("auto_save_enabled"), std::nullopt);
    // Switching off asks for no folder and stores "0", where the refused switch-on above stored
    // nothing.
    EXPECT_EQ(answer("set_auto_save", R"({"enabled":false})"),
              resolved(R"({"format":"markdown","auto_save":false,"folder":null})"));
    EXPECT_EQ(setting("auto_save_enabled"), "0");
    // Written straight to the store because the fixture's folder dialog always closes without a
    // choice.
    ASSERT_TRUE(store::write_setting(core_->store, "auto_save_folder", "/srv/minutes"));
    EXPECT_EQ(answer("set_auto_save", R"({"enabled":true})"),
              resolved(R"({"format":"markdown","auto_save":true,"folder":"/srv/minutes"})"));
}

TEST_F(ExportSettingsCommandsTest, FileNameFormIsTrimmedAndLimitedTo100Characters) {
    // U+3000, the full-width space, is trimmed like an ordinary blank, so nothing is left of this
    // name.
    EXPECT_EQ(set_form(" \u3000 "), rejected(R"("ファイル名を入れてください。")"));
    EXPECT_EQ(set_form(repeat("字", 101)), rejected(R"("ファイル名は 100 字までです。")"));
    EXPECT_EQ(setting("file_name_form"), std::nullopt);
    const std::string hundred = repeat("字", 100);
    // The limit applies after trimming and counts characters, not bytes: 103 characters come in,
    // 100 remain, and those take 300 bytes in UTF-8.
    EXPECT_EQ(set_form("\u3000 " + hundred + " "),
              resolved(R"({"form":")" + hundred +
                       R"(","date_format":"hyphen","time_format":"compact"})"));
    EXPECT_EQ(setting("file_name_form"), hundred);
}

TEST_F(ExportSettingsCommandsTest, DateAndTimeFormatsAndTheSample) {
    EXPECT_EQ(answer("get_file_name_sample"), resolved(R"("2026-11-14 1000 週次定例 議事録.md")"));
    EXPECT_EQ(answer("set_file_name_date_format", R"({"format":"japanese"})"),
              resolved(R"({"form":"{日付} {時刻} {会議の名前}","date_format":"japanese",)"
                       R"("time_format":"compact"})"));
    EXPECT_EQ(setting("file_name_date_format"), "japanese");
    // hyphen is a date format only; the time formats do not include it.
    EXPECT_FALSE(answer("set_file_name_time_format", R"({"format":"hyphen"})").resolved);
    EXPECT_TRUE(answer("set_file_name_time_format", R"({"format":"japanese"})").resolved);
    ASSERT_TRUE(answer("set_export_format", R"({"format":"text"})").resolved);
    // All three changes show in the sample: the date, the time and the .txt ending.
    EXPECT_EQ(answer("get_file_name_sample"),
              resolved(R"("2026年11月14日 10時00分 週次定例 議事録.txt")"));
}

}  // namespace
}  // namespace sorvenda::commands
