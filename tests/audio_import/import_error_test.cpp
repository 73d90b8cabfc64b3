/*
 * Pins the user-facing text of ImportError and the two conversions that produce it from
 * lower-level errors. import_error_from_io and import_error_from_store both single out a full
 * disk, whichever layer reports it, and turn other failures into the general save or store error.
 * The message then carries the underlying detail in its closing parentheses where there is one.
 */
#include "audio_import/import_error.h"

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <cerrno>

namespace sorvenda::audio_import {
namespace {

TEST(ImportErrorMessage, EachVariantHasItsText) {
    const auto eio = base::IoError::from_errno(EIO);
    struct Case {
        ImportError error;
        std::string text;
    };
    // Texts are compared whole, so any change of wording must be made here too. Errors built from
    // an errno show the system's text and number, for example ENOENT as "os error 2" and EIO as
    // "os error 5".
    const Case cases[] = {
        {ImportError::open_failed(base::IoError::from_errno(ENOENT)),
         "ファイルを開けませんでした。ファイルがあるか、ほかのアプリで使っていないかを確かめて、もう一度選んでください（詳細: No such file or directory (os error 2)）"},
        {ImportError::unsupported(),
         "このファイルは読み込めません。読み込める形式は WAV・MP3・M4A（AAC）・FLAC です。ほかの形式のときは、読める形式で書き出し直してから、もう一度選んでください。"},
        {ImportError::undecodable("音声の流れが見つかりません"),
         "ファイルの音声を読み取れませんでした。壊れているか、対応していない作りかもしれません。読み込める形式は WAV・MP3・M4A（AAC）・FLAC です。（詳細: 音声の流れが見つかりません）"},
        {ImportError::no_audio(), "音声が入っていないファイルです。別のファイルを選んでください。"},
        {ImportError::too_long(),
         "音声が長すぎます。読み込めるのは 4 時間までです。区切ってから、もう一度選んでください。"},
        {ImportError::disk_full(),
         "空き容量が足りないので、読み込めませんでした。空きを作ってから、もう一度読み込んでください。"},
        {ImportError::save_failed(eio),
         "読み込んだ音声を保存できませんでした。もう一度試してください（詳細: Input/output error (os error 5)）"},
        {ImportError::recording_in_progress(),
         "録音中は録音ファイルを読み込めません。録音を止めてから、もう一度読み込んでください。"},
        {ImportError::recording_started(),
         "録音を始めたので、読み込みをやめました。録音を止めてから、もう一度読み込んでください。"},
        {ImportError::store(store::StoreError::folder(eio)),
         "会議を記録できませんでした。もう一度試してください（詳細: Input/output error (os error 5)）"},
        {ImportError::dialog_failed("no display"),
         "ファイルを選ぶ画面を開けませんでした。もう一度試してください（詳細: no display）"},
        {ImportError::no_file_chosen(),
         "読み込むファイルが選ばれていません。もう一度「録音ファイルの読み込み」を押して、ファイルを選んでください。"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.error.message(), c.text);
    }
}

TEST(ImportErrorConversions, AFullDiskIsDiskFull) {
    // Running out of space and running over a disk quota (EDQUOT) ask the same of the user, so
    // both become disk_full, as does a storage-full error built without an errno.
    EXPECT_EQ(import_error_from_io(base::IoError::from_errno(ENOSPC)), ImportError::disk_full());
    EXPECT_EQ(import_error_from_io(base::IoError::from_errno(EDQUOT)), ImportError::disk_full());
    EXPECT_EQ(import_error_from_io(base::IoError::storage_full_kind("full")),
              ImportError::disk_full());
    // Only the kind is compared here: a permission error is not about space, so it must land in
    // the general save failure.
    EXPECT_EQ(import_error_from_io(base::IoError::from_errno(EACCES)).kind(),
              ImportError::Kind::SaveFailed);

    // Both are SQLite failures and differ in their code and text, so this pair shows that the
    // conversion tells a full database from a locked one. The full case must match disk_full,
    // which has no detail, while the locked one keeps SQLite's text in the message.
    const store::DbError full{SQLITE_FULL, "database or disk is full"};
    const store::DbError locked{SQLITE_BUSY, "database is locked"};
    EXPECT_EQ(import_error_from_store(store::StoreError::sqlite(full)), ImportError::disk_full());
    // A store error can also wrap a plain file error, and a full disk has to be recognised through
    // that wrapping.
    EXPECT_EQ(import_error_from_store(store::StoreError::files(base::IoError::from_errno(ENOSPC))),
              ImportError::disk_full());
    const ImportError other = import_error_from_store(store::StoreError::sqlite(locked));
    EXPECT_EQ(other.kind(), ImportError::Kind::Store);
    EXPECT_EQ(other.message(),
              "会議を記録できませんでした。もう一度試してください（詳細: database is locked）");
}

}  // namespace
}  // namespace sorvenda::audio_import
