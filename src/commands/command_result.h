#pragma once
// What every command function returns.

#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <utility>

#include <nlohmann/json_fwd.hpp>

namespace sorvenda::commands {

// The value as JSON (null for a command that yields nothing), or the error text of the owner that
// stopped it, unchanged.
using CommandResult = std::expected<nlohmann::ordered_json, std::string>;

// A value already written as compact JSON text, for a reply too large to build as a JSON value
// first. A command function may answer this form instead; a text kept between calls is handed on
// shared, as it is kept, and never copied on its way to the page.
struct JsonText {
    JsonText(std::string written) : text(std::make_shared<const std::string>(std::move(written))) {}
    JsonText(std::shared_ptr<const std::string> kept) : text(std::move(kept)) {}
    std::shared_ptr<const std::string> text;  // never null
};
using TextCommandResult = std::expected<JsonText, std::string>;

// The part of a command that must run in the page's order done, and the rest, whose work grows
// with the store, to run as a task of the pool, which then answers the call.
using LaterCommandResult = std::expected<std::move_only_function<CommandResult()>, std::string>;

}  // namespace sorvenda::commands
