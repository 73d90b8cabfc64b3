#pragma once
// Children in process groups of their own: the Linux form of the child-process port. A child is
// forked and executed from the calling thread, leads a new group, dies with the thread that
// started it (the parent-death signal), and has standard input and error on /dev/null and no
// other inherited descriptor. Pausing stops and continues the whole group; closing kills it.
//
// Every group that is started is listed in a registry until its leader is reaped, so that the
// application's orderly exit can kill every group still alive. A leader is reaped only after its
// group has been closed: until then the unreaped leader keeps the group's id from passing to
// another process, and signalling the group stays safe.

#include <sys/types.h>

#include <expected>
#include <memory>
#include <mutex>
#include <set>

#include "base/errors.h"
#include "ports/child_process.h"

namespace sorvenda::platform {

// The live groups of one starter family. Thread-safe.
class ProcessGroupRegistry {
  public:
    // Kills every listed group, and refuses every later start (ECANCELED): the process is ending,
    // and a child started now would outlive it.
    void kill_all();

    // For the groups themselves. `add` fails when the registry has been closed by `kill_all`.
    bool add(pid_t group);
    // Sends `signal` to the group while it is listed; an unlisted group (its leader reaped) is
    // never signalled, and an empty group (ESRCH) is success.
    std::expected<void, base::IoError> signal(pid_t group, int signal);
    // Unlists the group; called right before its leader is reaped.
    void remove(pid_t group);

  private:
    std::mutex mutex_;
    std::set<pid_t> live_;  // guarded by mutex_
    bool closed_ = false;   // guarded by mutex_
};

// The registry of the application's children, killed by the orderly exit.
ProcessGroupRegistry& process_group_registry();

class ProcessGroupStarter final : public ports::ChildStarter {
  public:
    explicit ProcessGroupStarter(ProcessGroupRegistry& registry = process_group_registry())
        : registry_(registry) {}

    // The program is executed as given (no search of PATH), with the environment of the moment.
    // A child that cannot be executed is reaped before the error returns.
    std::expected<std::unique_ptr<ports::ChildProcess>, base::IoError> start(
        const ports::ChildCommand& command, ports::ChildOutput output) override;

  private:
    ProcessGroupRegistry& registry_;
};

}  // namespace sorvenda::platform
