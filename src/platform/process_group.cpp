#include "platform/process_group.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "base/unique_fd.h"

extern char** environ;

namespace sorvenda::platform {
namespace {

using ports::ChildExitCode;

// Everything the forked child uses, made before the fork: after it the child may not allocate.
struct ChildPlan {
    const char* file = nullptr;
    char* const* argv = nullptr;
    char* const* envp = nullptr;
    int null_fd = -1;
    int out_fd = -1;  // the pipe's write end, or null_fd
    int report_fd = -1;
    pid_t parent = 0;
    long max_fd = 0;
};

// Tells the parent why the child did not reach the program. Async-signal-safe.
void report_errno(int fd, int err) noexcept {
    const char* p = reinterpret_cast<const char*>(&err);
    std::size_t left = sizeof err;
    while (left > 0) {
        const ssize_t n = ::write(fd, p, left);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return;
        p += n;
        left -= static_cast<std::size_t>(n);
    }
}

[[noreturn]] void fail_child(const ChildPlan& plan, int err) noexcept {
    report_errno(plan.report_fd, err);
    ::_exit(127);
}

void close_fds_from(int first, int last, long max_fd) noexcept {
    if (first > last)
        return;
    if (::close_range(static_cast<unsigned>(first), static_cast<unsigned>(last), 0) == 0)
        return;
    const long end = std::min<long>(last, max_fd - 1);
    for (long fd = first; fd <= end; ++fd)
        ::close(static_cast<int>(fd));
}

// Runs in the forked child: only async-signal-safe calls from here to execve.
[[noreturn]] void run_child(const ChildPlan& plan) noexcept {
    ::setpgid(0, 0);
    if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0)
        fail_child(plan, errno);
    // The parent may have died before the death signal was armed.
    if (::getppid() != plan.parent)
        ::_exit(127);

    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    for (int sig = 1; sig < NSIG; ++sig)
        ::sigaction(sig, &dfl, nullptr);  // SIGKILL, SIGSTOP and the C library's own refuse
    sigset_t none;
    ::sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);

    if (::dup2(plan.null_fd, STDIN_FILENO) < 0 || ::dup2(plan.out_fd, STDOUT_FILENO) < 0 ||
        ::dup2(plan.null_fd, STDERR_FILENO) < 0)
        fail_child(plan, errno);
    // The report pipe stays open until exec, which closes it.
    close_fds_from(3, plan.report_fd - 1, plan.max_fd);
    close_fds_from(plan.report_fd + 1, INT_MAX, plan.max_fd);

    ::execve(plan.file, plan.argv, plan.envp);
    fail_child(plan, errno);
}

// Moves a descriptor above standard error, so that the child's dup2 calls cannot overwrite it.
std::expected<void, base::IoError> lift_above_standard(base::UniqueFd& fd) {
    if (fd.get() > STDERR_FILENO)
        return {};
    const int lifted = ::fcntl(fd.get(), F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
    if (lifted < 0)
        return std::unexpected(base::IoError::from_errno(errno));
    fd.reset(lifted);
    return {};
}

ChildExitCode exit_code_of(const siginfo_t& info) {
    if (info.si_code == CLD_EXITED)
        return info.si_status;
    return -info.si_status;
}

class GroupChild final : public ports::ChildProcess {
  public:
    GroupChild(ProcessGroupRegistry& registry, pid_t pid, base::UniqueFd output)
        : registry_(registry), pid_(pid), output_(std::move(output)) {
        // Without a pidfd the exit is polled for.
        // By number: the C library's declaration of pidfd_open is not usable from C++.
        const int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
        if (pidfd >= 0)
            pidfd_.reset(pidfd);
    }

    ~GroupChild() override {
        close_group();
        if (reaped_)
            return;
        siginfo_t info{};
        while (::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED) != 0 && errno == EINTR) {
        }
        reaped_ = true;
    }

    int pid() const override { return pid_; }

    base::UniqueFd take_output() override { return std::move(output_); }

    std::expected<void, base::IoError> set_paused(bool paused) override {
        if (closed_)
            return {};
        return registry_.signal(pid_, paused ? SIGSTOP : SIGCONT);
    }

    void close_group() override {
        if (closed_)
            return;
        closed_ = true;
        (void)registry_.signal(pid_, SIGKILL);
        if (exit_code_)
            reap();
    }

    std::expected<std::optional<ChildExitCode>, base::IoError> wait_for_exit(
        std::chrono::milliseconds timeout) override {
        if (!exit_code_) {
            auto ended = wait_for_end(timeout);
            if (!ended)
                return std::unexpected(ended.error());
            exit_code_ = *ended;
        }
        if (exit_code_ && closed_)
            reap();
        return exit_code_;
    }

  private:
    // Whether the child has ended, looked at without reaping it.
    std::expected<std::optional<ChildExitCode>, base::IoError> peek_exit() {
        siginfo_t info{};
        if (::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) != 0) {
            if (errno == EINTR)
                return std::nullopt;
            return std::unexpected(base::IoError::from_errno(errno));
        }
        if (info.si_pid == 0)
            return std::nullopt;
        return exit_code_of(info);
    }

    std::expected<std::optional<ChildExitCode>, base::IoError> wait_for_end(
        std::chrono::milliseconds timeout) {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        for (;;) {
            auto ended = peek_exit();
            if (!ended || *ended)
                return ended;
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            if (left <= std::chrono::milliseconds::zero())
                return std::nullopt;
            if (pidfd_) {
                pollfd item{.fd = pidfd_.get(), .events = POLLIN, .revents = 0};
                const int wait_ms = static_cast<int>(
                    std::min<std::chrono::milliseconds::rep>(left.count() + 1, INT_MAX));
                if (::poll(&item, 1, wait_ms) < 0 && errno != EINTR)
                    return std::unexpected(base::IoError::from_errno(errno));
            } else {
                std::this_thread::sleep_for(std::min(left, std::chrono::milliseconds(10)));
            }
        }
    }

    void reap() {
        if (reaped_)
            return;
        registry_.remove(pid_);
        siginfo_t info{};
        while (::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED) != 0 && errno == EINTR) {
        }
        reaped_ = true;
        pidfd_.reset();
    }

    ProcessGroupRegistry& registry_;
    pid_t pid_;
    base::UniqueFd output_;
    base::UniqueFd pidfd_;
    std::optional<ChildExitCode> exit_code_;
    bool closed_ = false;
    bool reaped_ = false;
};

}  // namespace

