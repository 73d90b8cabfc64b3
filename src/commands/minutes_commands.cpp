/*
 * Carries the page's calls on minutes, custom formats and tasks to the app layer and the store.
 * Calls that show or change the minutes answer with the minutes page as JSON text, through one
 * shared helper. Changes to a single task answer null through another, so the page learns only
 * that they succeeded. The custom formats and the task list unpack their results themselves.
 */
#include "commands/minutes_commands.h"

#include <nlohmann/json.hpp>

#include "app/custom_format_edit.h"
#include "app/minutes_edits.h"
#include "app/minutes_page.h"
#include "app/minutes_rebuild.h"
#include "app/task_list.h"
#include "base/json_write.h"
#include "meeting_core/minutes/minutes_json.h"
#include "store/custom_formats.h"

namespace sorvenda::commands {

namespace {

using Json = nlohmann::ordered_json;

// The error type is deduced, so the helper serves every call that yields a MinutesPage, whatever
// its error, as long as that has a `message()`.
template <class Error>
TextCommandResult page_or_refusal(std::expected<app::MinutesPage, Error> page) {
    if (!page)
        return std::unexpected(page.error().message());
    return JsonText{app::minutes_page_text(*page)};
}

// For actions with nothing to show: success carries no value, so null stands for it.
CommandResult null_or_refusal(std::expected<void, app::MinutesError> done) {
    if (!done)
        return std::unexpected(done.error().message());
    return Json(nullptr);
}

}  // namespace

TextCommandResult get_minutes(const app::CoreState& core, std::int64_t meeting_id) {
    return page_or_refusal(app::build_minutes_page(core, meeting_id));
}

TextCommandResult rebuild_minutes(const app::CoreState& core, std::int64_t meeting_id,
                                  minutes::MinutesFormat format) {
    // The three rebuild commands share this one call and differ only in the choice they pass: a
    // standard marker, a stored format's id or a purpose.
    return page_or_refusal(
        app::start_minutes_rebuild(core, meeting_id, app::StandardChoice{}, format));
}

TextCommandResult rebuild_minutes_custom(const app::CoreState& core, std::int64_t meeting_id,
                                         std::int64_t format_id, minutes::MinutesFormat detail) {
    return page_or_refusal(
        app::start_minutes_rebuild(core, meeting_id, app::CustomChoice{format_id}, detail));
}

TextCommandResult rebuild_minutes_purpose(const app::CoreState& core, std::int64_t meeting_id,
                                          minutes::PurposeFormat purpose,
                                          minutes::MinutesFormat detail) {
    // The purpose is itself a choice and needs no wrapper, unlike the custom format's id.
    return page_or_refusal(app::start_minutes_rebuild(core, meeting_id, purpose, detail));
}

TextCommandResult edit_minutes(const app::CoreState& core, std::int64_t meeting_id,
                               minutes::MinutesEdit edit, std::int64_t revision) {
    // `revision` goes through unchecked here; a refusal by the save comes back as its message.
    return page_or_refusal(app::save_minutes_edit(core, meeting_id, edit, revision));
}

TextCommandResult keep_minutes_as_is(const app::CoreState& core, std::int64_t meeting_id) {
    return page_or_refusal(app::acknowledge_transcript_edits(core, meeting_id));
}

CommandResult list_custom_formats(const app::CoreState& core) {
    auto formats = store::read_custom_formats(core.store);
    if (!formats)
        return std::unexpected(formats.error().message());
    // Uses the same converter as save_custom_format, so a format has the same shape in the list
    // and in the answer to a save.
    return base::json_array(*formats, minutes::custom_format_to_json);
}

CommandResult save_custom_format(const app::CoreState& core, store::CustomFormatInput input) {
    auto saved = app::save_custom_format_input(core, input);
    if (!saved)
        return std::unexpected(saved.error().message());
    // Answers the format that the save returned, not the input the page sent.
    return minutes::custom_format_to_json(*saved);
}

CommandResult delete_custom_format(const app::CoreState& core, std::int64_t id) {
    auto deleted = app::delete_custom_format(core, id);
    if (!deleted)
        return std::unexpected(deleted.error().message());
    return Json(nullptr);
}

TextCommandResult task_list(const app::CoreState& core) {
    auto text = app::task_list_text(core);
    if (!text)
        return std::unexpected(text.error().message());
    // Finished JSON text, moved on as it is and not parsed again.
    return JsonText{std::move(*text)};
}

CommandResult set_task_done(const app::CoreState& core, std::int64_t meeting_id, std::string what,
                            bool done) {
    return null_or_refusal(app::mark_task_done(core, meeting_id, what, done));
}

CommandResult edit_task(const app::CoreState& core, std::int64_t meeting_id,
                        minutes::TaskTarget target, minutes::TaskChange change) {
    // `change` is this function's own copy and is not used afterwards, so it can be moved.
    return null_or_refusal(app::edit_minutes_task(core, meeting_id, target, std::move(change)));
}

CommandResult delete_task(const app::CoreState& core, std::int64_t meeting_id,
                          minutes::TaskTarget target) {
    // Deleting goes through the call that changes a task, with no change given: std::nullopt in
    // its place removes the task that `target` points to. A caller that passes an empty optional
    // by mistake would therefore delete.
    return null_or_refusal(app::change_minutes_task(core, meeting_id, target, std::nullopt));
}

}  // namespace sorvenda::commands
