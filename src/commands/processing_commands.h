#pragma once
// The command functions that start, follow, cancel and schedule the processing of a meeting. Each
// makes one call into the core and answers its value or its refusal text.

#include <cstdint>
#include <string>

#include "app/core_state.h"
#include "commands/arguments.h"
#include "commands/command_result.h"

namespace sorvenda::commands {

// Runs off the window thread: it may wait for the processing slot and the store.
CommandResult start_processing(const app::CoreState& core, std::int64_t meeting_id,
                               OptionalCount people);
CommandResult retry_processing(const app::CoreState& core, std::int64_t meeting_id);
// Waits for a running job's thread to end.
CommandResult cancel_processing(const app::CoreState& core, std::int64_t meeting_id);
// Null while nothing (or only a minutes rebuild) runs.
CommandResult processing_status(const app::CoreState& core);
CommandResult processing_failure(const app::CoreState& core, std::int64_t meeting_id);
CommandResult preview_schedule(const app::CoreState& core, std::string time);
CommandResult schedule_processing(const app::CoreState& core, std::int64_t meeting_id,
                                  std::string time, OptionalCount people);
CommandResult cancel_schedule(const app::CoreState& core, std::int64_t meeting_id);

}  // namespace sorvenda::commands
