#include "platform/launcher.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <span>
#include <utility>

#include <fmt/format.h>

#include "base/unique_fd.h"
#include "platform/child_report.h"

extern char** environ;

namespace sorvenda::platform {
namespace {

// Used when PATH is unset, as the C library's own search does.
constexpr std::string_view kDefaultPathList = "/usr/local/bin:/usr/bin:/bin";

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
[[noreturn]] void run_child(const char* file, char* const* argv, int null_fd, int report_fd,
                            long max_fd) noexcept {
    const pid_t grandchild = ::fork();
    if (grandchild < 0) {
        report_errno(report_fd, errno);
        ::_exit(1);
    }
    if (grandchild > 0)
        ::_exit(0);

    ::setsid();
    sigset_t none;
    ::sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    for (int sig = 1; sig < NSIG; ++sig)
        ::sigaction(sig, &dfl, nullptr);  // SIGKILL and SIGSTOP refuse; nothing to reset there

    if (::dup2(null_fd, STDIN_FILENO) < 0) {
        report_errno(report_fd, errno);
        ::_exit(1);
    }
    // Every descriptor above standard error closes on exec; the report pipe already does.
    if (::close_range(3, ~0U, CLOSE_RANGE_CLOEXEC) != 0) {
        for (long fd = 3; fd < max_fd; ++fd) {
            if (fd != report_fd)
                ::close(static_cast<int>(fd));
        }
    }
    ::execve(file, argv, environ);
    report_errno(report_fd, errno);
    ::_exit(127);
}

}  // namespace

std::optional<LaunchCommand> launch_command_for(std::string_view target) {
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
    if (program.find('/') != std::string_view::npos)
        return std::string(program);
    bool found_not_executable = false;
    std::size_t start = 0;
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

    // Everything the child needs is made before the fork: it may not allocate.
    std::vector<std::string> arg_texts;
    arg_texts.reserve(command.args.size() + 1);
    arg_texts.push_back(command.program);
    arg_texts.insert(arg_texts.end(), command.args.begin(), command.args.end());
    std::vector<char*> argv;
    argv.reserve(arg_texts.size() + 1);
    for (auto& text : arg_texts)
        argv.push_back(text.data());
    argv.push_back(nullptr);

    int pipe_fds[2];
    if (::pipe2(pipe_fds, O_CLOEXEC) != 0)
        return std::unexpected(not_started(command.program, errno));
    base::UniqueFd report_read(pipe_fds[0]);
    base::UniqueFd report_write(pipe_fds[1]);
    base::UniqueFd null_fd(::open("/dev/null", O_RDONLY | O_CLOEXEC));
    if (!null_fd)
        return std::unexpected(not_started(command.program, errno));
    long max_fd = ::sysconf(_SC_OPEN_MAX);
    if (max_fd < 0 || max_fd > INT_MAX)
        max_fd = 65536;

    const pid_t child = ::fork();
    if (child < 0)
        return std::unexpected(not_started(command.program, errno));
    if (child == 0)
        run_child(file->c_str(), argv.data(), null_fd.get(), report_write.get(), max_fd);

    report_write.reset();
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }

    // End of file without a number: the program's image replaced the grandchild.
    int child_errno = 0;
    const auto got =
        base::read_up_to(report_read.get(), std::as_writable_bytes(std::span(&child_errno, 1)));
    if (got && *got == sizeof child_errno)
        return std::unexpected(not_started(command.program, child_errno));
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
