#pragma once
// Start at login as an XDG autostart entry: "$XDG_CONFIG_HOME/autostart/jp.sorvenda.app.desktop"
// (without XDG_CONFIG_HOME, "$HOME/.config"), which starts the executable with "--autostart".
//
// Not thread-safe against itself for the same file; the commands call it from one place at a time.
// Errors are texts for the page: the file error's text with " (os error N)".

#include <expected>
#include <filesystem>
#include <string>

#include "base/env.h"
#include "base/errors.h"

namespace sorvenda::platform {

inline constexpr std::string_view kAutostartFileName = "jp.sorvenda.app.desktop";

// The entry's whole text for `executable`, its path quoted for the Exec key.
std::string autostart_entry_text(const std::filesystem::path& executable);

class Autostart {
  public:
    explicit Autostart(base::Environment env, std::filesystem::path executable);

    // The entry's path; an error when neither XDG_CONFIG_HOME nor HOME names a folder.
    std::expected<std::filesystem::path, std::string> entry_path() const;

    // Whether the entry exists and does not say Hidden=true.
    std::expected<bool, std::string> is_enabled() const;
    // Writes the entry atomically, creating its folders.
    std::expected<void, std::string> enable();
    // Removes the entry; one that is already gone is success.
    std::expected<void, std::string> disable();

  private:
    base::Environment env_;
    std::filesystem::path executable_;
};

// This process's executable, from /proc/self/exe.
std::expected<std::filesystem::path, base::IoError> current_executable();

}  // namespace sorvenda::platform
