/*
 * Turns an error's kind and detail into its Japanese text; kinds that carry no detail return a
 * fixed one.
 */
#include "shell/shell_error.h"

#include <fmt/format.h>

#include "app/windows.h"

namespace sorvenda::shell {

std::string ShellError::message() const {
    switch (kind_) {
        case Kind::WindowMissing:
            return fmt::format("ウィンドウ「{}」がありません", detail_);
        case Kind::WindowExists:
            return fmt::format("ウィンドウ「{}」はもうあります", detail_);
        case Kind::NoPointer:
            return "マウスが見つかりません";
        case Kind::MiniCreate:
            // fmt::runtime puts off the check of the pattern to this call: one that does not fit
            // the single argument throws here instead of failing to compile.
            return fmt::format(fmt::runtime(app::kMiniCreateFailed), detail_);
        case Kind::PromptCreate:
            return fmt::format("会議の問いかけのバーを作れません: {}", detail_);
        case Kind::NoTrayHost:
            return "タスクトレイを表示する場所がありません";
        case Kind::TrayImage:
            return "画像を作れません";
        case Kind::TrayImageSave:
            return detail_.empty() ? "画像を保存できません" : detail_;
        case Kind::TrayIcon:
            return "タスクトレイのアイコンを作れません";
        case Kind::NoDataFolder:
            return "アプリのデータの置き場が分かりません（HOME がありません）";
        case Kind::CoreStart:
        case Kind::TaskRefused:
            return detail_;
    }
    // Reached only by a value outside the enumerators.
    return detail_;
}

}  // namespace sorvenda::shell
