#pragma once
// The record arguments of the minutes and ToDo commands, read by the minutes records' own JSON
// readers (object or array form).

#include <expected>
#include <string>

#include <nlohmann/json_fwd.hpp>

#include "commands/arguments.h"
#include "meeting_core/minutes/edit.h"

namespace sorvenda::commands {

template <>
struct ArgumentKind<minutes::MinutesEdit> {
    static constexpr bool optional = false;
    static std::expected<minutes::MinutesEdit, std::string> read(
        const nlohmann::ordered_json& value);
};

template <>
struct ArgumentKind<minutes::TaskTarget> {
    static constexpr bool optional = false;
    static std::expected<minutes::TaskTarget, std::string> read(
        const nlohmann::ordered_json& value);
};

template <>
struct ArgumentKind<minutes::TaskChange> {
    static constexpr bool optional = false;
    static std::expected<minutes::TaskChange, std::string> read(
        const nlohmann::ordered_json& value);
};

}  // namespace sorvenda::commands
