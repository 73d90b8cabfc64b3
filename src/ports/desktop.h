#pragma once
// Ports 8, 9, 11 and 12: who uses the microphone, the bookmark hot key, the clipboard and the file
// dialogs. The dialogs block their caller until the user closes them.

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ports/export_format.h"
#include "ports/work_error.h"

namespace sorvenda::ports {

class MicUsers {
  public:
    virtual ~MicUsers() = default;
    // The executable paths of the other processes that capture from a microphone now, or a text
    // saying why they cannot be listed.
    virtual std::expected<std::vector<std::string>, std::string> list_mic_users() = 0;
};

class BookmarkShortcut {
  public:
    virtual ~BookmarkShortcut() = default;
    virtual std::expected<void, WorkError> register_shortcut() = 0;
    // A failure is the implementation's to log.
    virtual void unregister_shortcut() = 0;
};

// What a set of ports has without the window shell: there is no hot key, so registering answers
// NotReady and a recording runs without it.
class NoBookmarkShortcut final : public BookmarkShortcut {
  public:
    std::expected<void, WorkError> register_shortcut() override {
        return std::unexpected(WorkError::not_ready());
    }
    void unregister_shortcut() override {}
};

class Clipboard {
  public:
    virtual ~Clipboard() = default;
    virtual std::expected<void, WorkError> put_text_on_clipboard(std::string_view text) = 0;
};

// Each dialog answers the chosen path, none when the user cancelled, or a failure.
class FileDialogs {
  public:
    virtual ~FileDialogs() = default;
    virtual std::expected<std::optional<std::filesystem::path>, WorkError> save_file_dialog(
        std::string_view suggested_name, ExportFormat format) = 0;
    virtual std::expected<std::optional<std::filesystem::path>, WorkError> pick_folder_dialog() = 0;
    virtual std::expected<std::optional<std::filesystem::path>, WorkError> choose_audio_file() = 0;
};

// What a dialog answers for the path the user chose: a path whose name is not valid UTF-8 could
// be neither shown nor stored as text, so it is the choice's failure (the system's text for an
// invalid character, EILSEQ); none and other paths pass unchanged.
std::expected<std::optional<std::filesystem::path>, WorkError> refuse_path_not_unicode(
    std::optional<std::filesystem::path> chosen);

}  // namespace sorvenda::ports
