#include "commands/app_handle.h"

#include <atomic>

#include "app/meeting_detector.h"

namespace sorvenda::commands {

struct HeadlessAppHandle::State {
    std::atomic<bool> launch_at_startup{false};
    app::NoMeetingPromptWindow prompt_window;
};

HeadlessAppHandle::HeadlessAppHandle() : state_(std::make_unique<State>()) {}
HeadlessAppHandle::~HeadlessAppHandle() = default;

std::expected<bool, std::string> HeadlessAppHandle::launch_at_startup_registered() {
    return state_->launch_at_startup.load();
}

std::expected<void, std::string> HeadlessAppHandle::set_launch_at_startup_registered(
    bool registered) {
    state_->launch_at_startup.store(registered);
    return {};
}

app::MeetingPromptWindow& HeadlessAppHandle::meeting_prompt_window() {
    return state_->prompt_window;
}

}  // namespace sorvenda::commands
