/*
 * Checks the Japanese text of MinutesError values by building a table of errors and expected
 * texts, then comparing message() in one loop. Errors made from a bare kind have a fixed sentence,
 * while the others work a place, a number or an underlying error into theirs.
 */
#include <gtest/gtest.h>

#include <cerrno>

#include "app/minutes_error.h"
#include "store/store_error.h"

namespace sorvenda::app {
namespace {

using Kind = MinutesError::Kind;

TEST(MinutesError, EveryVariantWritesItsText) {
    const auto store_error = store::StoreError::folder(base::IoError::from_errno(EACCES));
    // Both store errors come from the same folder call and differ by errno alone. ENOSPC must
    // still come out as the store's disk-full text, while EACCES keeps the store's own message.
    const auto full_disk = store::StoreError::folder(base::IoError::from_errno(ENOSPC));
    const std::vector<std::pair<MinutesError, std::string>> cases = {
        {MinutesError::of(Kind::NotFound), "会議が見つかりません"},
        {MinutesError::of(Kind::NotCompleted),
         "整形処理が終わっていない会議の議事録は、作り直せません。整形処理が終わってからにしてください"},
        {MinutesError::of(Kind::Recording),
         "録音中は議事録を作り直せません。録音を止めてからにしてください"},
        {MinutesError::of(Kind::Busy),
         "いま整形処理か議事録の作り直しをしています。終わってからにしてください"},
        {MinutesError::of(Kind::ChosenFormatGone),
         "選んだ書式が見つかりません。消されたかもしれません。書式を選び直してください"},
        {MinutesError::of(Kind::NoMinutes), "この会議には、まだ議事録がありません"},
        {MinutesError::of(Kind::RevisionChanged),
         "直した内容を保存できません。議事録が別の操作で変わったかもしれません。「キャンセル」で閉じてから、もう一度「編集」を押してください。閉じると入力した内容は消えるので、要る文は先に控えてください"},
        {MinutesError::text_too_long(ItemPlace::none()),
         "内容に、長すぎる文があります。1 項目 2000 字までです。短くしてください"},
        {MinutesError::text_too_long(ItemPlace::heading("議題")),
         "「議題」に、長すぎる文があります。1 項目 2000 字までです。短くしてください"},
        {MinutesError::text_too_long(ItemPlace::task(2)),
         "ToDo 2 の内容に、長すぎる文があります。1 項目 2000 字までです。短くしてください"},
        {MinutesError::owner_name_too_long(3),
         "ToDo 3 の担当の名前が長すぎます。30 字までです。短くしてください"},
        {MinutesError::owner_name_too_long(std::nullopt),
         "担当の名前が長すぎます。30 字までです。短くしてください"},
        {MinutesError::of(Kind::TaskGone),
         "その ToDo が見つかりません。議事録が作り直されたかもしれません。開き直してください"},
        {MinutesError::of(Kind::DoneTaskGone),
         "その ToDo が見つかりません。議事録が作り直されたかもしれません。一覧を読み直します"},
        {MinutesError::of(Kind::EmptyTask),
         "内容を入れてください。内容が空の ToDo は保存できません"},
        {MinutesError::store(store_error), store_error.message()},
        {MinutesError::store(full_disk), std::string(store::kDiskFullSaveText)},
        {MinutesError::cannot_start(base::IoError::from_errno(EAGAIN)),
         "議事録の作り直しを始められません（詳細: Resource temporarily unavailable (os error "
         "11)）"},
    };
    for (const auto& [error, text] : cases)
        EXPECT_EQ(error.message(), text);
}

}  // namespace
}  // namespace sorvenda::app
