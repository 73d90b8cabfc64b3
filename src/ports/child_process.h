#pragma once
// Outside programs run as children, each in a process group of its own, so that pausing, resuming
// and ending reach every process the child started itself. One long-lived thread starts, pauses,
// waits for and ends a child: the parent-death signal follows the thread that started it, not the
// process. Nothing here is thread-safe.

#include <chrono>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/errors.h"
#include "base/unique_fd.h"

namespace sorvenda::ports {

// Standard output of a child: a pipe the parent reads, or the null device.
enum class ChildOutput { pipe, null_device };

struct ChildCommand {
    std::filesystem::path program;
    std::vector<std::string> arguments;  // without the program itself
};

// How a child ended: its exit code, or the negative number of the signal that ended it (-9 for
// SIGKILL), so that a crash never reads like an exit code.
using ChildExitCode = int;

class ChildProcess {
  public:
    // Closes the group, if that was not done, and reaps the child if it is still unreaped.
    virtual ~ChildProcess() = default;

    virtual int pid() const = 0;
    // The read end of standard output (ChildOutput::pipe), handed over once; empty otherwise.
    virtual base::UniqueFd take_output() = 0;
    // Stops (true) or continues (false) every process of the group. An empty group is success.
    virtual std::expected<void, base::IoError> set_paused(bool paused) = 0;
    // Kills every process still in the group. An empty group is success; calling it again does
    // nothing, and a group whose processes have all been reaped is never signalled.
    virtual void close_group() = 0;
    // Waits up to `timeout` for the child itself to end: its exit code once it has ended (later
    // calls answer the same code), none while it still runs. The ended child is reaped only once
    // its group is closed, so that the group's id cannot pass to another process before that.
    virtual std::expected<std::optional<ChildExitCode>, base::IoError> wait_for_exit(
        std::chrono::milliseconds timeout) = 0;
};

class ChildStarter {
  public:
    virtual ~ChildStarter() = default;
    // Starts `command` in a group of its own with standard input and error on the null device and
    // standard output as `output` says; the child inherits the environment and working folder and
    // no other descriptor. The error is the system's reason the program did not start.
    virtual std::expected<std::unique_ptr<ChildProcess>, base::IoError> start(
        const ChildCommand& command, ChildOutput output) = 0;
};

}  // namespace sorvenda::ports
