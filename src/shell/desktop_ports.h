#pragma once
// The service ports that need the window shell: the bookmark hot key (keybinder, X11) and the
// audio file picker (a GTK file chooser). Safe to call from any thread: the GTK work is handed to
// the main thread and the caller waits for it.

#include <memory>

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

// The audio picker (with its test hook); the save and folder dialogs are not offered yet and
// answer NotReady.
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

}  // namespace sorvenda::shell
