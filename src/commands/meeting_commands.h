#pragma once
// The command functions of the meeting list and of one meeting's name and deletion. Each makes
// one call into the store or its worker and answers its value as JSON, or the owner's error
// message unchanged.

#include <cstdint>
#include <string>

#include "app/core_state.h"
#include "commands/command_result.h"

namespace sorvenda::commands {

// Every meeting, newest start first (higher id first for the same second), with schedule labels.
TextCommandResult list_meetings(const app::CoreState& core);
// The meeting with its schedule label, or null for an unknown id.
CommandResult get_meeting(const app::CoreState& core, std::int64_t meeting_id);
CommandResult meeting_name(const app::CoreState& core, std::int64_t meeting_id);
// The meeting as stored after the rename.
CommandResult rename_meeting(const app::CoreState& core, std::int64_t meeting_id,
                             std::string title);
CommandResult deletion_preview(const app::CoreState& core, std::int64_t meeting_id);
// Null once the meeting's folder and rows are gone.
CommandResult delete_meeting(const app::CoreState& core, std::int64_t meeting_id);

}  // namespace sorvenda::commands
