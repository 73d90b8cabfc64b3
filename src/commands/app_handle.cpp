/*
 * Keeps in memory what a window shell would otherwise hold, behind a private State that the handle
 * owns. The startup flag is atomic and the update settings sit under a mutex, so both may be read
 * and set from different threads.
 */
#include "commands/app_handle.h"

#include <atomic>
#include <mutex>

#include "app/meeting_detector.h"
#include "update/update_operations.h"

namespace sorvenda::commands {

struct HeadlessAppHandle::State {
    std::atomic<bool> launch_at_startup{false};
    app::NoMeetingPromptWindow prompt_window;
    std::mutex update_mutex;
    update::UpdateApp update_app;  // guarded by update_mutex
};

HeadlessAppHandle::HeadlessAppHandle() : state_(std::make_unique<State>()) {}
// Defaulted here because unique_ptr needs the complete State to delete it.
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

namespace sorvenda::commands {

update::UpdateApp AppHandle::update_app() {
    return {};
}

update::UpdateApp HeadlessAppHandle::update_app() {
    std::scoped_lock lock(state_->update_mutex);
    // The copy is made before the lock is released, so a concurrent set_update_app cannot change
    // it halfway.
    return state_->update_app;
}

void HeadlessAppHandle::set_update_app(update::UpdateApp app) {
    std::scoped_lock lock(state_->update_mutex);
    state_->update_app = std::move(app);
}

}  // namespace sorvenda::commands
