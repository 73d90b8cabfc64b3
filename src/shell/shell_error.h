#pragma once
// The error of the window shell: its windows, the tray and the application's start. One fixed
// text per variant; the variants that carry a cause show it in their text.

#include <string>
#include <string_view>

namespace sorvenda::shell {

class ShellError {
  public:
    enum class Kind {
        WindowMissing,  // "ウィンドウ「{label}」がありません"
        WindowExists,   // "ウィンドウ「{label}」はもうあります"
        NoPointer,      // "マウスが見つかりません"
        MiniCreate,     // "ミニ表示を作れません: {cause}"
        PromptCreate,   // "会議の問いかけのバーを作れません: {cause}"
        NoTrayHost,     // "タスクトレイを表示する場所がありません"
        TrayImage,      // "画像を作れません"
        TrayImageSave,  // the toolkit's text, else "画像を保存できません"
        TrayIcon,       // "タスクトレイのアイコンを作れません"
        NoDataFolder,  // "アプリのデータの置き場が分かりません（HOME がありません）"
        CoreStart,    // the core's own text
        TaskRefused,  // the task pool's text: no worker could take the task
    };

    static ShellError window_missing(std::string_view label) {
        return ShellError(Kind::WindowMissing, std::string(label));
    }
    static ShellError window_exists(std::string_view label) {
        return ShellError(Kind::WindowExists, std::string(label));
    }
    static ShellError no_pointer() { return ShellError(Kind::NoPointer, {}); }
    static ShellError mini_create(const ShellError& cause) {
        return ShellError(Kind::MiniCreate, cause.message());
    }
    static ShellError prompt_create(const ShellError& cause) {
        return ShellError(Kind::PromptCreate, cause.message());
    }
    static ShellError no_tray_host() { return ShellError(Kind::NoTrayHost, {}); }
    static ShellError tray_image() { return ShellError(Kind::TrayImage, {}); }
    // `toolkit_text` empty: the toolkit gave no text.
    static ShellError tray_image_save(std::string toolkit_text) {
        return ShellError(Kind::TrayImageSave, std::move(toolkit_text));
    }
    static ShellError tray_icon() { return ShellError(Kind::TrayIcon, {}); }
    static ShellError no_data_folder() { return ShellError(Kind::NoDataFolder, {}); }
    static ShellError core_start(std::string core_text) {
        return ShellError(Kind::CoreStart, std::move(core_text));
    }
    static ShellError task_refused(std::string pool_text) {
        return ShellError(Kind::TaskRefused, std::move(pool_text));
    }

    Kind kind() const { return kind_; }
    std::string message() const;

    bool operator==(const ShellError&) const = default;

  private:
    ShellError(Kind kind, std::string detail) : kind_(kind), detail_(std::move(detail)) {}
    Kind kind_;
    std::string detail_;  // the label, the cause or the outside text, by kind
};

}  // namespace sorvenda::shell
