/*
 * Carries out the commands that need the window shell as well as the core: settings, windows,
 * starting and stopping a recording, and the meeting prompt. The work is done by the application
 * handle, the core and the window actions; what remains here is shaping their outcomes. Two
 * helpers cover most commands, one for actions without a value and one for those that yield a
 * meeting record.
 */
#include "commands/shell_commands.h"

#include <expected>
#include <string_view>

#include <nlohmann/json.hpp>

#include "app/meeting_detector.h"
#include "app/recording.h"
#include "app/settings_view.h"
#include "commands/window_actions.h"
#include "store/meetings_json.h"

namespace sorvenda::commands {

using Json = nlohmann::ordered_json;

namespace {

// For actions that either succeed without a value or fail with ready text: success is null, and
// the error string is moved out, as `done` is a local copy.
CommandResult null_or_error(std::expected<void, std::string> done) {
    if (!done)
        return std::unexpected(std::move(done.error()));
    return Json(nullptr);
}

// Starting and stopping both end in a meeting record or a RecordingError, so they share this
// conversion.
CommandResult recording_answer(
    const std::expected<store::MeetingRecord, app::RecordingError>& outcome) {
    if (!outcome)
        return std::unexpected(outcome.error().message());
    return store::serialize_meeting_record(*outcome);
}

}  // namespace

// The core gets the start-at-login check as a callback, which leaves it free of the shell's types.
// The lambda holds `app` by reference and so must not outlive this call.
CommandResult get_settings(AppHandle& app, const app::CoreState& core) {
    auto view =
        app::read_settings_view(core, [&app] { return app.launch_at_startup_registered(); });
    if (!view)
        return std::unexpected(view.error().message());
    // The core's own serialiser keeps the view's key order in one place; its text always parses.
    return Json::parse(app::serialize_settings_view(*view));
}

CommandResult set_launch_at_startup(AppHandle& app, bool enabled) {
    return null_or_error(change_launch_at_startup(app, enabled));
}

CommandResult expand_window(AppHandle& app) {
    app.expand_window();
    return Json(nullptr);
}

CommandResult show_mini_window(AppHandle& app, const app::CoreState& core,
                               app::MiniWindowState& surfaces) {
    return null_or_error(show_mini_while_recording(app, core, surfaces));
}

CommandResult start_recording(AppHandle& app, app::CoreState& core) {
    return recording_answer(start_recording_shown(app, core));
}

// An empty `title` is passed on as it is, so no title stays distinct from an empty text.
CommandResult stop_recording(AppHandle& app, app::CoreState& core,
                             std::optional<std::string> title) {
    return recording_answer(stop_recording_shown(app, core, title));
}

// The core is given the prompt's window, so one call both ends the prompt and deals with its bar;
// no outcome is checked.
CommandResult dismiss_meeting_prompt(AppHandle& app, const app::CoreState& core) {
    app::dismiss_meeting_prompt(core, app.meeting_prompt_window());
    return Json(nullptr);
}

CommandResult set_meeting_prompt(AppHandle& app, const app::CoreState& core, bool enabled) {
    return null_or_error(change_meeting_prompt(app, core, enabled));
}

}  // namespace sorvenda::commands
