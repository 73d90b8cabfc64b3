/*
 * Checks the text that message() gives for ShellError values built by their factory functions. A
 * single table pairs each error with its expected text, and one loop compares them.
 */
#include "shell/shell_error.h"

#include <gtest/gtest.h>

namespace sorvenda::shell {
namespace {

// The texts are the ones the log and the page always showed, byte for byte.
TEST(ShellErrorTest, EachKindHasItsText) {
    // mini_create and prompt_create take another ShellError and put its text after their own and a
    // colon. The window_exists wording therefore shows up in three rows, and changing it means
    // changing all three. core_start passes its text through unchanged.
    const struct {
        ShellError error;
        const char* text;
    } cases[] = {
        {ShellError::window_missing("mini"), "ウィンドウ「mini」がありません"},
        {ShellError::window_exists("main"), "ウィンドウ「main」はもうあります"},
        {ShellError::no_pointer(), "マウスが見つかりません"},
        {ShellError::mini_create(ShellError::window_exists("mini")),
         "ミニ表示を作れません: ウィンドウ「mini」はもうあります"},
        {ShellError::prompt_create(ShellError::window_exists("meeting-prompt")),
         "会議の問いかけのバーを作れません: ウィンドウ「meeting-prompt」はもうあります"},
        {ShellError::no_tray_host(), "タスクトレイを表示する場所がありません"},
        {ShellError::tray_image(), "画像を作れません"},
        {ShellError::tray_image_save("Permission denied"), "Permission denied"},
        {ShellError::tray_image_save(""), "画像を保存できません"},
        {ShellError::tray_icon(), "タスクトレイのアイコンを作れません"},
        {ShellError::no_data_folder(), "アプリのデータの置き場が分かりません（HOME がありません）"},
        {ShellError::core_start("会議の保存先を扱えません: disk I/O error"),
         "会議の保存先を扱えません: disk I/O error"},
    };
    // EXPECT keeps the loop going, so one wrong text does not hide the rows after it.
    for (const auto& c : cases)
        EXPECT_EQ(c.error.message(), c.text);
}

}  // namespace
}  // namespace sorvenda::shell
