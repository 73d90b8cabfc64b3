#include "minutes_llm/minutes_error.h"

#include <fmt/format.h>

namespace sorvenda::minutes_llm {
namespace {

std::string location_text(const TextLocation& location) {
    switch (location.kind) {
        case TextLocation::Kind::section:
            return fmt::format("「{}」", location.section);
        case TextLocation::Kind::task:
            return fmt::format("ToDo {} の内容", location.task_number);
        case TextLocation::Kind::none:
            break;
    }
    return "内容";
}

std::string owner_name_part(std::optional<std::size_t> task_number) {
    if (task_number)
        return fmt::format("ToDo {} の担当の名前", *task_number);
    return "担当の名前";
}

}  // namespace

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
            const auto* location = std::get_if<TextLocation>(&payload_);
            return fmt::format("{}に、長すぎる文があります。1 項目 {} 字までです。短くしてください",
                               location_text(location ? *location : TextLocation{}),
                               kMinutesItemMaxChars);
        }
        case Kind::OwnerNameTooLong: {
            const auto* number = std::get_if<std::optional<std::size_t>>(&payload_);
            return fmt::format("{}が長すぎます。{} 字までです。短くしてください",
                               owner_name_part(number ? *number : std::nullopt),
                               kOwnerNameMaxChars);
        }
        case Kind::TaskGone:
            return "その ToDo が見つかりません。議事録が作り直されたかもしれません。開き直してください";
        case Kind::EmptyTask:
            return "内容を入れてください。内容が空の ToDo は保存できません";
        case Kind::Store:
            if (const auto* error = std::get_if<store::StoreError>(&payload_))
                return error->message();
            return {};
        case Kind::CannotStart:
            if (const auto* error = std::get_if<base::IoError>(&payload_))
                return base::with_io_detail("議事録の作り直しを始められません", *error);
            return "議事録の作り直しを始められません";
    }
    return {};
}

}  // namespace sorvenda::minutes_llm
