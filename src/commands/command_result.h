#pragma once
// What every command function returns, and the texts with which results and store failures reach
// the page.

#include <expected>
#include <string>

#include <nlohmann/json_fwd.hpp>

#include "store/store_error.h"

namespace sorvenda::commands {

// The value as JSON (null for a command that yields nothing), or the error text of the owner that
// stopped it, unchanged.
using CommandResult = std::expected<nlohmann::ordered_json, std::string>;

// The store error's own message, with nothing before or after it.
std::string store_error_string(const store::StoreError& error);

}  // namespace sorvenda::commands
