#pragma once
// Hands a web address or a settings page to the desktop: web pages go to the default browser
// through xdg-open, the two settings pages that the application offers to open go to the
// desktop's own program for them. The program is started directly (never through a shell) with
// the address as one argument, and is not waited for: it is reparented to the system, outlives
// this process and leaves no zombie behind.

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/env.h"
#include "base/errors.h"
#include "ports/launcher.h"

namespace sorvenda::platform {

using ports::LaunchError;

// A program and its arguments (without argv[0]).
struct LaunchCommand {
    std::string program;
    std::vector<std::string> args;

    bool operator==(const LaunchCommand&) const = default;
};

// The command that opens `target`: the sound settings of the desktop ("gnome-control-center
// sound"), its disk-usage view ("baobab") for the storage page, and "xdg-open <target>" for every
// other address. None when the target does not begin with a URI scheme (letters, then letters,
// digits, "+", "-" or ".", then ":"), so that no target can pass as an option of the program.
std::optional<LaunchCommand> launch_command_for(std::string_view target);

// The file that `program` names: itself when it contains "/", else the first executable regular
// file of that name in the folders of `path_list` (":"-separated; an empty entry is the current
// folder). ENOENT when there is none, EACCES when one was found but none is executable.
std::expected<std::string, base::IoError> find_program(std::string_view program,
                                                       std::string_view path_list);

// Starts `command` detached: in a new session, standard input on /dev/null, the signal mask and
// dispositions reset, no descriptor of this process inherited but standard output and error.
// Succeeds once the program's image has replaced the child; a failure to find or start it is
// returned. `path_list` is searched for the program.
std::expected<void, LaunchError> spawn_detached(const LaunchCommand& command,
                                                std::string_view path_list);

// The Linux launcher: `launch_command_for`, then `spawn_detached` with PATH of `env` (or the
// system's default folders when PATH is unset).
class DesktopLauncher final : public ports::Launcher {
  public:
    explicit DesktopLauncher(base::Environment env = base::Environment::process())
        : env_(std::move(env)) {}
    std::expected<void, LaunchError> open(std::string_view target) override;

  private:
    base::Environment env_;
};

}  // namespace sorvenda::platform
