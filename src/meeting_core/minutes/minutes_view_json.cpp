#include "meeting_core/minutes/minutes_view_json.h"

#include "meeting_core/minutes/minutes_json.h"

namespace sorvenda::minutes {

namespace {

using Json = nlohmann::ordered_json;

template <class T>
Json or_null(const std::optional<T>& value) {
    return value ? Json(*value) : Json(nullptr);
}

}  // namespace

Json minutes_section_to_json(const MinutesSection& section) {
    Json out = Json::object();
    out["kind"] = heading_kind_name(section.kind);
    out["title"] = section.title;
    out["items"] = section.items;
    return out;
}

Json minutes_view_task_to_json(const MinutesViewTask& task) {
    Json out = Json::object();
    out["what"] = task.what;
    out["who"] = or_null(task.who);
    out["due"] = or_null(task.due);
    return out;
}

Json minutes_view_to_json(const MinutesView& view) {
    Json out = Json::object();
    out["format"] = minutes_format_name(view.format);
    out["custom_id"] = or_null(view.custom_id);
    out["purpose"] = purpose_format_to_json(view.purpose);
    Json headings = Json::array();
    for (const auto& section : view.headings)
        headings.push_back(minutes_section_to_json(section));
    out["headings"] = std::move(headings);
    out["agenda"] = view.agenda;
    out["decisions"] = view.decisions;
    Json tasks = Json::array();
    for (const auto& task : view.tasks)
        tasks.push_back(minutes_view_task_to_json(task));
    out["tasks"] = std::move(tasks);
    out["next"] = view.next;
    out["hand_edited"] = view.hand_edited;
    return out;
}

}  // namespace sorvenda::minutes
