#pragma once
// The service ports that need the window shell: the bookmark hot key (keybinder, X11), the file
// dialogs (GTK file choosers) and the clipboard. Safe to call from any thread: the GTK work is
// handed to the main thread and the caller waits for it. A dialog is shown on the main loop, never
// run from the caller's thread; its owner is the application's window that has the focus.

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "app/core_registry.h"
#include "base/env.h"
#include "ports/desktop.h"

namespace sorvenda::shell {

// "<Ctrl><Alt>B": Control, Alt and the B key.
inline constexpr const char* kBookmarkKeys = "<Ctrl><Alt>B";

// Presses reach the registered core's recording as bookmarks.
class BookmarkHotKey final : public ports::BookmarkShortcut {
  public:
    explicit BookmarkHotKey(std::shared_ptr<const app::CoreRegistry> registry);
    ~BookmarkHotKey() override;
    std::expected<void, ports::WorkError> register_shortcut() override;
    void unregister_shortcut() override;

    struct State;

  private:
    std::shared_ptr<State> state_;
};

inline constexpr std::string_view kSaveDialogTitle = "ファイルに保存";
inline constexpr std::string_view kFolderDialogTitle = "自動保存フォルダの選択";

// Every CR LF becomes LF, then every LF becomes CR LF; a lone CR stays.
std::string clipboard_line_ends(std::string_view text);

// The save dialog's answer when the user left the suggested name as it was but picked the other
// file type: the extension of the picked type, unless a file of that name exists. A name given
// without any extension gets the picked type's one likewise. Otherwise the path as chosen.
std::filesystem::path follow_picked_format(const std::filesystem::path& chosen,
                                           std::string_view suggested_name,
                                           ports::ExportFormat suggested,
                                           ports::ExportFormat picked);

// The audio picker (with its test hook), the save dialog and the folder dialog.
class GtkFileDialogs final : public ports::FileDialogs {
  public:
    explicit GtkFileDialogs(base::Environment env) : env_(std::move(env)) {}
    std::expected<std::optional<std::filesystem::path>, ports::WorkError> save_file_dialog(
        std::string_view suggested_name, ports::ExportFormat format) override;
    std::expected<std::optional<std::filesystem::path>, ports::WorkError> pick_folder_dialog()
        override;
    std::expected<std::optional<std::filesystem::path>, ports::WorkError> choose_audio_file()
        override;

  private:
    base::Environment env_;
};

// Puts the text on the desktop's clipboard with CR LF line ends.
class DesktopClipboard final : public ports::Clipboard {
  public:
    std::expected<void, ports::WorkError> put_text_on_clipboard(std::string_view text) override;
};

}  // namespace sorvenda::shell
