#pragma once
// The one way this process starts and waits for a child; every starter of platform/ uses it.
//
// A child is forked with every signal blocked, so that no handler of this process can run in it.
// From the fork to its exec it makes only async-signal-safe calls and allocates nothing: the
// argument and environment arrays and every descriptor it uses are made before the fork. It then
// resets every signal disposition and its mask, puts its standard streams in place, lets no other
// descriptor pass the exec, and executes the program. A child that cannot get there writes the
// errno that stopped it on the report pipe (child_report.h) and exits with 127: the pipe's end
// alone tells the parent that the program's image replaced the child.
//
// A child is waited for with `wait_child`, which takes waitid up again when a signal interrupts it.

#include <signal.h>
#include <sys/types.h>
#include <sys/wait.h>

#include <expected>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "base/errors.h"
#include "base/unique_fd.h"

namespace sorvenda::platform {

// Owned strings as the null-terminated array that execve takes. Move-only: the array points into
// the strings, which a move of the whole leaves where they are.
class ExecStrings {
  public:
    explicit ExecStrings(std::vector<std::string> texts);
    ExecStrings(ExecStrings&&) = default;
    ExecStrings& operator=(ExecStrings&&) = default;
    ExecStrings(const ExecStrings&) = delete;
    ExecStrings& operator=(const ExecStrings&) = delete;

    char* const* get() const { return pointers_.data(); }

  private:
    std::vector<std::string> texts_;
    std::vector<char*> pointers_;
};

// The argument array: `program` as argv[0], then `arguments`.
ExecStrings exec_arguments(std::string program, std::span<const std::string> arguments);
// A copy of the environment of the moment, so that a change of it on another thread cannot free
// what the child is about to read.
ExecStrings environment_copy();
// The same with `entry` ("NAME=VALUE") first, in place of any inherited value of NAME.
ExecStrings environment_copy_with(std::string entry);
// How many descriptors a child closes one by one where close_range is missing.
long descriptor_limit();
// Moves a descriptor the child is to use above standard error (keeping it close-on-exec), so that
// putting the child's standard streams in place cannot overwrite it.
std::expected<void, base::IoError> lift_above_standard_streams(base::UniqueFd& fd);

// Everything a child needs between its fork and its exec.
struct ExecPlan {
    const char* file = nullptr;  // executed as given, without a search of PATH
    char* const* argv = nullptr;
    char* const* envp = nullptr;
    // What becomes standard input, output and error: -1 keeps the inherited stream. These and the
    // report pipe lie above standard error (lift_above_standard_streams).
    int stdin_fd = -1;
    int stdout_fd = -1;
    int stderr_fd = -1;
    int report_fd = -1;  // the close-on-exec write end of the report pipe
    long max_fd = 0;     // descriptor_limit(), taken before the fork
};

// fork() with every signal blocked while it runs: the parent gets its mask back, the child keeps
// everything blocked until it resets its mask. -1 with fork's errno when no child was made.
pid_t fork_with_signals_blocked() noexcept;

// For the forked child only; async-signal-safe, allocating nothing.
//
// Every signal disposition back to its default (SIGKILL, SIGSTOP and the C library's own refuse).
void reset_signal_dispositions() noexcept;
// Closes the descriptors from `first` to `last` (INT_MAX: every one above), with close_range or,
// where that is missing, one by one below `max_fd`.
void close_descriptors(int first, int last, long max_fd) noexcept;
// Reports `err` on the report pipe and exits with 127.
[[noreturn]] void fail_child(int report_fd, int err) noexcept;
// Resets the signal dispositions and clears the mask, puts the plan's standard streams in place,
// keeps every other descriptor from passing the exec and executes the program. Returns only by
// exec; a failure is reported and ends the child.
[[noreturn]] void exec_program(const ExecPlan& plan) noexcept;

// For the parent: reads the report pipe to its end once the parent's copy of the write end is
// closed. None when the program's image replaced the child, else the errno the child reported.
std::expected<std::optional<int>, base::IoError> read_exec_report(int report_read_fd);

// waitid(), taken up again whenever a signal interrupts it. With WNOHANG and no child ready the
// answer's si_pid is 0. The error is waitid's errno (ECHILD: no such child). Async-signal-safe.
std::expected<siginfo_t, int> wait_child(idtype_t type, id_t id, int options) noexcept;

}  // namespace sorvenda::platform
