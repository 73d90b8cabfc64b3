#pragma once
// Children in process groups of their own: the Linux form of the child-process port, and of a
// job that kills everything in it when it is closed. Each program runs under a keeper of its own
// (platform/child_keeper.h), a child subreaper forked from the calling thread: what the program
// starts stays within the keeper's reach, also after setsid(), and everything dies with the
// keeper's end, the end of the thread that started it (the keeper's parent-death signal) or of
// this process (the keeper's channel closes). The program leads a new group, dies with its
// keeper, and has standard input and error on /dev/null and no other inherited descriptor.
// Pausing stops and continues the group and every descendant; closing kills them all.
//
// Every keeper that is started is listed in a registry until it is reaped, so that the
// application's orderly exit can end every run still alive. A keeper is reaped only after it has
// ended its program's processes; the program's own pid stays the keeper's until then, so that
// signalling its group stays safe.
//
// No wait on a keeper is without a limit. A keeper that is gone (its program may kill it), stopped
// or too slow to end the program's processes is killed; what it left then belongs to init (or to
// a subreaper above this process). Those processes still carry a mark in their environment
// (SORVENDA_KEPT_RUN), unique to the run: the application finds this user's processes that carry
// it through /proc, holds each by a pidfd before reading its mark, kills it and waits until it
// has ended. This process itself is no subreaper: the orphans of what other libraries start are
// never left here as zombies.

#include <sys/types.h>

#include <chrono>
#include <expected>
#include <memory>
#include <mutex>
#include <set>

#include "base/errors.h"
#include "platform/child_keeper.h"
#include "ports/child_process.h"

namespace sorvenda::platform {

// The live keepers of one starter family. Thread-safe.
class ProcessGroupRegistry {
  public:
    // Tells every listed keeper to end its program's processes, and refuses every later start
    // (ECANCELED): the process is ending, and a child started now would outlive it.
    void kill_all();

    // For the starter. `add` fails when the registry has been closed by `kill_all`.
    bool add(pid_t keeper);
    // Unlists the keeper; called right before it is reaped.
    void remove(pid_t keeper);
    bool contains(pid_t keeper) const;

  private:
    mutable std::mutex mutex_;
    std::set<pid_t> live_;  // guarded by mutex_
    bool closed_ = false;   // guarded by mutex_
};

// The registry of the application's children, killed by the orderly exit.
ProcessGroupRegistry& process_group_registry();

// How long a pause or resume may take the keeper before it counts as failed, and how long the
// keeper may take to end the program's processes before the application ends them itself: a
// cancel is answered within a second even when the keeper does not answer at all. Then how long
// the processes a lost keeper left may take to end once killed, and how long a start may take
// until the program has been executed (a keeper found stopped is given up at once).
struct KeeperLimits {
    std::chrono::milliseconds answer{300};
    std::chrono::milliseconds end{400};
    std::chrono::milliseconds leftovers{400};
    std::chrono::milliseconds start{5000};
};

class ProcessGroupStarter final : public ports::ChildStarter {
  public:
    // `max_descendants`: how many processes a keeper follows before it leaves them to this
    // process (at most keeper::kMaxDescendants, which it is unless a test makes it smaller).
    explicit ProcessGroupStarter(ProcessGroupRegistry& registry = process_group_registry(),
                                 int max_descendants = keeper::kMaxDescendants,
                                 KeeperLimits limits = {})
        : registry_(registry), max_descendants_(max_descendants), limits_(limits) {}

    // The program is executed as given (no search of PATH), with the environment of the moment.
    // A program that cannot be executed, and its keeper, are reaped before the error returns.
    std::expected<std::unique_ptr<ports::ChildProcess>, base::IoError> start(
        const ports::ChildCommand& command, ports::ChildOutput output) override;

  private:
    ProcessGroupRegistry& registry_;
    int max_descendants_;
    KeeperLimits limits_;
};

}  // namespace sorvenda::platform
