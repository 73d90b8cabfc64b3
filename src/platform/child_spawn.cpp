/*
 * Prepares in the parent what a child needs, forks it, and takes it from the fork to its new
 * image. The string arrays, the descriptor limit and the lifting of descriptors come before the
 * fork, because they may allocate. After it, exec_program resets signals, places the streams,
 * keeps the rest from passing the exec and calls execve; a failed dup2 or execve ends in
 * fail_child. The parent learns the outcome from read_exec_report and collects the child with
 * wait_child.
 */
#include "platform/child_spawn.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <string_view>
#include <utility>

#include "platform/child_report.h"

extern char** environ;

namespace sorvenda::platform {

ExecStrings::ExecStrings(std::vector<std::string> texts) : texts_(std::move(texts)) {
    pointers_.reserve(texts_.size() + 1);
    // Points into the member, not the parameter: a short string may keep its characters inside the
    // object, so pointers taken before the move could be left dangling.
    for (auto& text : texts_)
        pointers_.push_back(text.data());
    pointers_.push_back(nullptr);
}

ExecStrings exec_arguments(std::string program, std::span<const std::string> arguments) {
    std::vector<std::string> texts;
    texts.reserve(arguments.size() + 1);
    texts.push_back(std::move(program));
    texts.insert(texts.end(), arguments.begin(), arguments.end());
    return ExecStrings(std::move(texts));
}

ExecStrings environment_copy() {
    std::vector<std::string> texts;
    for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry)
        texts.emplace_back(*entry);
    return ExecStrings(std::move(texts));
}

ExecStrings environment_copy_with(std::string entry) {
    // The name keeps its '=', so an entry "PATH=/bin" drops an inherited "PATH=..." but not
    // "PATHS=...". The entry must hold an '=': without one, npos + 1 wraps to 0 and the empty name
    // matches every inherited variable.
    const std::string_view name(entry.data(), entry.find('=') + 1);
    std::vector<std::string> texts{entry};
    for (char** at = environ; at != nullptr && *at != nullptr; ++at) {
        if (!std::string_view(*at).starts_with(name))
            texts.emplace_back(*at);
    }
    return ExecStrings(std::move(texts));
}

long descriptor_limit() {
    const long max_fd = ::sysconf(_SC_OPEN_MAX);
    return max_fd < 0 || max_fd > INT_MAX ? 65536 : max_fd;
}

std::expected<void, base::IoError> lift_above_standard_streams(base::UniqueFd& fd) {
    if (fd.get() > STDERR_FILENO)
        return {};
    const int lifted = ::fcntl(fd.get(), F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
    if (lifted < 0)
        return std::unexpected(base::IoError::from_errno(errno));
    fd.reset(lifted);
    return {};
}

pid_t fork_with_signals_blocked() noexcept {
    sigset_t all;
    sigset_t previous;
    ::sigfillset(&all);
    ::pthread_sigmask(SIG_SETMASK, &all, &previous);
    const pid_t pid = ::fork();
    if (pid == 0)
        return 0;
    const int fork_errno = errno;
    ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    errno = fork_errno;
    return pid;
}

void reset_signal_dispositions() noexcept {
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    for (int sig = 1; sig < NSIG; ++sig)
        ::sigaction(sig, &dfl, nullptr);
}

void close_descriptors(int first, int last, long max_fd) noexcept {
    if (first > last)
        return;
    if (::close_range(static_cast<unsigned>(first), static_cast<unsigned>(last), 0) == 0)
        return;
    // With max_fd 1024 and last INT_MAX the loop ends at 1023.
    const long end = std::min<long>(last, max_fd - 1);
    for (long fd = first; fd <= end; ++fd)
        ::close(static_cast<int>(fd));
}

void fail_child(int report_fd, int err) noexcept {
    report_errno(report_fd, err);
    ::_exit(127);
}

void exec_program(const ExecPlan& plan) noexcept {
    // Defaults first, so that a signal that was pending under the blocked mask finds no handler.
    reset_signal_dispositions();
    sigset_t none;
    ::sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);

    const std::pair<int, int> streams[] = {{plan.stdin_fd, STDIN_FILENO},
                                           {plan.stdout_fd, STDOUT_FILENO},
                                           {plan.stderr_fd, STDERR_FILENO}};
    // dup2 leaves close-on-exec off the copy, so the streams outlive the exec. Were a source
    // itself 0 to 2, an earlier pass could overwrite it.
    for (const auto& [from, to] : streams) {
        if (from >= 0 && ::dup2(from, to) < 0)
            fail_child(plan.report_fd, errno);
    }
    // Everything above standard error closes on exec, the report pipe included, which so stays
    // open until the exec has succeeded.
    if (::close_range(STDERR_FILENO + 1, ~0U, CLOSE_RANGE_CLOEXEC) != 0) {
        // Two ranges spare the report pipe: with report_fd 7 they are 3 to 6 and 8 upward; with 3
        // the first is empty. Its own close-on-exec flag then ends it at the exec.
        close_descriptors(STDERR_FILENO + 1, plan.report_fd - 1, plan.max_fd);
        close_descriptors(plan.report_fd + 1, INT_MAX, plan.max_fd);
    }
    ::execve(plan.file, plan.argv, plan.envp);
    fail_child(plan.report_fd, errno);
}

std::expected<std::optional<int>, base::IoError> read_exec_report(int report_read_fd) {
    int child_errno = 0;
    const auto got =
        base::read_up_to(report_read_fd, std::as_writable_bytes(std::span(&child_errno, 1)));
    if (!got)
        return std::unexpected(got.error());
    if (*got == sizeof child_errno)
        return child_errno;
    return std::nullopt;
}

std::expected<siginfo_t, int> wait_child(idtype_t type, id_t id, int options) noexcept {
    for (;;) {
        // Cleared on each pass, so that si_pid reads 0 when WNOHANG finds no child ready.
        siginfo_t info{};
        if (::waitid(type, id, &info, options) == 0)
            return info;
        if (errno != EINTR)
            return std::unexpected(errno);
    }
}

}  // namespace sorvenda::platform
