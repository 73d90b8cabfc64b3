#include "platform/process_group.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/unique_fd.h"
#include "platform/child_keeper.h"
#include "platform/child_spawn.h"

namespace sorvenda::platform {
namespace {

using ports::ChildExitCode;

// How long a pause or resume may take the keeper before it counts as failed.
constexpr std::chrono::milliseconds kAnswerLimit(5000);

// Waits for the keeper, which has been told to end or has lost its channel, and unlists it.
void reap_keeper(ProcessGroupRegistry& registry, pid_t keeper) {
    registry.remove(keeper);
    (void)wait_child(P_PID, static_cast<id_t>(keeper), WEXITED);
}

// The program, with the keeper that started it between it and this process.
class KeptChild final : public ports::ChildProcess {
  public:
    KeptChild(ProcessGroupRegistry& registry, pid_t keeper, pid_t program, base::UniqueFd channel,
              base::UniqueFd output)
        : registry_(registry),
          keeper_(keeper),
          program_(program),
          channel_(std::move(channel)),
          output_(std::move(output)) {}

    ~KeptChild() override { close_group(); }

    int pid() const override { return program_; }

    base::UniqueFd take_output() override { return std::move(output_); }

    std::expected<void, base::IoError> set_paused(bool paused) override {
        if (closed_ || keeper_gone_)
            return {};
        const char request = paused ? keeper::kPause : keeper::kResume;
        if (::send(channel_.get(), &request, 1, MSG_NOSIGNAL) != 1) {
            // A keeper that is gone took the program with it: an empty group.
            if (errno == EPIPE || errno == ECONNRESET)
                return {};
            return std::unexpected(base::IoError::from_errno(errno));
        }
        const auto until = std::chrono::steady_clock::now() + kAnswerLimit;
        answered_ = false;
        while (!answered_ && !keeper_gone_) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                until - std::chrono::steady_clock::now());
            if (left <= std::chrono::milliseconds::zero())
                return std::unexpected(base::IoError::from_errno(ETIMEDOUT));
            if (auto got = receive(left); !got)
                return std::unexpected(got.error());
        }
        return {};
    }

    void close_group() override {
        if (closed_)
            return;
        closed_ = true;
        const char request = keeper::kEnd;
        (void)::send(channel_.get(), &request, 1, MSG_NOSIGNAL);
        // The keeper closes the channel when it exits, after every process of the program.
        while (!keeper_gone_) {
            if (!receive(std::chrono::milliseconds(-1)))
                break;
        }
        channel_.reset();
        reap_keeper(registry_, keeper_);
        if (!exit_code_)
            exit_code_ = -SIGKILL;
    }

    std::expected<std::optional<ChildExitCode>, base::IoError> wait_for_exit(
        std::chrono::milliseconds timeout) override {
        const auto until = std::chrono::steady_clock::now() + timeout;
        while (!exit_code_ && !closed_) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                until - std::chrono::steady_clock::now());
            if (auto got = receive(std::max(left, std::chrono::milliseconds::zero())); !got)
                return std::unexpected(got.error());
            if (left <= std::chrono::milliseconds::zero())
                break;
        }
        return exit_code_;
    }

  private:
    // Takes one message of the keeper, waiting up to `timeout` (forever when negative).
    std::expected<void, base::IoError> receive(std::chrono::milliseconds timeout) {
        if (keeper_gone_)
            return {};
        pollfd item{.fd = channel_.get(), .events = POLLIN, .revents = 0};
        const int wait_ms = timeout.count() < 0
                                ? -1
                                : static_cast<int>(std::min<std::chrono::milliseconds::rep>(
                                      timeout.count(), INT_MAX));
        const int ready = ::poll(&item, 1, wait_ms);
        if (ready < 0)
            return errno == EINTR ? std::expected<void, base::IoError>{}
                                  : std::unexpected(base::IoError::from_errno(errno));
        if (ready == 0)
            return {};
        keeper::KeeperMessage message;
        const ssize_t got = ::recv(channel_.get(), &message, sizeof message, 0);
        if (got < 0 && errno == EINTR)
            return {};
        if (got != static_cast<ssize_t>(sizeof message)) {
            // The keeper is gone; the program had the keeper's death for its own death signal.
            keeper_gone_ = true;
            if (!exit_code_)
                exit_code_ = -SIGKILL;
            return {};
        }
        if (message.kind == keeper::kExited)
            exit_code_ = message.value;
        else if (message.kind == keeper::kDone)
            answered_ = true;
        return {};
    }

    ProcessGroupRegistry& registry_;
    pid_t keeper_;
    pid_t program_;
    base::UniqueFd channel_;
    base::UniqueFd output_;
    std::optional<ChildExitCode> exit_code_;
    bool answered_ = false;
    bool closed_ = false;
    bool keeper_gone_ = false;
};

}  // namespace

