#pragma once
// The application's state, shared by its parts (start steps, page calls, the app handle). Private
// to the shell's application files.
//
// Threads: everything but `registry`, `states`, `tray_ready` and refresh_recording_indicators is
// used on the main thread only. The background threads and the task pool are owned here and are
// stopped and joined by shutdown() before anything they use goes.

#include <atomic>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "ai_parts/manager.h"
#include "app/core_registry.h"
#include "app/windows.h"
#include "commands/dispatch.h"
#include "commands/states.h"
#include "commands/task_pool.h"
#include "context/app_context.h"
#include "platform/autostart.h"
#include "platform/meeting_audio_server.h"
#include "shell/application.h"
#include "shell/page_calls.h"
#include "shell/shell_error.h"
#include "shell/tray.h"
#include "shell/web_window.h"
#include "update/status.h"
#include "update/updater.h"

namespace sorvenda::app {
class MeetingPromptWindow;
}

namespace sorvenda::shell {

struct Application::State : std::enable_shared_from_this<Application::State> {
    ShellOptions options;
    std::filesystem::path data_dir;
    context::Capability capability;

    std::shared_ptr<app::CoreRegistry> registry = std::make_shared<app::CoreRegistry>();
    std::shared_ptr<commands::StateRegistry> states = std::make_shared<commands::StateRegistry>();
    // "task" commands, "meeting-audio" answers and the tray's stop.
    std::shared_ptr<commands::TaskPool> tasks = std::make_shared<commands::TaskPool>();
    commands::CommandHost host;
    PendingReplies replies;
    std::unique_ptr<platform::MeetingAudioServer> audio_server;  // none: no playback
    std::unique_ptr<WindowSet> windows;
    std::unique_ptr<Tray> tray;
    std::atomic<bool> tray_ready{false};
    // "surfaces": registered with the states, read by the indicator refresh and the mini window.
    std::shared_ptr<app::MiniWindowState> surfaces = std::make_shared<app::MiniWindowState>();
    std::shared_ptr<commands::AppHandle> handle;
    std::shared_ptr<app::MeetingPromptWindow> prompt_window;
    std::unique_ptr<platform::Autostart> autostart;
    std::jthread supervisor;  // "recording-supervisor"; not joinable when not started
    std::jthread detector;    // "meeting-detector"
    std::shared_ptr<update::UpdateTracker> update_tracker =
        std::make_shared<update::UpdateTracker>();
    // The context's updater settings; fixed before any task runs.
    update::UpdaterSettings updater_settings;
    std::jthread update_check;  // "update-check"; not joinable when not started
    // Set once an update replaced the executable: started in place of this one at the end.
    std::optional<std::filesystem::path> relaunch;
    // "parts": its "ai-parts" thread, when one runs, is stopped and joined by shutdown.
    std::shared_ptr<ai_parts::PartsManager> parts;
    std::optional<int> exit_code;
    // The main loop's sources of SIGTERM, SIGINT and SIGHUP; removed at the end of shutdown.
    std::vector<unsigned> stop_signal_sources;
    // Set by shutdown: no new page call, task or voice is taken.
    bool closing = false;

    // Main thread only.
    void expand_window();
    void focus_main_window();
    std::expected<void, ShellError> show_mini_window(app::MiniWindowState& surfaces);
    void refresh_windows_and_tray(const app::IndicatorStep& step);
    bool close_requested(const std::string& label);
    void window_destroyed(const std::string& label);
    void handle_deep_links(const std::vector<std::string>& links);
    void tray_menu(std::string_view id);
    void request_exit(int code);
    // A log-out, `kill` or a service manager ends the application as the tray's quit does.
    void watch_stop_signals();
    std::expected<void, ShellError> show_meeting_prompt();
    std::expected<void, ShellError> hide_meeting_prompt();
    // Hands `task` to the task pool; an error once closing or when the pool refuses it.
    std::expected<void, ShellError> run_task(BackgroundTask task);
    // Stops and joins the background threads and the task pool (serving the main loop meanwhile,
    // as they may wait for it), answers what is still pending, then closes the tray and windows.
    void shutdown();

    // Any thread.
    void refresh_recording_indicators();
};

}  // namespace sorvenda::shell
