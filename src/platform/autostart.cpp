/*
 * Switches the program's start at login on and off through a desktop entry file in the user's
 * autostart folder. That file is the only record of the setting: enable writes it, disable deletes
 * it, and is_enabled reads it afresh. All three get its place from entry_path, which works it out
 * from the environment on each call. The entry's command line is escaped in two layers, first as a
 * quoted argument and then as a desktop entry string.
 */
#include "platform/autostart.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <string_view>
#include <system_error>

#include "base/atomic_file.h"
#include "base/unique_fd.h"

namespace sorvenda::platform {
namespace {

// The Exec key's quoting: inside double quotes `"`, `` ` ``, `$` and `\` take a backslash, a
// literal "%" is doubled (field codes); then the value's own escapes apply to the whole line.
std::string quoted_exec_argument(std::string_view argument) {
    // "/opt/50%" becomes "/opt/50%%" inside the quotes, and "/opt/a$b" becomes "/opt/a\$b". The
    // bytes of other UTF-8 characters never equal these ASCII marks and pass unchanged.
    std::string quoted = "\"";
    for (char c : argument) {
        if (c == '"' || c == '`' || c == '$' || c == '\\')
            quoted += '\\';
        if (c == '%')
            quoted += '%';
        quoted += c;
    }
    quoted += '"';
    return quoted;
}

// Must run after the quoting, because a reader undoes this layer first. The "\$" of a quoted path
// is thus written to the file as "\\$".
std::string escaped_string_value(std::string_view value) {
    std::string escaped;
    for (char c : value) {
        switch (c) {
            case '\\':
                escaped += "\\\\";
                break;
            case '\n':
                escaped += "\\n";
                break;
            case '\t':
                escaped += "\\t";
                break;
            case '\r':
                escaped += "\\r";
                break;
            default:
                escaped += c;
        }
    }
    return escaped;
}

std::string_view trim_ascii_blanks(std::string_view text) {
    const auto first = text.find_first_not_of(" \t");
    if (first == std::string_view::npos)
        return {};
    // A carriage return is dropped only at the end, where a file with CRLF line ends leaves one.
    const auto last = text.find_last_not_of(" \t\r");
    return text.substr(first, last - first + 1);
}

// Whether the [Desktop Entry] group says Hidden=true.
bool says_hidden(std::string_view text) {
    bool in_entry_group = false;
    while (!text.empty()) {
        const auto end = text.find('\n');
        std::string_view line = trim_ascii_blanks(text.substr(0, end));
        // The last line may lack a line feed. Adding 1 to npos would wrap to 0 and read the same
        // text for ever, so the rest is set to empty instead.
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
        if (line.empty() || line.front() == '#')
            continue;
        if (line.front() == '[') {
            // Any other group header switches the flag off again, so a Hidden key in, say, an
            // action group is ignored.
            in_entry_group = line == "[Desktop Entry]";
            continue;
        }
        const auto eq = line.find('=');
        if (!in_entry_group || eq == std::string_view::npos)
            continue;
        if (trim_ascii_blanks(line.substr(0, eq)) == "Hidden" &&
            trim_ascii_blanks(line.substr(eq + 1)) == "true")
            return true;
    }
    return false;
}

// The file's bytes; none when it does not exist.
std::expected<std::optional<std::string>, base::IoError> read_if_present(
    const std::filesystem::path& path) {
    auto fd = base::open_fd(path, O_RDONLY);
    if (!fd) {
        // Absence is an ordinary answer here and differs from an empty file, which gives an empty
        // string. Other failures, such as missing permission, remain errors.
        if (fd.error().os_code == ENOENT)
            return std::optional<std::string>();
        return std::unexpected(fd.error());
    }
    auto bytes = base::read_to_end(fd->get());
    if (!bytes)
        return std::unexpected(bytes.error());
    return std::optional<std::string>(std::move(*bytes));
}

}  // namespace

std::string AutostartError::message() const {
    switch (kind_) {
        case Kind::NoConfigFolder:
            return "自動起動の設定フォルダーが分かりません（XDG_CONFIG_HOME も HOME もありません）";
        case Kind::Io:
            return io_.text();
    }
    return {};
}

std::string autostart_entry_text(const std::filesystem::path& executable) {
    // The option stands outside the quotes, so it reaches the program as a separate argument.
    const std::string exec = quoted_exec_argument(executable.native()) + " --autostart";
    return "[Desktop Entry]\n"
           "Type=Application\n"
           "Name=Sorvenda\n"
           "Exec=" +
           escaped_string_value(exec) +
           "\n"
           "X-GNOME-Autostart-enabled=true\n"
           "NoDisplay=true\n";
}

Autostart::Autostart(base::Environment env, std::filesystem::path executable)
    : env_(std::move(env)), executable_(std::move(executable)) {}

std::expected<std::filesystem::path, AutostartError> Autostart::entry_path() const {
    std::filesystem::path config;
    // A relative XDG_CONFIG_HOME is invalid and ignored, as for every XDG base folder.
    if (auto xdg = env_.get("XDG_CONFIG_HOME"); xdg && std::filesystem::path(*xdg).is_absolute())
        config = *xdg;
    else if (auto home = env_.get("HOME"))
        config = std::filesystem::path(*home) / ".config";
    else
        return std::unexpected(AutostartError::no_config_folder());
    return config / "autostart" / kAutostartFileName;
}

// On means that the file exists and is not marked Hidden, which in a desktop entry amounts to its
// being deleted. Other keys, X-GNOME-Autostart-enabled among them, are not looked at.
std::expected<bool, AutostartError> Autostart::is_enabled() const {
    auto path = entry_path();
    if (!path)
        return std::unexpected(path.error());
    auto text = read_if_present(*path);
    if (!text)
        return std::unexpected(AutostartError::io(std::move(text.error())));
    return text->has_value() && !says_hidden(**text);
}

std::expected<void, AutostartError> Autostart::enable() {
    auto path = entry_path();
    if (!path)
        return std::unexpected(path.error());
    std::error_code ec;
    // Folders that already exist are no error, so enabling twice works.
    std::filesystem::create_directories(path->parent_path(), ec);
    if (ec)
        return std::unexpected(AutostartError::io(base::IoError::from_error_code(ec)));
    // Replaces the whole entry, so an earlier Hidden=true disappears and the current executable
    // path is written. A reader sees either the old file or the new one, not a half-written one.
    auto written = base::replace_file_atomically(*path, autostart_entry_text(executable_));
    if (!written)
        return std::unexpected(AutostartError::io(std::move(written.error())));
    return {};
}

std::expected<void, AutostartError> Autostart::disable() {
    auto path = entry_path();
    if (!path)
        return std::unexpected(path.error());
    // A file that is already gone is the wanted result, so disabling twice succeeds.
    if (::unlink(path->c_str()) != 0 && errno != ENOENT)
        return std::unexpected(AutostartError::io(base::IoError::from_errno(errno)));
    return {};
}

// Asks the kernel through /proc, so the answer does not depend on how the program was called or on
// its working folder.
std::expected<std::filesystem::path, base::IoError> current_executable() {
    std::error_code ec;
    auto path = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec)
        return std::unexpected(base::IoError::from_error_code(ec));
    return path;
}

}  // namespace sorvenda::platform
