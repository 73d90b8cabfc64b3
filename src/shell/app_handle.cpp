/*
 * Carries calls from the commands and the detector over to Application::State. Each method first
 * locks the weak state pointer, which also keeps the state alive for the length of the call.
 * Window work then goes through run_on_main, while the autostart, recording check and updater
 * wiring run on the caller's thread. Shell errors leave here as plain message text.
 */
#include "shell/app_handle.h"

#include "app/recording_status.h"
#include "app/windows.h"
#include "commands/update_commands.h"
#include "platform/clock.h"
#include "shell/application_state.h"
#include "shell/main_thread.h"
#include "update/update_operations.h"

namespace sorvenda::shell {
namespace {

constexpr const char* kNoAutostart = "自動起動の登録を扱えません";

std::expected<void, std::string> as_text(std::expected<void, ShellError> done) {
    if (!done)
        return std::unexpected(done.error().message());
    return {};
}

}  // namespace

std::expected<void, std::string> ShellPromptWindow::show() {
    auto state = state_.lock();
    // A vanished application counts as success here, whereas the autostart methods report an
    // error.
    if (!state)
        return {};
    // Capturing by reference is sound only because run_on_main returns after the job has run.
    return as_text(run_on_main([&] { return state->show_meeting_prompt(); }));
}

std::expected<void, std::string> ShellPromptWindow::hide() {
    auto state = state_.lock();
    if (!state)
        return {};
    return as_text(run_on_main([&] { return state->hide_meeting_prompt(); }));
}

std::expected<bool, std::string> ShellAppHandle::launch_at_startup_registered() {
    auto state = state_.lock();
    // An error, not false, since false would read as "not registered".
    if (!state || !state->autostart)
        return std::unexpected(kNoAutostart);
    auto enabled = state->autostart->is_enabled();
    if (!enabled)
        return std::unexpected(enabled.error().message());
    return *enabled;
}

std::expected<void, std::string> ShellAppHandle::set_launch_at_startup_registered(bool registered) {
    auto state = state_.lock();
    if (!state || !state->autostart)
        return std::unexpected(kNoAutostart);
    auto changed = registered ? state->autostart->enable() : state->autostart->disable();
    if (!changed)
        return std::unexpected(changed.error().message());
    return {};
}

void ShellAppHandle::expand_window() {
    if (auto state = state_.lock())
        run_on_main([&] { state->expand_window(); });
}

std::expected<void, std::string> ShellAppHandle::show_mini_window(app::MiniWindowState& surfaces) {
    auto state = state_.lock();
    if (!state)
        return {};
    // The check reads the recording slot on the caller's thread; its lock is never held while the
    // main thread is waited for.
    auto core = state->registry->get();
    if (!core || !app::read_indicators(*core).recording)
        return std::unexpected(std::string(app::kMiniNeedsRecording));
    return as_text(run_on_main([&] { return state->show_mini_window(surfaces); }));
}

void ShellAppHandle::refresh_recording_indicators() {
    // No run_on_main here: the state reads the core on this thread and passes only the window and
    // tray step on.
    if (auto state = state_.lock())
        state->refresh_recording_indicators();
}

update::UpdateApp ShellAppHandle::update_app() {
    auto state = state_.lock();
    if (!state)
        return {};
    update::UpdateApp app;
    app.settings = state->updater_settings;
    app.clock = std::make_shared<platform::SystemClock>();
    app.processing_busy = commands::update_busy_probe(state->registry);
    // The page gets its answer first; the new executable starts once this one has shut down.
    app.installed = [weak = state_](const std::filesystem::path& executable) {
        // The weak pointer keeps this callback from prolonging the state's life; the path is
        // copied because the job runs later.
        post_to_main([weak, executable] {
            if (auto alive = weak.lock()) {
                // Set before the exit request: run() reads it once gtk_main returns, and calls
                // execv after the application is destroyed.
                alive->relaunch = executable;
                alive->request_exit(0);
            }
        });
    };
    return app;
}

}  // namespace sorvenda::shell
