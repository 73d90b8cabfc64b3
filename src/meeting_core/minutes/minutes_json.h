#pragma once
// JSON values of the minutes records, for the code that builds results or reads command
// arguments from already parsed JSON. Pulls in nlohmann: include only where JSON is handled.
//
// Readers of objects take keys in any order and skip keys they do not define; each record is also
// accepted as an array of its values in field order. Optional members may be absent or null;
// lists must be arrays. Readers never throw.

#include <expected>
#include <optional>

#include <nlohmann/json.hpp>

#include "base/strict_json.h"
#include "meeting_core/minutes/content.h"
#include "meeting_core/minutes/edit.h"
#include "meeting_core/minutes/format.h"
#include "meeting_core/minutes/read_error.h"

namespace sorvenda::minutes {

// {"speaker": key text} or {"text": name}.
nlohmann::ordered_json serialize_task_owner(const TaskOwner& owner);
// Null gives none; otherwise an object with exactly one key "speaker" or "text".
std::expected<std::optional<TaskOwner>, RecordReadError> task_owner_from_json(
    const nlohmann::ordered_json& value);

nlohmann::ordered_json minutes_content_to_json(const MinutesContent& content);
// The text serialize_minutes_content writes, but a string of ill-formed UTF-8 fails with the JSON
// writer's own error: for the stored body, where a mended byte would change what was saved.
std::expected<std::string, base::JsonWriteError> minutes_body_text(const MinutesContent& content);
std::expected<MinutesContent, RecordReadError> minutes_content_from_json(
    const nlohmann::ordered_json& value);

// {"what", "who", "due"}, all three always written.
nlohmann::ordered_json minutes_task_to_json(const MinutesTask& task);
std::expected<MinutesTask, RecordReadError> minutes_task_from_json(
    const nlohmann::ordered_json& value);

nlohmann::ordered_json named_section_to_json(const NamedSection& section);
std::expected<NamedSection, RecordReadError> named_section_from_json(
    const nlohmann::ordered_json& value);

// Enumerations as their JSON names; anything else is refused with the accepted names.
std::expected<MinutesFormat, RecordReadError> minutes_format_from_json(
    const nlohmann::ordered_json& value);
std::expected<PurposeFormat, RecordReadError> purpose_format_from_json(
    const nlohmann::ordered_json& value);
std::expected<HeadingKind, RecordReadError> heading_kind_from_json(
    const nlohmann::ordered_json& value);
// The purpose as a field of a result: its name, or null.
nlohmann::ordered_json purpose_format_to_json(const std::optional<PurposeFormat>& purpose);

// {"kind", "name", "instruction"}; read with "kind" required, the others defaulting to empty.
nlohmann::ordered_json format_heading_to_json(const FormatHeading& heading);
std::expected<FormatHeading, RecordReadError> format_heading_from_json(
    const nlohmann::ordered_json& value);

// {"id", "name", "purpose" (only when present), "headings"}.
nlohmann::ordered_json chosen_format_to_json(const ChosenFormat& chosen);
std::expected<ChosenFormat, RecordReadError> chosen_format_from_json(
    const nlohmann::ordered_json& value);

// {"id", "name", "headings"}, as the page receives a custom format.
nlohmann::ordered_json custom_format_to_json(const CustomFormat& custom);

// Command argument records.
std::expected<MinutesEdit, RecordReadError> minutes_edit_from_json(
    const nlohmann::ordered_json& value);
std::expected<TaskEdit, RecordReadError> task_edit_from_json(const nlohmann::ordered_json& value);
std::expected<TaskTarget, RecordReadError> task_target_from_json(
    const nlohmann::ordered_json& value);
std::expected<TaskChange, RecordReadError> task_change_from_json(
    const nlohmann::ordered_json& value);

}  // namespace sorvenda::minutes
