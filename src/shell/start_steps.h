#pragma once
// The application's start, one named step each, in the order Application::start runs them. Main
// thread only. The steps that return an error end the start; the others log their failure as one
// line on standard error and the application goes on without what they make.

#include <expected>
#include <memory>

#include "context/app_context.h"
#include "shell/application.h"
#include "shell/shell_error.h"

namespace sorvenda::shell {

// The loopback audio server for playback. Without it the application runs without playback:
// "録音の再生を用意できません: {}" is logged.
void start_playback_server(Application::State& state);

// The window set on the shared web context, and the main window in it, hidden.
std::expected<void, ShellError> create_main_window(Application::State& state,
                                                   const context::WindowConfig& config);

// The data folder, the service ports and the core on them; registers the core and sets up the
// command host.
std::expected<void, ShellError> start_the_core(Application::State& state);

// The app handle with the meeting-prompt bar, and start at login ("自動起動の登録を扱えません: {}"
// when the program's own path is unknown).
void create_app_handle(Application::State& state);

// The tray ("タスクトレイを作れません: {}" when it cannot be made) and whether it is there.
void create_tray(Application::State& state);

// The "recording-supervisor" and "meeting-detector" threads, owned by the state.
void start_background_threads(Application::State& state);

// The updater's settings from the context: its endpoint and key, the running version and the
// running executable as the install target.
void take_updater_settings(Application::State& state, const context::AppContext& context);

// The background update check on its own thread ("更新の確認を始められません: {}" when it cannot
// start). It does not run while SORVENDA_DATA_DIR is set.
void start_update_check(Application::State& state);

}  // namespace sorvenda::shell
