#include "platform/process_group.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <sys/prctl.h>
#include <sys/wait.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include <fmt/format.h>

#include "base/log.h"
#include "base/unique_fd.h"
#include "platform/child_keeper.h"
#include "platform/child_spawn.h"
#include "platform/proc.h"

namespace sorvenda::platform {
namespace {

using ports::ChildExitCode;

constexpr base::Logger kLog{"platform"};

// The longest single wait on the channel, so that a keeper that was stopped is noticed soon.
constexpr std::chrono::milliseconds kLookInterval(50);

// Every program carries "NAME=TOKEN" in its environment, TOKEN being unique to its start, and
// passes it to what it starts: this is how the application knows a run's processes once they
// have lost their keeper.
constexpr std::string_view kRunMarkName = "SORVENDA_KEPT_RUN";

std::string next_run_mark() {
    static std::atomic<unsigned long> sequence{0};
    return fmt::format("{}={}-{}", kRunMarkName, ::getpid(), ++sequence);
}

// Whether this process adopts the orphans of its descendants (only tests and benchmarks do, to
// look at them): those of a run then come here, and are reaped here.
bool is_subreaper() {
    int subreaper = 0;
    return ::prctl(PR_GET_CHILD_SUBREAPER, &subreaper) == 0 && subreaper != 0;
}

// Reaps the ended processes of the program's group that came to this process, a subreaper:
// their environment can no longer be read. Only own unreaped children are looked at, so no pid
// can have passed to another process.
void reap_ended_of_group(const ProcessGroupRegistry& registry, int proc_fd, pid_t program) {
    const pid_t self = ::getpid();
    proc::for_each_process(proc_fd, [&](pid_t pid) {
        const auto stat = proc::read_stat(proc_fd, pid);
        if (stat && stat->parent == self && stat->group == program &&
            (stat->state == 'Z' || stat->state == 'X') && !registry.contains(pid))
            (void)wait_child(P_PID, static_cast<id_t>(pid), WEXITED | WNOHANG);
        return true;
    });
}

// Ends the processes of one run that outlived their keeper: those of this user whose
// environment carries the run's mark, wherever they were reparented (proc::kill_marked_processes
// holds each by a pidfd before its mark is read). Each killed one is waited for (bounded) until it
// has ended; its new parent reaps it (init, or this process when it is a subreaper). A process
// may have started another between the look and the kill: the look is taken again until it finds
// none.
void end_leftovers(const ProcessGroupRegistry& registry, std::string_view mark, pid_t program,
                   std::chrono::milliseconds limit) {
    const bool subreaper = is_subreaper();
    const auto until = std::chrono::steady_clock::now() + limit;
    constexpr int kMaxLooks = 100;
    for (int look = 0; look < kMaxLooks; ++look) {
        base::UniqueFd proc_fd = proc::open_proc();
        if (!proc_fd)
            return;
        const auto killed = proc::kill_marked_processes(proc_fd.get(), mark, SIGKILL);
        for (const auto& pidfd : killed) {
            const int waited = pidfd.wait_until(until);
            if (waited == ETIMEDOUT) {
                kLog.error("外部プログラムが残したプロセスを終わらせきれません（プログラム {}）",
                           program);
                return;
            }
            if (waited != 0)
                return;
            if (subreaper)
                pidfd.reap_if_ended_child();
        }
        if (subreaper)
            reap_ended_of_group(registry, proc_fd.get(), program);
        if (killed.empty())
            return;
    }
    kLog.error("外部プログラムが残したプロセスを終わらせきれません（プログラム {}）", program);
}

// Whether the keeper, an unreaped child of this process, is stopped: it then ends nothing.
bool is_stopped(pid_t keeper) {
    base::UniqueFd proc_fd = proc::open_proc();
    if (!proc_fd)
        return false;
    const auto stat = proc::read_stat(proc_fd.get(), keeper);
    return stat && (stat->state == 'T' || stat->state == 't');
}

// Waits for the report pipe to end or to carry an errno. False when the keeper was found stopped,
// or had not got there by `until`: it may never close its end.
bool await_report(int report_fd, pid_t keeper, std::chrono::steady_clock::time_point until) {
    for (;;) {
        pollfd item{.fd = report_fd, .events = POLLIN, .revents = 0};
        const int ready = ::poll(&item, 1, static_cast<int>(kLookInterval.count()));
        if (ready > 0)
            return true;
        if (ready < 0 && errno != EINTR)
            return false;
        if (is_stopped(keeper) || std::chrono::steady_clock::now() >= until)
            return false;
    }
}

// The program, with the keeper that started it between it and this process. Every wait on the
// keeper is bounded: a keeper that is gone, stopped or slow to end is killed, and this process
// ends what it left behind (end_leftovers).
class KeptChild final : public ports::ChildProcess {
  public:
    KeptChild(ProcessGroupRegistry& registry, pid_t keeper, pid_t program, base::UniqueFd channel,
              base::UniqueFd output, std::string mark, KeeperLimits limits)
        : registry_(registry),
          keeper_(keeper),
          program_(program),
          channel_(std::move(channel)),
          output_(std::move(output)),
          mark_(std::move(mark)),
          limits_(limits) {}

