#pragma once
// The meeting search command. It runs as a task; each store read takes the store lock for itself.

#include <string>

#include "app/core_state.h"
#include "commands/command_result.h"

namespace sorvenda::commands {

// Every meeting whose title or texts hold the query, newest start first, with schedule labels.
TextCommandResult search_meetings(const app::CoreState& core, std::string query);

}  // namespace sorvenda::commands
