/*
 * Turns periodic readings of microphone use, recording state and the clock into at most one
 * pending question, and keeps a bar window in step with it. The question lives in the core's
 * meeting-prompt slot, which the detector thread and the page's operations change under the slot's
 * lock; which question the bar was last shown for is known to the detector alone. The spawned
 * thread loops over tick, which has detect_meeting_apps gather its inputs and advance the slot,
 * and calls the window only after that lock is released.
 */
#include "app/meeting_detector.h"

#include <algorithm>
#include <cmath>
#include <exception>
#include <limits>
#include <utility>
#include <vector>

#include "app/ticking_loop.h"
#include "base/log.h"
#include "store/settings.h"

namespace sorvenda::app {
namespace {

using mic_users::MeetingPromptState;

constexpr base::Logger kLog{"app"};

bool feature_on(const CoreState& core) {
    auto value = store::read_setting(core.store, store::setting_keys::kMeetingPrompt);
    // A setting that cannot be read keeps the prompt quiet rather than guessing.
    return value && store::meeting_prompt_from_setting(*value);
}

// The slot starts out null, which stands for the initial state.
MeetingPromptState& prompt_state(std::shared_ptr<MeetingPromptState>& slot) {
    // Call this only with the slot's lock held, since the first caller fills the slot.
    if (!slot)
        slot = std::make_shared<MeetingPromptState>();
    return *slot;
}

// Saturates instead of wrapping: 3,000,000,000 becomes 2,147,483,647.
std::int32_t clamp_to_i32(std::int64_t value) {
    return static_cast<std::int32_t>(std::clamp<std::int64_t>(
        value, std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::int32_t>::max()));
}

}  // namespace

void hide_meeting_prompt(MeetingPromptWindow& window) {
    if (auto hidden = window.hide(); !hidden)
        kLog.warning("会議の問いかけのバーを隠せません: {}", hidden.error());
}

ScreenPoint meeting_prompt_position(const ScreenRect& work_area, double scale_factor,
                                    std::int32_t outer_width, std::int32_t outer_height) {
    const double scaled = std::trunc(kMeetingPromptMargin * scale_factor);
    // The cast is undefined for NaN, infinity or values out of range, so those are ruled out
    // first. A scale of 1.1 gives 17.6, cut to 17; a negative scale gives 0.
    const std::int64_t margin =
        std::isfinite(scaled) ? static_cast<std::int64_t>(std::clamp(scaled, 0.0, 1.0e9)) : 0;
    const auto place = [margin](std::int64_t start, std::int64_t extent, std::int64_t outer) {
        // The sums are 64-bit so that extreme coordinates cannot overflow. With start 0, extent
        // 1920, outer 700 and margin 20 the result is 1200; with outer 2000 the difference is
        // negative and the bar stays at start.
        return clamp_to_i32(start + std::max<std::int64_t>(0, extent - (outer + margin)));
    };
    return ScreenPoint{.x = place(work_area.x, work_area.width, outer_width),
                       .y = place(work_area.y, work_area.height, outer_height)};
}

std::optional<MeetingPromptKind> detect_meeting_apps(CoreState& core,
                                                     bool& mic_users_error_logged) {
    mic_users::MeetingCheck check;
    check.feature_on = feature_on(core);
    if (check.feature_on) {
        auto users = core.ports.mic_users->list_mic_users();
        if (users) {
            mic_users_error_logged = false;
            check.apps_in_use = mic_users::meeting_apps_in_use(*users);
        } else if (!mic_users_error_logged) {
            mic_users_error_logged = true;
            kLog.warning("マイクを使っているアプリを読めません（会議の通知は出しません）: {}",
                         users.error());
        }
    } else {
        // While the feature is off the port is not asked and the logged flag keeps its value. A
        // failed listing differs: it leaves this field as MeetingCheck initialises it.
        check.apps_in_use = false;
    }
    // Released before the prompt's lock is taken.
    check.recording = recording_occupied(core);
    check.now = core.ports.clock->now();

    return core.meeting_prompt->with([&](std::shared_ptr<MeetingPromptState>& slot) {
        return mic_users::advance_meeting_prompt(prompt_state(slot), check);
    });
}

MeetingDetector::MeetingDetector(std::shared_ptr<const CoreRegistry> registry,
                                 std::shared_ptr<MeetingPromptWindow> window)
    : registry_(std::move(registry)), window_(std::move(window)) {}

void MeetingDetector::tick() {
    const auto core = registry_->get();
    if (!core)
        return;
    const auto result = detect_meeting_apps(*core, mic_users_error_logged_);
    if (result) {
        // Compares the kinds, so a change from one question to the other calls show() again, while
        // an unchanged one leaves the window alone.
        if (shown_ == result)
            return;
        // On failure `shown_` stays, so the next round tries again.
        if (auto showed = window_->show(); showed)
            shown_ = result;
        else
            kLog.warning(showed.error());
        return;
    }
    if (!shown_)
        return;
    hide_meeting_prompt(*window_);
    // Cleared even when hiding failed, so a later question of the same kind is shown again. After
    // a dismissal this round hides the bar a second time.
    shown_.reset();
}

void run_meeting_detector(std::shared_ptr<const CoreRegistry> registry,
                          std::shared_ptr<MeetingPromptWindow> window,
                          std::chrono::milliseconds interval, std::stop_token stop) {
    // Lives outside the loop so that the shown question and the logged flag carry over between
    // rounds.
    MeetingDetector detector(std::move(registry), std::move(window));
    run_ticking_loop(interval, std::move(stop), [&detector] {
        // An exception must not end the thread (and with it the process).
        try {
            detector.tick();
        } catch (const std::exception& e) {
            kLog.error("会議の検出の一回分に失敗しました: {}", e.what());
        }
    });
}

std::jthread spawn_meeting_detector(std::shared_ptr<const CoreRegistry> registry,
                                    std::shared_ptr<MeetingPromptWindow> window,
                                    std::chrono::milliseconds interval) {
    return start_named_thread(kMeetingDetectorThreadName, "会議の検出を始められません: {}",
                              [registry = std::move(registry), window = std::move(window),
                               interval](std::stop_token stop) mutable {
                                  run_meeting_detector(std::move(registry), std::move(window),
                                                       interval, std::move(stop));
                              });
}

std::optional<MeetingPromptKind> current_meeting_prompt(const CoreState& core) {
    // Reads a null slot as no question, without creating the state.
    return core.meeting_prompt->with([](const std::shared_ptr<MeetingPromptState>& slot) {
        return slot ? slot->current : std::nullopt;
    });
}

void dismiss_meeting_prompt(const CoreState& core, MeetingPromptWindow& window) {
    // The lock ends with this call, before the window is touched: hiding may wait for the main
    // thread, which could itself be waiting for the slot.
    core.meeting_prompt->with([](std::shared_ptr<MeetingPromptState>& slot) {
        mic_users::clear_meeting_prompt(prompt_state(slot));
    });
    hide_meeting_prompt(window);
}

std::expected<void, store::StoreError> save_meeting_prompt_setting(const CoreState& core,
                                                                   bool enabled) {
    // Written before the prompt is cleared: in the other order, a check in between would still
    // read "on" and could raise the question again. A failed write leaves the prompt untouched.
    auto written = store::write_setting(core.store, store::setting_keys::kMeetingPrompt,
                                        enabled ? "on" : "off");
    if (!written)
        return written;
    if (!enabled) {
        core.meeting_prompt->with([](std::shared_ptr<MeetingPromptState>& slot) {
            mic_users::clear_meeting_prompt(prompt_state(slot));
        });
    }
    return {};
}

}  // namespace sorvenda::app
