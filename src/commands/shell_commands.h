#pragma once
// The command functions that reach into the window shell through the application handle: the
// settings view (with start at login), the main and mini windows, starting and stopping the
// recording (with the indicators following), and the meeting prompt's bar.

#include <optional>
#include <string>

#include "app/core_state.h"
#include "app/windows.h"
#include "commands/app_handle.h"
#include "commands/command_result.h"

namespace sorvenda::commands {

// The settings view; a start-at-login state the shell cannot read shows as false.
CommandResult get_settings(AppHandle& app, const app::CoreState& core);
// Null; the registration is changed only when it differs from `enabled` (or cannot be read).
CommandResult set_launch_at_startup(AppHandle& app, bool enabled);
// Always null.
CommandResult expand_window(AppHandle& app);
// Null once the mini window shows; refused while nothing records.
CommandResult show_mini_window(AppHandle& app, const app::CoreState& core,
                               app::MiniWindowState& surfaces);
// The new meeting's record; the indicators are refreshed whatever the outcome.
CommandResult start_recording(AppHandle& app, app::CoreState& core);
// The stopped meeting's record; `title` (none keeps the current one) goes through the title rule.
// The indicators are refreshed whatever the outcome.
CommandResult stop_recording(AppHandle& app, app::CoreState& core,
                             std::optional<std::string> title);
// Always null: the prompt is taken down and the bar hidden.
CommandResult dismiss_meeting_prompt(AppHandle& app, const app::CoreState& core);
// Null once stored; turning it off also hides the bar.
CommandResult set_meeting_prompt(AppHandle& app, const app::CoreState& core, bool enabled);

}  // namespace sorvenda::commands
