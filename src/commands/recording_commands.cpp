/*
 * Answers the page's calls about the running recording, its bookmarks, audio import, playback and
 * the meeting prompt. Each command asks the core or the recording files, then maps the outcome: a
 * value is serialised, an absent one becomes a resolved null, and an error becomes a rejection
 * with its message. No state is held here, so commands that build on one another, such as picking
 * a file and then importing it, meet only through the core.
 */
#include "commands/recording_commands.h"

#include <memory>
#include <utility>

#include <nlohmann/json.hpp>

#include "app/audio_import_command.h"
#include "app/bookmarks.h"
#include "app/default_ports.h"
#include "app/meeting_detector.h"
#include "app/recording.h"
#include "app/recording_json.h"
#include "app/recording_status.h"
#include "meeting_core/bookmark/bookmark_json.h"
#include "recording_files/playback.h"
#include "store/meetings_json.h"

namespace sorvenda::commands {

using Json = nlohmann::ordered_json;

CommandResult recording_status(app::CoreState& core) {
    auto status = app::recording_status(core);
    if (!status)
        return Json(nullptr);
    return app::serialize_recording_status(*status);
}

// Taking is not a plain read: the notice is handed out once, so a caller that drops this answer
// cannot ask for it again.
CommandResult take_stopped(const app::CoreState& core) {
    auto notice = app::take_stopped_notice(core);
    if (!notice)
        return Json(nullptr);
    return app::serialize_stopped_notice(*notice);
}

// Success has no value to report, so null stands for it; only a rejection carries text.
CommandResult set_recording_title(app::CoreState& core, std::string title) {
    auto renamed = app::rename_recording(core, title);
    if (!renamed)
        return std::unexpected(renamed.error().message());
    return Json(nullptr);
}

// The Full kind is sorted out before the general error return, otherwise a full meeting would
// reject the call.
CommandResult add_bookmark(app::CoreState& core) {
    auto added = app::add_bookmark_now(core);
    if (added)
        return bookmark::serialize_bookmark_added(*added);
    // A full meeting is no error: the refusal travels in the status.
    if (added.error().kind() == app::BookmarkError::Kind::Full)
        return Json(nullptr);
    return std::unexpected(added.error().message());
}

CommandResult list_microphones() {
    return Json(app::list_microphones());
}

CommandResult pick_recording_file(const app::CoreState& core) {
    auto picked = app::pick_audio_file_for_import(core);
    if (!picked)
        return std::unexpected(picked.error().message());
    // The outer layer tells whether the dialog worked, the inner one whether a file was chosen;
    // closing it without a choice is no error.
    if (!*picked)
        return Json(nullptr);
    return Json(std::move(**picked));
}

// Takes no file name: the choice is found through the core, so pick_recording_file has to come
// first.
CommandResult import_recording_file(const app::CoreState& core) {
    auto imported = app::import_picked_file(core);
    if (!imported)
        return std::unexpected(imported.error().message());
    return store::serialize_meeting_record(*imported);
}

CommandResult playback_start(const app::CoreState& core, std::int64_t meeting_id,
                             std::uint64_t own_ms) {
    const auto positions = recording_files::playback_start(core.data_dir, meeting_id, own_ms);
    // Each inner pair starts with a string, so nlohmann builds an object from the list, not an
    // array; ordered_json keeps own_ms first.
    return Json{{"own_ms", positions.own_ms}, {"remote_ms", positions.remote_ms}};
}

CommandResult meeting_prompt(const app::CoreState& core) {
    const auto kind = app::current_meeting_prompt(core);
    if (!kind)
        return Json(nullptr);
    return Json(mic_users::meeting_prompt_kind_text(*kind));
}

}  // namespace sorvenda::commands
