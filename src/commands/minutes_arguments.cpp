/*
 * Connects three record types to the argument reader by giving each a `read` that calls the
 * record's own JSON reader. A refused record is reduced to its message, the only form of error an
 * argument kind returns.
 */
#include "commands/minutes_arguments.h"

#include <nlohmann/json.hpp>

#include "meeting_core/minutes/minutes_json.h"

namespace sorvenda::commands {

namespace {

// Takes the result by value, so the message or the record can be moved out of it.
template <class T>
std::expected<T, std::string> detail_of(std::expected<T, minutes::RecordReadError> read) {
    if (!read)
        return std::unexpected(std::move(read.error().message));
    return std::move(*read);
}

}  // namespace

std::expected<minutes::MinutesEdit, std::string> ArgumentKind<minutes::MinutesEdit>::read(
    const nlohmann::ordered_json& value) {
    return detail_of(minutes::minutes_edit_from_json(value));
}

std::expected<minutes::TaskTarget, std::string> ArgumentKind<minutes::TaskTarget>::read(
    const nlohmann::ordered_json& value) {
    return detail_of(minutes::task_target_from_json(value));
}

std::expected<minutes::TaskChange, std::string> ArgumentKind<minutes::TaskChange>::read(
    const nlohmann::ordered_json& value) {
    return detail_of(minutes::task_change_from_json(value));
}

}  // namespace sorvenda::commands
