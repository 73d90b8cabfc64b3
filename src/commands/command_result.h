#pragma once
// What every command function returns.

#include <expected>
#include <string>

#include <nlohmann/json_fwd.hpp>

namespace sorvenda::commands {

// The value as JSON (null for a command that yields nothing), or the error text of the owner that
// stopped it, unchanged.
using CommandResult = std::expected<nlohmann::ordered_json, std::string>;

}  // namespace sorvenda::commands
