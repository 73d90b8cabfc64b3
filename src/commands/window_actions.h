#pragma once
// What the window commands do through the shell's handle, each as one call.

#include <expected>
#include <optional>
#include <string>

#include "app/core_state.h"
#include "app/recording.h"
#include "app/windows.h"
#include "commands/app_handle.h"

namespace sorvenda::commands {

// Registers or unregisters the start at login, or nothing when it already stands so (a query that
// fails counts as unknown: the change is asked for in either direction). The error is the fixed
// text with the cause.
std::expected<void, std::string> change_launch_at_startup(AppHandle& app, bool enabled);

// The mini window, only while a recording occupies the slot.
std::expected<void, std::string> show_mini_while_recording(AppHandle& app,
                                                           const app::CoreState& core,
                                                           app::MiniWindowState& surfaces);

// A recording started or stopped by the page, the window's recording indicators then refreshed
// whatever the outcome. A stop asked for by the page carries no stop reason.
std::expected<store::MeetingRecord, app::RecordingError> start_recording_shown(
    AppHandle& app, app::CoreState& core);
std::expected<store::MeetingRecord, app::RecordingError> stop_recording_shown(
    AppHandle& app, app::CoreState& core, const std::optional<std::string>& title);

// Saves whether the meeting prompt is offered; turning it off hides a prompt shown. The error is
// the store's text.
std::expected<void, std::string> change_meeting_prompt(AppHandle& app, const app::CoreState& core,
                                                       bool enabled);

}  // namespace sorvenda::commands
