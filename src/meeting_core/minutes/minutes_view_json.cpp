/*
 * Writes a minutes view as ordered JSON, so the keys come out in the order in which they are
 * assigned here. The section and task writers are handed to the array helper, which fills the
 * nested arrays through them.
 */
#include "meeting_core/minutes/minutes_view_json.h"

#include "base/json_write.h"
#include "meeting_core/minutes/minutes_json.h"

namespace sorvenda::minutes {

using Json = nlohmann::ordered_json;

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
    out["who"] = base::json_or_null(task.who);
    out["due"] = base::json_or_null(task.due);
    return out;
}

Json minutes_view_to_json(const MinutesView& view) {
    Json out = Json::object();
    out["format"] = minutes_format_name(view.format);
    out["custom_id"] = base::json_or_null(view.custom_id);
    out["purpose"] = purpose_format_to_json(view.purpose);
    out["headings"] = base::json_array(view.headings, minutes_section_to_json);
    out["agenda"] = view.agenda;
    out["decisions"] = view.decisions;
    out["tasks"] = base::json_array(view.tasks, minutes_view_task_to_json);
    out["next"] = view.next;
    out["hand_edited"] = view.hand_edited;
    return out;
}

}  // namespace sorvenda::minutes
