/*
 * Turns an address into a command and starts it as a process of its own. DesktopLauncher::open
 * picks the command, looks up PATH and hands both to spawn_detached, which resolves the file,
 * prepares what the child needs and forks; the child forks once more. A pipe tells how it went: it
 * closes by itself when the program is executed, or carries an errno when a step in the child
 * fails.
 */
#include "platform/launcher.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include <fmt/format.h>

#include "base/unique_fd.h"
#include "platform/child_spawn.h"

namespace sorvenda::platform {
namespace {

// Used when PATH is unset, as the C library's own search does.
constexpr std::string_view kDefaultPathList = "/usr/local/bin:/usr/bin:/bin";

// Compares ranges because std::isalpha depends on the locale and is undefined for negative char
// values.
bool is_ascii_alpha(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

bool is_scheme_char(char c) {
    return is_ascii_alpha(c) || (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
}

bool begins_with_scheme(std::string_view target) {
    if (target.empty() || !is_ascii_alpha(target[0]))
        return false;
    std::size_t i = 1;
    while (i < target.size() && is_scheme_char(target[i]))
        ++i;
    return i < target.size() && target[i] == ':';
}

LaunchError not_started(std::string_view program, int err) {
    return LaunchError::not_started(std::string(program), base::IoError::from_errno(err));
}

// Runs in the forked child, where only async-signal-safe calls are allowed. The child forks the
// grandchild that becomes the program and ends at once, so the program is reparented and the
// caller reaps only this short-lived child.
[[noreturn]] void run_child(const ExecPlan& plan) noexcept {
    const pid_t grandchild = ::fork();
    if (grandchild < 0)
        fail_child(plan.report_fd, errno);
    // _exit skips the atexit handlers and stdio buffers copied from the parent, which would
    // otherwise run or be flushed a second time.
    if (grandchild > 0)
        ::_exit(0);
    ::setsid();
    exec_program(plan);
}

}  // namespace

std::optional<LaunchCommand> launch_command_for(std::string_view target) {
    // A C string ends at its first NUL, so a target holding one would reach the program cut short.
    // The check comes first, so the settings targets must begin with a scheme too.
    if (!begins_with_scheme(target) || target.find('\0') != std::string_view::npos)
        return std::nullopt;
    if (target == ports::kSoundSettingsTarget)
        return LaunchCommand{"gnome-control-center", {"sound"}};
    if (target == ports::kStorageSettingsTarget)
        return LaunchCommand{"baobab", {}};
    return LaunchCommand{"xdg-open", {std::string(target)}};
}

std::expected<std::string, base::IoError> find_program(std::string_view program,
                                                       std::string_view path_list) {
    if (program.empty())
        return std::unexpected(base::IoError::from_errno(ENOENT));
    // The file is not looked at here; if it cannot be run, that shows only at exec.
    if (program.find('/') != std::string_view::npos)
        return std::string(program);
    bool found_not_executable = false;
    std::size_t start = 0;
    // "<=" keeps an empty last entry: for "/a:" the first round takes "/a" and sets start to 3,
    // the list's size, and the second takes "" and searches ".". An empty list searches "." once.
    while (start <= path_list.size()) {
        std::size_t end = path_list.find(':', start);
        if (end == std::string_view::npos)
            end = path_list.size();
        const std::string_view folder = path_list.substr(start, end - start);
        const std::string candidate =
            fmt::format("{}/{}", folder.empty() ? std::string_view(".") : folder, program);
        struct stat st {};
        if (::stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
            if (::access(candidate.c_str(), X_OK) == 0)
                return candidate;
            // The search goes on, since a later folder may hold an executable one; the flag only
            // chooses the error at the end.
            found_not_executable = true;
        }
        start = end + 1;
    }
    return std::unexpected(base::IoError::from_errno(found_not_executable ? EACCES : ENOENT));
}

std::expected<void, LaunchError> spawn_detached(const LaunchCommand& command,
                                                std::string_view path_list) {
    auto file = find_program(command.program, path_list);
    if (!file)
        return std::unexpected(LaunchError::not_started(command.program, std::move(file.error())));

    // Built before the fork, because allocating memory is not async-signal-safe. The plan below
    // holds bare pointers into these and into file, so they must outlive the fork.
    const ExecStrings argv = exec_arguments(command.program, command.args);
    const ExecStrings envp = environment_copy();
    int pipe_fds[2];
    if (::pipe2(pipe_fds, O_CLOEXEC) != 0)
        return std::unexpected(not_started(command.program, errno));
    base::UniqueFd report_read(pipe_fds[0]);
    base::UniqueFd report_write(pipe_fds[1]);
    base::UniqueFd null_fd(::open("/dev/null", O_RDONLY | O_CLOEXEC));
    if (!null_fd)
        return std::unexpected(not_started(command.program, errno));
    // When this process runs with a standard stream closed, the calls above may return 0, 1 or 2,
    // which the child needs for its own streams.
    for (base::UniqueFd* fd : {&report_write, &null_fd}) {
        if (auto lifted = lift_above_standard_streams(*fd); !lifted)
            return std::unexpected(LaunchError::not_started(command.program, lifted.error()));
    }
    const ExecPlan plan{.file = file->c_str(),
                        .argv = argv.get(),
                        .envp = envp.get(),
                        .stdin_fd = null_fd.get(),
                        .report_fd = report_write.get(),
                        .max_fd = descriptor_limit()};

    const pid_t child = fork_with_signals_blocked();
    if (child < 0)
        return std::unexpected(not_started(command.program, errno));
    if (child == 0)
        run_child(plan);

    // End of file comes only once every copy of the write end is closed; with this one open, a
    // successful start would never end the read below.
    report_write.reset();
    (void)wait_child(P_PID, static_cast<id_t>(child), WEXITED);
    const auto report = read_exec_report(report_read.get());
    // An errno in the pipe means that the second fork or a later step failed.
    if (report && *report)
        return std::unexpected(not_started(command.program, **report));
    return {};
}

std::expected<void, LaunchError> DesktopLauncher::open(std::string_view target) {
    auto command = launch_command_for(target);
    if (!command)
        return std::unexpected(LaunchError::not_an_address(std::string(target)));
    const auto path_list = env_.get("PATH");
    return spawn_detached(*command, path_list ? std::string_view(*path_list) : kDefaultPathList);
}

}  // namespace sorvenda::platform
