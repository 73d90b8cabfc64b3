#include "platform/child_keeper.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>

#include "base/unique_fd.h"
#include "platform/child_spawn.h"
#include "platform/proc.h"

namespace sorvenda::platform::keeper {
namespace {

// Everything below runs in the forked keeper or program: async-signal-safe calls only. Failures go
// back as an errno on the report pipe with a raw write(2), never through base/log, whose lock
// another thread of the parent may have held at the fork.

// Closes every descriptor from 3 up but those of `keep` (sorted, each above standard error).
template <std::size_t N>
void close_all_but(const int (&keep)[N], long max_fd) noexcept {
    int from = STDERR_FILENO + 1;
    for (const int fd : keep) {
        close_descriptors(from, fd - 1, max_fd);
        from = std::max(from, fd + 1);
    }
    close_descriptors(from, INT_MAX, max_fd);
}

// The program's side of its fork, up to execve. It executes only once the keeper has closed
// `gate` (the write end): by then the keeper has told the application of the program and holds
// the report pipe no more, so nothing the program does can keep the report from ending.
[[noreturn]] void run_program(const Plan& plan, pid_t keeper, const int (&gate)[2]) noexcept {
    ::close(gate[1]);
    ::setpgid(0, 0);
    if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0)
        fail_child(plan.report_fd, errno);
    char byte = 0;
    while (::read(gate[0], &byte, 1) < 0 && errno == EINTR) {
    }
    // The keeper may have died before the death signal was armed.
    if (::getppid() != keeper)
        ::_exit(127);
    exec_program({.file = plan.file,
                  .argv = plan.argv,
                  .envp = plan.envp,
                  .stdin_fd = plan.null_fd,
                  .stdout_fd = plan.out_fd,
                  .stderr_fd = plan.null_fd,
                  .report_fd = plan.report_fd,
                  .max_fd = plan.max_fd});
}

// Descendants of the keeper, found through /proc by their parents. Only the keeper's own copy of
// this memory is ever used.
constexpr int kMaxTree = kMaxDescendants;
pid_t g_tree[kMaxTree];
int g_tree_size = 0;
int g_tree_limit = kMaxTree;

bool in_tree(pid_t pid) noexcept {
    for (int i = 0; i < g_tree_size; ++i) {
        if (g_tree[i] == pid)
            return true;
    }
    return false;
}

// The parent of `pid`, or 0 when the process is gone.
pid_t parent_of(int proc_fd, pid_t pid) noexcept {
    const auto stat = proc::read_stat(proc_fd, pid);
    return stat ? stat->parent : 0;
}

// Sends `sig` to one descendant whose parent is `parent`. The keeper's own children stay its
// own until it reaps them, so their pid is safe to use; a deeper one is signalled through a
// pidfd once its parent has been seen again, so that a pid that passed to another process
// between the look and the signal is never signalled.
void signal_descendant(int proc_fd, pid_t pid, pid_t parent, pid_t self, int sig) noexcept {
    if (parent == self) {
        ::kill(pid, sig);
        return;
    }
    const auto pidfd = proc::Pidfd::open(pid);
    if (!pidfd) {
        if (pidfd.error() == ENOSYS)
            ::kill(pid, sig);
        return;
    }
    if (in_tree(parent_of(proc_fd, pid)))
        pidfd->send_signal(sig);
}

// Sends `sig` to every descendant of the keeper, looking again until a look finds no new one:
// a process may have started another between the look and the signal. False when there are more
// than the keeper can follow: the children of those it could not list would be missed.
bool signal_descendants(int sig) noexcept {
    const base::UniqueFd proc_dir = proc::open_proc();
    if (!proc_dir)
        return true;
    const int proc_fd = proc_dir.get();
    const pid_t self = ::getpid();
    g_tree[0] = self;
    g_tree_size = 1;
    bool followed = true;
    for (bool grew = true; grew && followed;) {
        grew = false;
        followed = proc::for_each_process(proc_fd, [&](pid_t pid) noexcept {
            if (in_tree(pid))
                return true;
            const pid_t parent = parent_of(proc_fd, pid);
            if (parent <= 0 || !in_tree(parent))
                return true;
            if (g_tree_size == g_tree_limit)
                return false;
            g_tree[g_tree_size++] = pid;
            grew = true;
            signal_descendant(proc_fd, pid, parent, self, sig);
            return true;
        });
    }
    return followed;
}

int exit_code_of(const siginfo_t& info) noexcept {
    if (info.si_code == CLD_EXITED)
        return info.si_status;
    return -info.si_status;
}

class Keeper {
  public:
    Keeper(int channel, int signals, pid_t program)
        : channel_(channel), signals_(signals), program_(program) {}

    [[noreturn]] void serve() noexcept {
        for (;;) {
            pollfd items[2] = {{.fd = channel_, .events = POLLIN, .revents = 0},
                               {.fd = signals_, .events = POLLIN, .revents = 0}};
            if (::poll(items, 2, -1) < 0 && errno != EINTR)
                end();
            if (take_signals())
                end();
            note_exits();
            if (items[0].revents == 0)
                continue;
            char request = 0;
            const ssize_t got = ::recv(channel_, &request, 1, MSG_DONTWAIT);
            if (got < 0 && (errno == EINTR || errno == EAGAIN))
                continue;
            if (got <= 0 || request == kEnd)
                end();  // the application is gone, or gave the program up
            if (request == kPause || request == kResume) {
                const int sig = request == kPause ? SIGSTOP : SIGCONT;
                // The program is reaped only at the end, so its group's id is still its own.
                ::killpg(program_, sig);
                if (!signal_descendants(sig))
                    give_up();
                send(kDone, 0);
            }
        }
    }

