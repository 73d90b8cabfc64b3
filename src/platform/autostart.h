#pragma once
// Start at login as an XDG autostart entry: "$XDG_CONFIG_HOME/autostart/jp.sorvenda.app.desktop"
// (without XDG_CONFIG_HOME, "$HOME/.config"), which starts the executable with "--autostart".
//
// Not thread-safe against itself for the same file; the commands call it from one place at a time.

#include <expected>
#include <filesystem>
#include <string>

#include "base/env.h"
#include "base/errors.h"

namespace sorvenda::platform {

inline constexpr std::string_view kAutostartFileName = "jp.sorvenda.app.desktop";

// Why the entry could not be read, written or removed.
class AutostartError {
  public:
    enum class Kind {
        NoConfigFolder,  // neither XDG_CONFIG_HOME nor HOME names a folder
        Io,              // the entry or its folder could not be read, written or removed
    };

    static AutostartError no_config_folder() { return AutostartError(Kind::NoConfigFolder, {}); }
    static AutostartError io(base::IoError error) {
        return AutostartError(Kind::Io, std::move(error));
    }

    Kind kind() const { return kind_; }
    // The file error of Io; empty for NoConfigFolder.
    const base::IoError& io_error() const { return io_; }

    // "自動起動の設定フォルダーが分かりません（XDG_CONFIG_HOME も HOME もありません）", or the file
    // error's text with " (os error N)".
    std::string message() const;

    bool operator==(const AutostartError&) const = default;

  private:
    AutostartError(Kind kind, base::IoError io) : kind_(kind), io_(std::move(io)) {}
    Kind kind_;
    base::IoError io_;
};

// The entry's whole text for `executable`, its path quoted for the Exec key.
std::string autostart_entry_text(const std::filesystem::path& executable);

class Autostart {
  public:
    explicit Autostart(base::Environment env, std::filesystem::path executable);

    // The entry's path; NoConfigFolder when neither XDG_CONFIG_HOME nor HOME names a folder.
    std::expected<std::filesystem::path, AutostartError> entry_path() const;

    // Whether the entry exists and does not say Hidden=true.
    std::expected<bool, AutostartError> is_enabled() const;
    // Writes the entry atomically, creating its folders.
    std::expected<void, AutostartError> enable();
    // Removes the entry; one that is already gone is success.
    std::expected<void, AutostartError> disable();

  private:
    base::Environment env_;
    std::filesystem::path executable_;
};

// This process's executable, from /proc/self/exe.
std::expected<std::filesystem::path, base::IoError> current_executable();

}  // namespace sorvenda::platform
