#include "commands/shell_commands.h"

#include <expected>
#include <string_view>

#include <nlohmann/json.hpp>

#include "app/meeting_detector.h"
#include "app/recording.h"
#include "app/settings_view.h"
#include "base/errors.h"
#include "store/meetings_json.h"

namespace sorvenda::commands {

using Json = nlohmann::ordered_json;

namespace {

constexpr std::string_view kLaunchAtStartupFailed = "パソコンの起動時の設定を変えられません";
constexpr std::string_view kNotRecordingForMini = "録音していないので、ミニ表示にできません";

CommandResult recording_answer(
    const std::expected<store::MeetingRecord, app::RecordingError>& outcome) {
    if (!outcome)
        return std::unexpected(outcome.error().message());
    return store::serialize_meeting_record(*outcome);
}

}  // namespace

CommandResult get_settings(AppHandle& app, const app::CoreState& core) {
    auto view =
        app::read_settings_view(core, [&app] { return app.launch_at_startup_registered(); });
    if (!view)
        return std::unexpected(view.error().message());
    // The core's own serialiser keeps the view's key order in one place; its text always parses.
    return Json::parse(app::serialize_settings_view(*view));
}

CommandResult set_launch_at_startup(AppHandle& app, bool enabled) {
    // A query that fails counts as unknown: the change is asked for in either direction.
    const auto registered = app.launch_at_startup_registered();
    if (registered && *registered == enabled)
        return Json(nullptr);
    auto changed = app.set_launch_at_startup_registered(enabled);
    if (!changed)
        return std::unexpected(base::with_text_detail(kLaunchAtStartupFailed, changed.error()));
    return Json(nullptr);
}

CommandResult expand_window(AppHandle& app) {
    app.expand_window();
    return Json(nullptr);
}

CommandResult show_mini_window(AppHandle& app, const app::CoreState& core,
                               app::MiniWindowState& surfaces) {
    if (!app::recording_occupied(core))
        return std::unexpected(std::string(kNotRecordingForMini));
    auto shown = app.show_mini_window(surfaces);
    if (!shown)
        return std::unexpected(std::move(shown.error()));
    return Json(nullptr);
}

CommandResult start_recording(AppHandle& app, app::CoreState& core) {
    auto started = app::begin_recording(core);
    app.refresh_recording_indicators();
    return recording_answer(started);
}

CommandResult stop_recording(AppHandle& app, app::CoreState& core,
                             std::optional<std::string> title) {
    // No stop reason: the page asked, so the notice carries no text and the counter stays.
    auto stopped = app::finish_recording(
        core, title ? std::optional<std::string_view>(*title) : std::nullopt, std::nullopt);
    app.refresh_recording_indicators();
    return recording_answer(stopped);
}

CommandResult dismiss_meeting_prompt(AppHandle& app, const app::CoreState& core) {
    app::dismiss_meeting_prompt(core, app.meeting_prompt_window());
    return Json(nullptr);
}

CommandResult set_meeting_prompt(AppHandle& app, const app::CoreState& core, bool enabled) {
    auto saved = app::save_meeting_prompt_setting(core, enabled);
    if (!saved)
        return std::unexpected(saved.error().message());
    if (!enabled)
        app::hide_meeting_prompt(app.meeting_prompt_window());
    return Json(nullptr);
}

}  // namespace sorvenda::commands
