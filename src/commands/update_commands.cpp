/*
 * Connects the update commands to the update module, turning its statuses and refusals into
 * command results.
 */
#include "commands/update_commands.h"

#include <nlohmann/json.hpp>

#include "update/update_operations.h"

namespace sorvenda::commands {

CommandResult app_update_status(const update::UpdateTracker& tracker) {
    return update::serialize_app_update_status(tracker.app_update_status());
}

CommandResult check_app_update(AppHandle& app, update::UpdateTracker& tracker) {
    return update::serialize_app_update_status(update::check_app_update(app.update_app(), tracker));
}

// A refusal is answered as its fixed word, which callers can compare, not as a sentence.
CommandResult install_app_update(AppHandle& app, update::UpdateTracker& tracker) {
    auto installed = update::install_app_update(app.update_app(), tracker);
    if (!installed)
        return std::unexpected(std::string(update::install_refusal_word(installed.error())));
    return nullptr;
}

// The returned probe takes over the registry pointer and is called later, whenever the answer is
// needed.
std::function<bool()> update_busy_probe(std::shared_ptr<const app::CoreRegistry> registry) {
    return app::processing_busy_probe(std::move(registry));
}

}  // namespace sorvenda::commands
