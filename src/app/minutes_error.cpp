/*
 * Turns a MinutesError into the Japanese sentence for the user. Most kinds have a fixed text; the
 * two length kinds build theirs from the ItemPlace payload, and the store and start failures from
 * the error they carry.
 */
#include "app/minutes_error.h"
#include "store/store_error.h"

#include <fmt/format.h>

namespace sorvenda::app {

// Each std::get below relies on the payload matching the kind and throws otherwise. The named
// factories keep that pairing, so MinutesError::of is only for kinds without a payload.
std::string MinutesError::message() const {
    switch (kind_) {
        case Kind::NotFound:
            return "会議が見つかりません";
        case Kind::NotCompleted:
            return "整形処理が終わっていない会議の議事録は、作り直せません。整形処理が終わってからにしてください";
        case Kind::Recording:
            return "録音中は議事録を作り直せません。録音を止めてからにしてください";
        case Kind::Busy:
            return "いま整形処理か議事録の作り直しをしています。終わってからにしてください";
        case Kind::ChosenFormatGone:
            return "選んだ書式が見つかりません。消されたかもしれません。書式を選び直してください";
        case Kind::NoMinutes:
            return "この会議には、まだ議事録がありません";
        case Kind::RevisionChanged:
            return "直した内容を保存できません。議事録が別の操作で変わったかもしれません。「キャンセル」で閉じてから、もう一度「編集」を押してください。閉じると入力した内容は消えるので、要る文は先に控えてください";
        case Kind::TextTooLong: {
            const auto& place = std::get<ItemPlace>(payload_);
            std::string where = "内容";
            if (place.label)
                where = fmt::format("「{}」", *place.label);
            else if (place.task_number)
                where = fmt::format("ToDo {} の内容", *place.task_number);
            return fmt::format("{}に、長すぎる文があります。1 項目 {} 字までです。短くしてください",
                               where, kMaxMinutesItemChars);
        }
        case Kind::OwnerNameTooLong: {
            const auto& place = std::get<ItemPlace>(payload_);
            const std::string name = place.task_number
                                         ? fmt::format("ToDo {} の担当の名前", *place.task_number)
                                         : std::string("担当の名前");
            return fmt::format("{}が長すぎます。{} 字までです。短くしてください", name,
                               kMaxOwnerNameChars);
        }
        case Kind::TaskGone:
            return "その ToDo が見つかりません。議事録が作り直されたかもしれません。開き直してください";
        // Unlike TaskGone, this text announces that the list is read again, so it suits only a
        // caller that does so.
        case Kind::DoneTaskGone:
            return "その ToDo が見つかりません。議事録が作り直されたかもしれません。一覧を読み直します";
        case Kind::EmptyTask:
            return "内容を入れてください。内容が空の ToDo は保存できません";
        case Kind::Store:
            return store::store_refusal_text(std::get<store::StoreError>(payload_));
        case Kind::CannotStart:
            return base::with_io_detail("議事録の作り直しを始められません",
                                        std::get<base::IoError>(payload_));
    }
    return {};
}

}  // namespace sorvenda::app
