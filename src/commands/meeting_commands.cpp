/*
 * Answers the page's calls about the meeting list and single meetings by passing each to the app
 * layer and turning the result into JSON. The list travels as finished JSON text, while the other
 * answers are built as JSON values. Errors keep the text of the layer that raised them.
 */
#include "commands/meeting_commands.h"

#include <utility>

#include <nlohmann/json.hpp>

#include "app/meeting_workers.h"
#include "store/meetings.h"
#include "store/meetings_json.h"

namespace sorvenda::commands {

using Json = nlohmann::ordered_json;

TextCommandResult list_meetings(const app::CoreState& core) {
    auto list = app::meeting_list_json(core);
    if (!list)
        return std::unexpected(list.error().message());
    // The list is JSON text already; putting it in a Json value would make it one quoted string.
    return JsonText{std::move(*list)};
}

CommandResult get_meeting(const app::CoreState& core, std::int64_t meeting_id) {
    auto meeting = app::meeting_with_schedule(core, meeting_id);
    if (!meeting)
        return std::unexpected(meeting.error().message());
    // A failed read has returned above, so an empty optional here means an unknown id, which the
    // page can tell from an error by the null.
    if (!*meeting)
        return Json(nullptr);
    return store::serialize_meeting_record(**meeting);
}

CommandResult meeting_name(const app::CoreState& core, std::int64_t meeting_id) {
    auto name = app::read_meeting_name(core, meeting_id);
    if (!name)
        return std::unexpected(name.error().message());
    return app::serialize_meeting_name(*name);
}

CommandResult rename_meeting(const app::CoreState& core, std::int64_t meeting_id,
                             std::string title) {
    auto renamed = app::apply_rename(core, meeting_id, title);
    if (!renamed)
        return std::unexpected(renamed.error().message());
    // Built from the record the rename returned, not from the `title` argument, so the page shows
    // the name as stored.
    return store::serialize_meeting_record(*renamed);
}

CommandResult deletion_preview(const app::CoreState& core, std::int64_t meeting_id) {
    auto preview = app::preview_deletion(core, meeting_id);
    if (!preview)
        return std::unexpected(preview.error().message());
    return app::serialize_deletion_preview(*preview);
}

CommandResult delete_meeting(const app::CoreState& core, std::int64_t meeting_id) {
    auto removed = app::remove_meeting(core, meeting_id);
    if (!removed)
        return std::unexpected(removed.error().message());
    return Json(nullptr);
}

}  // namespace sorvenda::commands
