#pragma once
// The commands' handle to the window shell ("app") and the "meeting-prompt" bar as the detector
// and the commands see it. Callable from any thread: window work is handed to the main thread and
// waited for. Both hold the application weakly: once it has gone they do nothing.

#include <memory>

#include "app/meeting_detector.h"
#include "commands/app_handle.h"
#include "shell/application.h"

namespace sorvenda::shell {

class ShellPromptWindow final : public app::MeetingPromptWindow {
  public:
    explicit ShellPromptWindow(std::weak_ptr<Application::State> state)
        : state_(std::move(state)) {}
    std::expected<void, std::string> show() override;
    std::expected<void, std::string> hide() override;

  private:
    std::weak_ptr<Application::State> state_;
};

class ShellAppHandle final : public commands::AppHandle {
  public:
    ShellAppHandle(std::weak_ptr<Application::State> state,
                   std::shared_ptr<app::MeetingPromptWindow> prompt)
        : state_(std::move(state)), prompt_(std::move(prompt)) {}

    std::expected<bool, std::string> launch_at_startup_registered() override;
    std::expected<void, std::string> set_launch_at_startup_registered(bool registered) override;
    void expand_window() override;
    std::expected<void, std::string> show_mini_window(app::MiniWindowState& surfaces) override;
    void refresh_recording_indicators() override;
    app::MeetingPromptWindow& meeting_prompt_window() override { return *prompt_; }
    update::UpdateApp update_app() override;

  private:
    std::weak_ptr<Application::State> state_;
    std::shared_ptr<app::MeetingPromptWindow> prompt_;
};

}  // namespace sorvenda::shell
