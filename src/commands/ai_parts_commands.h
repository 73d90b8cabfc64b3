#pragma once
// The command functions of the AI-parts download: its state, start and pause, the system check
// and the check for refreshed parts. The behaviour is the parts manager's; each command answers
// its call's value, or its refusal text.

#include <string_view>

#include "ai_parts/manager.h"
#include "commands/command_result.h"
#include "commands/states.h"

namespace sorvenda::commands {

template <>
struct StateName<ai_parts::PartsManager> {
    static constexpr std::string_view value = "parts";
};

CommandResult get_ai_parts(const ai_parts::PartsManager& parts);
CommandResult start_ai_parts(ai_parts::PartsManager& parts);
CommandResult pause_ai_parts(ai_parts::PartsManager& parts);
CommandResult get_system_check(const ai_parts::PartsManager& parts);
// The check's record; the not-configured text, or the check's own failure text, unchanged.
CommandResult check_ai_parts_update(const ai_parts::PartsManager& parts);

}  // namespace sorvenda::commands
