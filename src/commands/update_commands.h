#pragma once
// The commands of the application's own update: its status, the check the user asks for, and the
// installation.

#include <functional>
#include <memory>

#include "app/core_registry.h"
#include "commands/app_handle.h"
#include "commands/command_result.h"
#include "update/status.h"

namespace sorvenda::commands {

// Main thread: a copy of the status.
CommandResult app_update_status(const update::UpdateTracker& tracker);
// Task: never rejects; a failed check is the status "check-failed".
CommandResult check_app_update(AppHandle& app, update::UpdateTracker& tracker);
// Task: null once the new executable is in place, else one of "busy", "unavailable", "gone",
// "download", "verify", "install".
CommandResult install_app_update(AppHandle& app, update::UpdateTracker& tracker);

// Whether the registered core records or runs a processing job; false while none is registered.
std::function<bool()> update_busy_probe(std::shared_ptr<const app::CoreRegistry> registry);

}  // namespace sorvenda::commands