    ~KeptChild() override { close_group(); }

    int pid() const override { return program_; }

    base::UniqueFd take_output() override { return std::move(output_); }

    std::expected<void, base::IoError> set_paused(bool paused) override {
        if (closed_ || keeper_gone_)
            return {};
        const char request = paused ? keeper::kPause : keeper::kResume;
        if (::send(channel_.get(), &request, 1, MSG_NOSIGNAL) != 1) {
            // A keeper that is gone took the program with it: an empty group.
            if (errno == EPIPE || errno == ECONNRESET) {
                lose_keeper();
                return {};
            }
            return std::unexpected(base::IoError::from_errno(errno));
        }
        // Each request gets one answer; one that came too late counts for its own request.
        ++unanswered_;
        const auto until = std::chrono::steady_clock::now() + limits_.answer;
        while (unanswered_ > 0 && !keeper_gone_) {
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
        if (!keeper_gone_) {
            const char request = keeper::kEnd;
            (void)::send(channel_.get(), &request, 1, MSG_NOSIGNAL);
            // The keeper closes the channel when it exits, after every process of the program.
            const auto until = std::chrono::steady_clock::now() + limits_.end;
            while (!keeper_gone_) {
                const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                    until - std::chrono::steady_clock::now());
                if (left <= std::chrono::milliseconds::zero() || !receive(left))
                    break;
            }
        }
        // A keeper gone here closed its channel on its own while told to end.
        reap_keeper(keeper_gone_ ? Ending::Told : Ending::Lost);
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
    // Takes one message of the keeper, waiting up to `timeout` (at most kLookInterval). A keeper
    // found gone without having been told to end, or stopped, is given up (lose_keeper).
    std::expected<void, base::IoError> receive(std::chrono::milliseconds timeout) {
        if (keeper_gone_)
            return {};
        pollfd item{.fd = channel_.get(), .events = POLLIN, .revents = 0};
        const int wait_ms = static_cast<int>(
            std::clamp<std::chrono::milliseconds::rep>(timeout.count(), 0, kLookInterval.count()));
        const int ready = ::poll(&item, 1, wait_ms);
        if (ready < 0)
            return errno == EINTR ? std::expected<void, base::IoError>{}
                                  : std::unexpected(base::IoError::from_errno(errno));
        if (ready == 0) {
            const auto now = std::chrono::steady_clock::now();
            if (now - last_look_ < kLookInterval)
                return {};
            last_look_ = now;
            if (is_stopped(keeper_)) {
                kLog.error(
                    "外部プログラムの見張り役が止められたので、アプリが終わらせます（プログラム {}）",
                    program_);
                lose_keeper();
            }
            return {};
        }
        keeper::KeeperMessage message;
        const ssize_t got = ::recv(channel_.get(), &message, sizeof message, 0);
        if (got < 0 && errno == EINTR)
            return {};
        if (got != static_cast<ssize_t>(sizeof message)) {
            // The keeper is gone; the program had the keeper's death for its own death signal.
            if (!closed_)
                lose_keeper();
            keeper_gone_ = true;
            return {};
        }
        if (message.kind == keeper::kExited) {
            exit_code_ = message.value;
        } else if (message.kind == keeper::kDone) {
            unanswered_ = std::max(unanswered_ - 1, 0);
        } else if (message.kind == keeper::kTooMany) {
            kLog.error(
                "外部プログラムのプロセスが {} 個を超えたので、アプリが終わらせます（プログラム {}）",
                message.value, program_);
        }
        return {};
    }

    enum class Ending { Told, Lost };

    // Gives the keeper up: whatever it left is ended here.
    void lose_keeper() { reap_keeper(Ending::Lost); }

    // Kills the keeper, still an unreaped child here, and reaps it. Its processes are then all
    // gone: the keeper ended them, or they came here and are ended. A keeper exits with 0 only
    // once it has none left, so after an end it was told of, that exit needs no look at /proc.
    void reap_keeper(Ending ending) {
        keeper_gone_ = true;
        if (!exit_code_)
            exit_code_ = -SIGKILL;
        if (reaped_)
            return;
        reaped_ = true;
        ::kill(keeper_, SIGKILL);
        registry_.remove(keeper_);
        const auto status = wait_child(P_PID, static_cast<id_t>(keeper_), WEXITED);
        channel_.reset();
        const bool ended_all = ending == Ending::Told && status && status->si_code == CLD_EXITED &&
                               status->si_status == 0;
        if (!ended_all)
            end_leftovers(registry_, mark_, program_, limits_.leftovers);
    }

    ProcessGroupRegistry& registry_;
    pid_t keeper_;
    pid_t program_;
    base::UniqueFd channel_;
    base::UniqueFd output_;
    std::string mark_;
    KeeperLimits limits_;
    std::optional<ChildExitCode> exit_code_;
    std::chrono::steady_clock::time_point last_look_;  // when the keeper's state was looked at
    int unanswered_ = 0;
    bool closed_ = false;
    bool keeper_gone_ = false;
    bool reaped_ = false;
};

}  // namespace

void ProcessGroupRegistry::kill_all() {
    std::scoped_lock lock(mutex_);
    closed_ = true;
    // The keeper ends its program's processes and exits, as when its channel closes; one that
    // its program stopped is continued first.
    for (const pid_t keeper : live_) {
        ::kill(keeper, SIGTERM);
        ::kill(keeper, SIGCONT);
    }
}

bool ProcessGroupRegistry::contains(pid_t keeper) const {
    std::scoped_lock lock(mutex_);
    return live_.contains(keeper);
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
    std::string mark = next_run_mark();
    const ExecStrings envp = environment_copy_with(mark);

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
                            .max_fd = descriptor_limit(),
                            .max_descendants = max_descendants_};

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

