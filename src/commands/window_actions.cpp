/*
 * Joins a check, setting change or recording step to the window or indicator update that belongs
 * with it. State comes from the handle or the core, and nothing is kept here between calls. The
 * order within each function matters: conditions are tested before the action, and the display
 * follows the attempt.
 */
#include "commands/window_actions.h"

#include <string_view>

#include "app/meeting_detector.h"
#include "base/errors.h"
#include "store/store_error.h"

namespace sorvenda::commands {
namespace {

constexpr std::string_view kLaunchAtStartupFailed = "パソコンの起動時の設定を変えられません";
constexpr std::string_view kNotRecordingForMini = "録音していないので、ミニ表示にできません";

}  // namespace

std::expected<void, std::string> change_launch_at_startup(AppHandle& app, bool enabled) {
    const auto registered = app.launch_at_startup_registered();
    // Skips the change only when the query answered and agrees.
    if (registered && *registered == enabled)
        return {};
    auto changed = app.set_launch_at_startup_registered(enabled);
    if (!changed)
        return std::unexpected(base::with_text_detail(kLaunchAtStartupFailed, changed.error()));
    return {};
}

std::expected<void, std::string> show_mini_while_recording(AppHandle& app,
                                                           const app::CoreState& core,
                                                           app::MiniWindowState& surfaces) {
    // Refused before the window is touched.
    if (!app::recording_occupied(core))
        return std::unexpected(std::string(kNotRecordingForMini));
    return app.show_mini_window(surfaces);
}

std::expected<store::MeetingRecord, app::RecordingError> start_recording_shown(
    AppHandle& app, app::CoreState& core) {
    auto started = app::begin_recording(core);
    // Runs before the result is examined, so a failed start also leaves the indicators matching
    // the core.
    app.refresh_recording_indicators();
    return started;
}

std::expected<store::MeetingRecord, app::RecordingError> stop_recording_shown(
    AppHandle& app, app::CoreState& core, const std::optional<std::string>& title) {
    // The view points into the caller's `title`, which outlives this call.
    auto stopped = app::finish_recording(
        core, title ? std::optional<std::string_view>(*title) : std::nullopt, std::nullopt);
    app.refresh_recording_indicators();
    return stopped;
}

std::expected<void, std::string> change_meeting_prompt(AppHandle& app, const app::CoreState& core,
                                                       bool enabled) {
    // Saved first: if that fails, a prompt on screen stays.
    auto saved = app::save_meeting_prompt_setting(core, enabled);
    if (!saved)
        return std::unexpected(store::store_refusal_text(saved.error()));
    if (!enabled)
        app::hide_meeting_prompt(app.meeting_prompt_window());
    return {};
}

}  // namespace sorvenda::commands
