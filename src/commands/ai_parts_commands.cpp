/*
 * Answers the page's calls about the AI parts by passing each to the ai_parts function that does
 * the work and turning its result into JSON. Only the update check can be refused here: its
 * outcome is a variant, sorted into a record, a fixed text or a failure text.
 */
#include "commands/ai_parts_commands.h"

#include <string>
#include <variant>

#include <nlohmann/json.hpp>

#include "ai_parts/download.h"
#include "ai_parts/parts_state.h"
#include "ai_parts/refresh_check.h"

namespace sorvenda::commands {

CommandResult get_ai_parts(const ai_parts::PartsManager& parts) {
    return ai_parts::to_json(ai_parts::get_ai_parts(parts));
}

CommandResult start_ai_parts(ai_parts::PartsManager& parts) {
    return ai_parts::to_json(ai_parts::start_ai_parts(parts));
}

CommandResult pause_ai_parts(ai_parts::PartsManager& parts) {
    return ai_parts::to_json(ai_parts::pause_ai_parts(parts));
}

CommandResult get_system_check(const ai_parts::PartsManager& parts) {
    return ai_parts::to_json(ai_parts::get_system_check(parts));
}

CommandResult check_ai_parts_update(const ai_parts::PartsManager& parts) {
    auto outcome = ai_parts::check_parts_update(parts);
    if (auto* check = std::get_if<ai_parts::PartsUpdateCheck>(&outcome))
        return ai_parts::to_json(*check);
    if (std::holds_alternative<ai_parts::NotConfigured>(outcome))
        return std::unexpected(std::string(ai_parts::kPartsUpdateNotConfiguredText));
    // The string is the one alternative left; std::get would throw if the variant held anything
    // else.
    return std::unexpected(std::get<std::string>(std::move(outcome)));
}

}  // namespace sorvenda::commands