    const auto until = std::chrono::steady_clock::now() + limits_.start;
    if (!await_report(report_read.get(), keeper_pid, until)) {
        // Given up as a keeper that is stopped or slow: killed. A program it had not told of never
        // ran; what one it had told of left is ended here.
        keeper::KeeperMessage started;
        const bool told = ::recv(channel.get(), &started, sizeof started, MSG_DONTWAIT) ==
                              static_cast<ssize_t>(sizeof started) &&
                          started.kind == keeper::kStarted;
        ::kill(keeper_pid, SIGKILL);
        registry_.remove(keeper_pid);
        (void)wait_child(P_PID, static_cast<id_t>(keeper_pid), WEXITED);
        channel.reset();
        if (told)
            end_leftovers(registry_, mark, started.value, limits_.leftovers);
        return std::unexpected(base::IoError::from_errno(listed ? ECHILD : ECANCELED));
    }
    const auto report = read_exec_report(report_read.get());
    const bool failed = !report || report->has_value();
    // The keeper sent the program's pid before the pipe ended: no wait.
    keeper::KeeperMessage started;
    ssize_t received = -1;
    while (listed && !failed &&
           (received = ::recv(channel.get(), &started, sizeof started, MSG_DONTWAIT)) < 0 &&
           errno == EINTR) {
    }
    if (!listed || failed || received != static_cast<ssize_t>(sizeof started) ||
        started.kind != keeper::kStarted) {
        channel.reset();
        // Nothing of the program ran: a keeper that does not end by itself is killed.
        if (auto held = proc::Pidfd::open(keeper_pid);
            !held || held->wait_until(std::chrono::steady_clock::now() + limits_.end) != 0)
            ::kill(keeper_pid, SIGKILL);
        registry_.remove(keeper_pid);
        (void)wait_child(P_PID, static_cast<id_t>(keeper_pid), WEXITED);
        if (!listed)
            return std::unexpected(base::IoError::from_errno(ECANCELED));
        return std::unexpected(base::IoError::from_errno(report && failed ? **report : ECHILD));
    }
    return std::make_unique<KeptChild>(registry_, keeper_pid, started.value, std::move(channel),
                                       std::move(out_read), std::move(mark), limits_);
}

}  // namespace sorvenda::platform
