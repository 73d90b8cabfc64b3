#pragma once
// What /proc tells of other processes, and a hold on one process through a pidfd: the one place
// that reads /proc/PID/stat, walks /proc and opens pidfds.
//
// Safe after fork (async-signal-safe: raw system calls only, nothing allocated): open_proc,
// parse_stat, read_stat, pid_of_name, for_each_process (as long as the visitor is too) and every
// member of Pidfd. The keeper (child_keeper.h) uses only these. kill_marked_processes allocates: it
// runs in the application only.

#include <sys/types.h>

#include <chrono>
#include <expected>
#include <memory>
#include <optional>
#include <string_view>
#include <type_traits>
#include <vector>

#include "base/unique_fd.h"

namespace sorvenda::platform::proc {

// /proc open as a folder (closed on exec), the `proc_fd` of the functions below; none when it
// cannot be opened.
base::UniqueFd open_proc() noexcept;

struct Stat {
    char state = '?';  // 'R', 'S', 'T', 'Z'…
    pid_t parent = 0;
    pid_t group = 0;
};

// A /proc/PID/stat line, "PID (NAME) STATE PARENT GROUP ...". NAME may hold anything, spaces and
// parentheses among them, while the fields after it hold no ')': they are read from the last one.
// None for a text that is no such line.
std::optional<Stat> parse_stat(std::string_view text) noexcept;

// The stat of `pid`, `proc_fd` being /proc open as a folder; none when the process is gone.
std::optional<Stat> read_stat(int proc_fd, pid_t pid) noexcept;

// The pid that a /proc entry's name stands for, or 0 for any other name.
pid_t pid_of_name(const char* name) noexcept;

// Calls `visit(pid, context)` for each process listed in /proc (open as `proc_fd`), from the
// folder's start, until it answers false; false then, true once every entry was visited. The walk
// moves the descriptor's offset: one walk at a time on a descriptor.
using ProcessVisitor = bool (*)(pid_t pid, void* context);
bool for_each_process(int proc_fd, ProcessVisitor visit, void* context);

// The same with any callable taking the pid; nothing is allocated for it.
template <class Visit>
bool for_each_process(int proc_fd, Visit&& visit) {
    using Held = std::remove_reference_t<Visit>;
    return for_each_process(
        proc_fd, [](pid_t pid, void* context) { return bool((*static_cast<Held*>(context))(pid)); },
        const_cast<void*>(static_cast<const void*>(std::addressof(visit))));
}

// A hold on one process: a signal sent through it reaches that very process, never one that took
// its pid after it ended.
class Pidfd {
  public:
    // The error is pidfd_open's errno (ESRCH: the process is gone; ENOSYS: the kernel has none).
    static std::expected<Pidfd, int> open(pid_t pid) noexcept;

    int get() const noexcept { return fd_.get(); }

    // False, with errno set, when the signal was not sent.
    bool send_signal(int sig) const noexcept;

    // Waits until the process has ended or `until` has come: 0 once it has ended, ETIMEDOUT when
    // `until` came first, else poll's errno.
    int wait_until(std::chrono::steady_clock::time_point until) const noexcept;

    // Reaps the process when it is an ended child of this process; never waits.
    void reap_if_ended_child() const noexcept;

  private:
    explicit Pidfd(int fd) noexcept : fd_(fd) {}

    base::UniqueFd fd_;
};

// Sends `sig` to every process of this user, this one aside, whose environment at its exec held
// `entry` ("NAME=VALUE") as one of its entries. Each is held by a pidfd before its environment is
// read, so the signal reaches the very process whose entry was read. Answers the holds on those
// that the signal reached.
std::vector<Pidfd> kill_marked_processes(int proc_fd, std::string_view entry, int sig);

}  // namespace sorvenda::platform::proc
