/*
 * Hands the query to the core's search and passes the finished JSON text on without parsing it, or
 * rejects with the error's message.
 */
#include "commands/search_commands.h"

#include "app/meeting_search.h"

namespace sorvenda::commands {

TextCommandResult search_meetings(const app::CoreState& core, std::string query) {
    auto found = app::search_meetings_json(core, query);
    if (!found)
        return std::unexpected(found.error().message());
    return JsonText{std::move(*found)};
}

}  // namespace sorvenda::commands
