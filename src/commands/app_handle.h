#pragma once
// What the commands need of the window shell: start at login, the main and mini windows, the
// recording indicators and the meeting-prompt bar. The GTK shell implements it; the headless
// handle stands in where no windows exist (tests, harnesses).
//
// Kept light on purpose: it is included by every page call.

#include <expected>
#include <memory>
#include <string>

namespace sorvenda::app {
class MeetingPromptWindow;
struct MiniWindowState;
}  // namespace sorvenda::app
namespace sorvenda::update {
struct UpdateApp;
}

namespace sorvenda::commands {

// The window shell's handle to the application. Commands that take "app" receive it; the shell
// supplies one with every call. Calls may come from the main thread and from task threads.
class AppHandle {
  public:
    virtual ~AppHandle() = default;

    // Whether the program is registered to start at login; the plug-in's error text when it
    // cannot tell.
    virtual std::expected<bool, std::string> launch_at_startup_registered() = 0;
    // Registers the program to start at login with "--autostart", or removes the registration.
    virtual std::expected<void, std::string> set_launch_at_startup_registered(bool registered) = 0;

    // Hides the mini window, then shows, unminimises and focuses the main window. Failures are
    // the shell's to write to standard error.
    virtual void expand_window() = 0;
    // Shows the mini window (created, and placed the first time `surfaces` sees it) and hides the
    // main window. The error is the page's text: "ミニ表示を作れません: {}" when it cannot be
    // created, else the shell's own text.
    virtual std::expected<void, std::string> show_mini_window(app::MiniWindowState& surfaces) = 0;

    // Makes the window titles, tray icon, tooltip and tray menu follow the recording slot.
    virtual void refresh_recording_indicators() = 0;

    // The "meeting-prompt" bar; lives as long as the handle.
    virtual app::MeetingPromptWindow& meeting_prompt_window() = 0;

    // What an application update needs: the updater's settings, the clock, whether a recording or
    // processing runs, and the end of the program once the new executable is in place. By
    // default none: every check fails as one without an endpoint.
    virtual update::UpdateApp update_app();
};

// Without windows: the window operations do nothing, there is no bar, and start at login is a
// flag kept in memory (nothing is registered with the system). Its update settings are what
// set_update_app gave, at first none: every update check fails as one without an endpoint.
class HeadlessAppHandle : public AppHandle {
  public:
    HeadlessAppHandle();
    ~HeadlessAppHandle() override;

    std::expected<bool, std::string> launch_at_startup_registered() override;
    std::expected<void, std::string> set_launch_at_startup_registered(bool registered) override;
    void expand_window() override {}
    std::expected<void, std::string> show_mini_window(app::MiniWindowState&) override { return {}; }
    void refresh_recording_indicators() override {}
    app::MeetingPromptWindow& meeting_prompt_window() override;
    update::UpdateApp update_app() override;
    void set_update_app(update::UpdateApp app);

  private:
    struct State;
    std::unique_ptr<State> state_;
};

}  // namespace sorvenda::commands