void ProcessGroupRegistry::kill_all() {
    std::scoped_lock lock(mutex_);
    closed_ = true;
    // The keeper ends its program's processes and exits, as when its channel closes.
    for (const pid_t keeper : live_)
        ::kill(keeper, SIGTERM);
}

bool ProcessGroupRegistry::add(pid_t keeper) {
    std::scoped_lock lock(mutex_);
    if (closed_)
        return false;
    live_.insert(keeper);
    return true;
}

void ProcessGroupRegistry::remove(pid_t keeper) {
    std::scoped_lock lock(mutex_);
    live_.erase(keeper);
}

ProcessGroupRegistry& process_group_registry() {
    static ProcessGroupRegistry registry;
    return registry;
}

std::expected<std::unique_ptr<ports::ChildProcess>, base::IoError> ProcessGroupStarter::start(
    const ports::ChildCommand& command, ports::ChildOutput output) {
    const std::string file = command.program.native();
    const ExecStrings argv = exec_arguments(file, command.arguments);
    const ExecStrings envp = environment_copy();

    base::UniqueFd null_fd(::open("/dev/null", O_RDWR | O_CLOEXEC));
    if (!null_fd)
        return std::unexpected(base::IoError::from_errno(errno));
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0)
        return std::unexpected(base::IoError::from_errno(errno));
    base::UniqueFd report_read(fds[0]);
    base::UniqueFd report_write(fds[1]);
    if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, fds) != 0)
        return std::unexpected(base::IoError::from_errno(errno));
    base::UniqueFd channel(fds[0]);
    base::UniqueFd keeper_channel(fds[1]);
    base::UniqueFd out_read;
    base::UniqueFd out_write;
    if (output == ports::ChildOutput::pipe) {
        if (::pipe2(fds, O_CLOEXEC) != 0)
            return std::unexpected(base::IoError::from_errno(errno));
        out_read.reset(fds[0]);
        out_write.reset(fds[1]);
    }
    for (base::UniqueFd* fd : {&null_fd, &report_write, &keeper_channel, &out_write}) {
        if (*fd) {
            if (auto lifted = lift_above_standard_streams(*fd); !lifted)
                return std::unexpected(lifted.error());
        }
    }
    const keeper::Plan plan{.file = file.c_str(),
                            .argv = argv.get(),
                            .envp = envp.get(),
                            .null_fd = null_fd.get(),
                            .out_fd = out_write ? out_write.get() : null_fd.get(),
                            .report_fd = report_write.get(),
                            .channel_fd = keeper_channel.get(),
                            .parent = ::getpid(),
                            .max_fd = descriptor_limit()};

    // The keeper keeps every signal blocked, as it starts.
    const pid_t keeper_pid = fork_with_signals_blocked();
    if (keeper_pid == 0)
        keeper::run(plan);
    if (keeper_pid < 0)
        return std::unexpected(base::IoError::from_errno(errno));

    const bool listed = registry_.add(keeper_pid);
    report_write.reset();
    keeper_channel.reset();
    out_write.reset();
    if (!listed)
        channel.reset();  // the keeper ends the program at once

    const auto report = read_exec_report(report_read.get());
    const bool failed = !report || report->has_value();
    // The keeper sent the program's pid before the pipe ended.
    keeper::KeeperMessage started;
    ssize_t received = -1;
    while (listed && !failed &&
           (received = ::recv(channel.get(), &started, sizeof started, 0)) < 0 && errno == EINTR) {
    }
    if (!listed || failed || received != static_cast<ssize_t>(sizeof started) ||
        started.kind != keeper::kStarted) {
        channel.reset();
        reap_keeper(registry_, keeper_pid);
        if (!listed)
            return std::unexpected(base::IoError::from_errno(ECANCELED));
        return std::unexpected(base::IoError::from_errno(report && failed ? **report : ECHILD));
    }
    return std::make_unique<KeptChild>(registry_, keeper_pid, started.value, std::move(channel),
                                       std::move(out_read));
}

}  // namespace sorvenda::platform
