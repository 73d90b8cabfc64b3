/*
 * Reduces a store error to its message, the text form command results carry.
 */
#include "commands/command_result.h"

namespace sorvenda::commands {

std::string store_error_string(const store::StoreError& error) {
    return error.message();
}

}  // namespace sorvenda::commands
