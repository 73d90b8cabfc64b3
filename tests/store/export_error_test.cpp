/*
 * Checks the messages a user sees when an export fails, then the two settings functions that sit
 * beside them. Message tests build errors directly, without touching a disk or clipboard; the
 * folder and file name tests go through a store and read the settings back.
 */
#include "store/export_error.h"

#include <gtest/gtest.h>

#include <cerrno>

#include "store/export_names.h"
#include "store/settings.h"
#include "store_fixture.h"

namespace sorvenda::store {
namespace {

TEST(ExportError, TextsWithTheirDetails) {
    using Kind = ExportError::Kind;
    EXPECT_EQ(ExportError::nothing_yet(exports::ExportKind::Transcript).message(),
              "この会議には、まだ文字起こしがありません。");
    EXPECT_EQ(ExportError::of(Kind::FileNameTooLong).message(), "ファイル名は 100 字までです。");
    // The error number picks the text: a full disk gets advice without the path, a denied write
    // names the file and how to unlock it, and EIO falls to the general wording with the system's
    // detail added.
    EXPECT_EQ(ExportError::write_failed("/d/a.md", base::IoError::from_errno(ENOSPC)).message(),
              "空き容量が足りなくなりました。空きを作ってから、もう一度保存してください。");
    const auto denied = ExportError::write_failed("/d/a.md", base::IoError::from_errno(EACCES));
    EXPECT_EQ(
        denied.message(),
        base::with_io_detail(
            "「/d/a.md」に書き込めません。書き込める場所を選び直すか、ファイルの「読み取り専用」を外してください。",
            base::IoError::from_errno(EACCES)));
    EXPECT_EQ(ExportError::write_failed("/d/a.md", base::IoError::from_errno(EIO)).message(),
              base::with_io_detail(
                  "「/d/a.md」を保存できませんでした。保存先を確かめて、もう一度試してください。",
                  base::IoError::from_errno(EIO)));
    EXPECT_EQ(
        ExportError::clipboard_failed(ports::WorkError::failed("占有")).message(),
        "コピーできませんでした。ほかのアプリがクリップボードを使っているかもしれません。少し待って、もう一度試してください。（詳細: 占有）");
    // A path may hold bytes that are not UTF-8; the stray 0xFF appears as U+FFFD so the message
    // remains valid text.
    EXPECT_EQ(
        ExportError::folder_not_found(std::string("/x/\xff")).message(),
        "保存先のフォルダが見つかりません（/x/\uFFFD）。設定で、保存先を選び直してください。");
}

class AutoSaveFolderTest : public testing::StoreTest {};

TEST_F(AutoSaveFolderTest, OnlyAnExistingFolderIsStored) {
    const auto gone = dir_ / "gone";
    auto refused = write_auto_save_folder(store_, gone);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind(), ExportError::Kind::FolderNotFound);
    // The refused folder must not be left behind in the settings.
    EXPECT_EQ(read_setting(store_, "auto_save_folder").value(), std::nullopt);
    ASSERT_TRUE(write_auto_save_folder(store_, dir_.path()));
    EXPECT_EQ(read_setting(store_, "auto_save_folder").value(), dir_.path().string());
}

TEST_F(AutoSaveFolderTest, SampleFollowsTheStoredSettings) {
    EXPECT_EQ(file_name_sample(store_).value(), "2026-11-14 1000 週次定例 議事録.md");
    // Stored names are matched by exact case, so "Japanese" is not recognised and the date below
    // keeps its hyphens. The new template drops the time, and the text format changes .md to .txt.
    ASSERT_TRUE(write_setting(store_, "file_name_date_format", "Japanese"));
    ASSERT_TRUE(write_setting(store_, "file_name_form", "{日付}_{会議の名前}"));
    ASSERT_TRUE(write_setting(store_, "export_format", "text"));
    EXPECT_EQ(file_name_sample(store_).value(), "2026-11-14_週次定例 議事録.txt");
}

}  // namespace
}  // namespace sorvenda::store