  private:
    // Whether a signal that ends the keeper came; SIGCHLD only wakes it.
    bool take_signals() noexcept {
        bool ending = false;
        signalfd_siginfo info{};
        while (::read(signals_, &info, sizeof info) == static_cast<ssize_t>(sizeof info)) {
            if (info.ssi_signo != SIGCHLD)
                ending = true;
        }
        return ending;
    }

    void send(int kind, int value) noexcept {
        const KeeperMessage message{.kind = kind, .value = value};
        while (::send(channel_, &message, sizeof message, MSG_NOSIGNAL) < 0 && errno == EINTR) {
        }
    }

    void report_exit(const siginfo_t& info) noexcept {
        if (reported_)
            return;
        reported_ = true;
        send(kExited, exit_code_of(info));
    }

    // Tells of the program's end, and reaps the adopted processes that ended. The program itself
    // stays unreaped; while it waits, later ended ones wait for the end too.
    void note_exits() noexcept {
        for (;;) {
            const auto ended = wait_child(P_ALL, 0, WEXITED | WNOHANG | WNOWAIT);
            if (!ended || ended->si_pid == 0)
                return;
            if (ended->si_pid == program_) {
                report_exit(*ended);
                return;
            }
            (void)wait_child(P_PID, static_cast<id_t>(ended->si_pid), WEXITED | WNOHANG);
        }
    }

    // Leaves the descendants to the application, which finds them by the run's mark and ends them.
    [[noreturn]] void give_up() noexcept {
        ::killpg(program_, SIGKILL);
        send(kTooMany, g_tree_limit);
        ::_exit(1);
    }

    [[noreturn]] void end() noexcept {
        ::killpg(program_, SIGKILL);
        for (;;) {
            if (!signal_descendants(SIGKILL))
                give_up();
            for (;;) {
                const auto ended = wait_child(P_ALL, 0, WEXITED | WNOHANG);
                if (!ended && ended.error() == ECHILD)
                    ::_exit(0);
                if (!ended || ended->si_pid == 0)
                    break;
                if (ended->si_pid == program_)
                    report_exit(*ended);
            }
            // Killed processes leave their children to the keeper: take them in the next look.
            pollfd item{.fd = signals_, .events = POLLIN, .revents = 0};
            ::poll(&item, 1, 10);
            take_signals();
        }
    }

    int channel_;
    int signals_;
    pid_t program_;
    bool reported_ = false;
};

}  // namespace

void run(const Plan& plan) noexcept {
    g_tree_limit = std::clamp(plan.max_descendants, 2, kMaxTree);
    // A group of its own: pausing the program's group or a signal to the application's group
    // does not reach the keeper.
    ::setpgid(0, 0);
    // Caught, not fatal: the keeper still has to end the program's processes.
    if (::prctl(PR_SET_PDEATHSIG, SIGTERM) != 0)
        fail_child(plan.report_fd, errno);
    if (::getppid() != plan.parent)
        ::_exit(127);
    if (::prctl(PR_SET_CHILD_SUBREAPER, 1) != 0)
        fail_child(plan.report_fd, errno);
    // Every signal stays blocked, as it was at the fork: those the keeper heeds come through a
    // descriptor. A blocked SIGCHLD is kept pending under its default disposition.
    reset_signal_dispositions();
    // The application's own standard streams are not held open by the keeper.
    for (const int fd : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO})
        ::dup2(plan.null_fd, fd);
    int keep[] = {plan.null_fd, plan.out_fd, plan.report_fd, plan.channel_fd};
    std::ranges::sort(keep);
    close_all_but(keep, plan.max_fd);
    sigset_t heeded;
    ::sigemptyset(&heeded);
    for (const int sig : {SIGCHLD, SIGTERM, SIGHUP, SIGINT, SIGQUIT})
        ::sigaddset(&heeded, sig);
    const int signals = ::signalfd(-1, &heeded, SFD_CLOEXEC | SFD_NONBLOCK);
    if (signals < 0)
        fail_child(plan.report_fd, errno);

    int gate[2];
    if (::pipe2(gate, O_CLOEXEC) != 0)
        fail_child(plan.report_fd, errno);

    const pid_t self = ::getpid();
    const pid_t program = ::fork();
    if (program < 0)
        fail_child(plan.report_fd, errno);
    if (program == 0)
        run_program(plan, self, gate);
    ::close(gate[0]);
    // Also here, so that the group exists before the application hears of the program.
    ::setpgid(program, program);
    const KeeperMessage started{.kind = kStarted, .value = program};
    while (::send(plan.channel_fd, &started, sizeof started, MSG_NOSIGNAL) < 0 && errno == EINTR) {
    }
    ::close(plan.report_fd);
    ::close(plan.out_fd);
    if (plan.null_fd != plan.out_fd)
        ::close(plan.null_fd);
    // Only now may the program run: it may stop or kill the keeper at once.
    ::close(gate[1]);
    Keeper(plan.channel_fd, signals, program).serve();
}

}  // namespace sorvenda::platform::keeper
