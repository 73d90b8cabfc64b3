#pragma once
// The JSON form of the minutes view as the page receives it. Pulls in nlohmann: include only where
// results are written.

#include <nlohmann/json.hpp>

#include "meeting_core/minutes/minutes_view.h"

namespace sorvenda::minutes {

// {"kind", "title", "items"}.
nlohmann::ordered_json minutes_section_to_json(const MinutesSection& section);
// {"what", "who", "due"}, absent values as null.
nlohmann::ordered_json minutes_view_task_to_json(const MinutesViewTask& task);
// {"format", "custom_id", "purpose", "headings", "agenda", "decisions", "tasks", "next",
// "hand_edited"}, every key always present.
nlohmann::ordered_json minutes_view_to_json(const MinutesView& view);

}  // namespace sorvenda::minutes
