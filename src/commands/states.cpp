/*
 * Builds the rejection the runner gives, before the command function is called, when a shared
 * state or the application handle is missing.
 */
#include "commands/states.h"

#include <fmt/format.h>

namespace sorvenda::commands {

std::string state_not_registered_text(std::string_view state_name, std::string_view command) {
    return fmt::format(
        "state not managed for field `{}` on command `{}`. You must register the state before "
        "using this command",
        state_name, command);
}

}  // namespace sorvenda::commands