void ProcessGroupRegistry::kill_all() {
    std::scoped_lock lock(mutex_);
    closed_ = true;
    for (const pid_t group : live_)
        ::killpg(group, SIGKILL);
}

bool ProcessGroupRegistry::add(pid_t group) {
    std::scoped_lock lock(mutex_);
    if (closed_)
        return false;
    live_.insert(group);
    return true;
}

std::expected<void, base::IoError> ProcessGroupRegistry::signal(pid_t group, int signal) {
    std::scoped_lock lock(mutex_);
    if (!live_.contains(group))
        return {};
    if (::killpg(group, signal) != 0 && errno != ESRCH)
        return std::unexpected(base::IoError::from_errno(errno));
    return {};
}

void ProcessGroupRegistry::remove(pid_t group) {
    std::scoped_lock lock(mutex_);
    live_.erase(group);
}

ProcessGroupRegistry& process_group_registry() {
    static ProcessGroupRegistry registry;
    return registry;
}

std::expected<std::unique_ptr<ports::ChildProcess>, base::IoError> ProcessGroupStarter::start(
    const ports::ChildCommand& command, ports::ChildOutput output) {
    std::string file = command.program.native();
    std::vector<std::string> arg_texts;
    arg_texts.reserve(command.arguments.size() + 1);
    arg_texts.push_back(file);
    arg_texts.insert(arg_texts.end(), command.arguments.begin(), command.arguments.end());
    std::vector<char*> argv;
    argv.reserve(arg_texts.size() + 1);
    for (auto& text : arg_texts)
        argv.push_back(text.data());
    argv.push_back(nullptr);
    // A copy, so that a change of the environment on another thread cannot free what the child
    // is about to read.
    std::vector<std::string> env_texts;
    for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry)
        env_texts.emplace_back(*entry);
    std::vector<char*> envp;
    envp.reserve(env_texts.size() + 1);
    for (auto& text : env_texts)
        envp.push_back(text.data());
    envp.push_back(nullptr);

    base::UniqueFd null_fd(::open("/dev/null", O_RDWR | O_CLOEXEC));
    if (!null_fd)
        return std::unexpected(base::IoError::from_errno(errno));
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0)
        return std::unexpected(base::IoError::from_errno(errno));
    base::UniqueFd report_read(fds[0]);
    base::UniqueFd report_write(fds[1]);
    base::UniqueFd out_read;
    base::UniqueFd out_write;
    if (output == ports::ChildOutput::pipe) {
        if (::pipe2(fds, O_CLOEXEC) != 0)
            return std::unexpected(base::IoError::from_errno(errno));
        out_read.reset(fds[0]);
        out_write.reset(fds[1]);
    }
    for (base::UniqueFd* fd : {&null_fd, &report_write, &out_write}) {
        if (*fd) {
            if (auto lifted = lift_above_standard(*fd); !lifted)
                return std::unexpected(lifted.error());
        }
    }
    long max_fd = ::sysconf(_SC_OPEN_MAX);
    if (max_fd < 0 || max_fd > INT_MAX)
        max_fd = 65536;

    const ChildPlan plan{.file = file.c_str(),
                         .argv = argv.data(),
                         .envp = envp.data(),
                         .null_fd = null_fd.get(),
                         .out_fd = out_write ? out_write.get() : null_fd.get(),
                         .report_fd = report_write.get(),
                         .parent = ::getpid(),
                         .max_fd = max_fd};

    // No handler of ours may run in the child before its dispositions are reset.
    sigset_t all;
    sigset_t previous;
    ::sigfillset(&all);
    ::pthread_sigmask(SIG_SETMASK, &all, &previous);
    const pid_t child = ::fork();
    const int fork_errno = errno;
    if (child == 0)
        run_child(plan);
    ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    if (child < 0)
        return std::unexpected(base::IoError::from_errno(fork_errno));

    // Also here, so that the group exists before this call returns whatever the child's timing;
    // EACCES once the child has executed the program, which set it itself.
    ::setpgid(child, child);
    const bool listed = registry_.add(child);
    if (!listed)
        ::killpg(child, SIGKILL);
    report_write.reset();
    out_write.reset();

    // End of file without a number: the program's image replaced the child.
    int child_errno = 0;
    const auto got =
        base::read_up_to(report_read.get(), std::as_writable_bytes(std::span(&child_errno, 1)));
    const bool exec_failed = got && *got == sizeof child_errno;
    if (!listed || exec_failed) {
        registry_.remove(child);
        siginfo_t info{};
        while (::waitid(P_PID, static_cast<id_t>(child), &info, WEXITED) != 0 && errno == EINTR) {
        }
        return std::unexpected(base::IoError::from_errno(listed ? child_errno : ECANCELED));
    }
    return std::make_unique<GroupChild>(registry_, child, std::move(out_read));
}

}  // namespace sorvenda::platform
