#pragma once
// What every command function returns.

#include <expected>
#include <string>

#include <nlohmann/json_fwd.hpp>

namespace sorvenda::commands {

// The value as JSON (null for a command that yields nothing), or the error text of the owner that
// stopped it, unchanged.
using CommandResult = std::expected<nlohmann::ordered_json, std::string>;

// A value already written as compact JSON text, for a reply too large to build as a JSON value
// first. A command function may answer this form instead.
struct JsonText {
    std::string text;
};
using TextCommandResult = std::expected<JsonText, std::string>;

}  // namespace sorvenda::commands
