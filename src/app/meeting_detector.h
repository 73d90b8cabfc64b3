#pragma once
// The "meeting-detector" thread: every 2 seconds it asks the MicUsers port which processes capture
// from a microphone, moves the core's meeting prompt along (a "started" question when a meeting
// application takes the microphone outside a recording, an "ended" one when the meeting
// applications let go of it during a recording) and shows or hides the "meeting-prompt" bar to
// match. Also the prompt's operations for the page: its current question, dismissing it, and the
// on/off setting.
//
// Locks: the recording slot is read and released before the meeting-prompt slot is taken; the
// store is read before either (its lock stays innermost). The bar is never shown or hidden while a
// lock is held.

#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <thread>

#include "app/core_registry.h"
#include "app/core_state.h"
#include "mic_users/meeting_prompt.h"
#include "store/store_error.h"

namespace sorvenda::app {

using mic_users::MeetingPromptKind;

// The thread's name as Linux shows it (15 characters at most).
inline constexpr std::string_view kMeetingDetectorThreadName = "meeting-detecto";
inline constexpr std::chrono::milliseconds kMeetingDetectorInterval{
    mic_users::kMeetingCheckInterval};

// The bar window, for the window shell.
inline constexpr std::string_view kMeetingPromptWindowLabel = "meeting-prompt";
inline constexpr std::string_view kMeetingPromptPage = "index.html";
inline constexpr std::string_view kMeetingPromptTitle = "ソルベダ（会議）";
inline constexpr std::uint32_t kMeetingPromptWidth = 560;  // logical pixels, inner size
inline constexpr std::uint32_t kMeetingPromptHeight = 56;
// From the right and bottom edges of the primary monitor's work area, logical pixels.
inline constexpr std::uint32_t kMeetingPromptMargin = 16;

// The "meeting-prompt" bar as the detector and the commands see it. The shell's implementation
// hands the work to its main thread and waits for it; callable from any thread.
class MeetingPromptWindow {
  public:
    virtual ~MeetingPromptWindow() = default;
    // Creates the bar when it does not exist yet, places it and shows it. The error is the text
    // to log as it is (a creation failure already reads "会議の問いかけのバーを作れません: {}").
    virtual std::expected<void, std::string> show() = 0;
    // Hides the bar when it exists; it is kept for the next showing. The error is the shell's text.
    virtual std::expected<void, std::string> hide() = 0;
};

// Without the window shell there is no bar: both calls succeed and do nothing.
class NoMeetingPromptWindow final : public MeetingPromptWindow {
  public:
    std::expected<void, std::string> show() override { return {}; }
    std::expected<void, std::string> hide() override { return {}; }
};

// Hides the bar; a failure is written to standard error as "会議の問いかけのバーを隠せません: {}".
void hide_meeting_prompt(MeetingPromptWindow& window);

// Physical pixels.
struct ScreenRect {
    std::int32_t x = 0;
    std::int32_t y = 0;
    std::int32_t width = 0;
    std::int32_t height = 0;
};
struct ScreenPoint {
    std::int32_t x = 0;
    std::int32_t y = 0;

    bool operator==(const ScreenPoint&) const = default;
};

// Where the bar goes: the bottom right corner of the work area, kMeetingPromptMargin (scaled, cut
// toward zero) from its right and bottom edges, never past its left or top edge.
ScreenPoint meeting_prompt_position(const ScreenRect& work_area, double scale_factor,
                                    std::int32_t outer_width, std::int32_t outer_height);

// One check. Reads the `meeting_prompt` setting (a read failure counts as off), asks the MicUsers
// port while the feature is on, reads whether a recording runs and the clock, and advances the
// core's prompt under its lock. Answers the prompt that is up after the check.
//
// `mic_users_error_logged` belongs to the caller's run of checks: a failing list is written to
// standard error only when it is false (and it is then set); a successful list clears it.
std::optional<MeetingPromptKind> detect_meeting_apps(CoreState& core, bool& mic_users_error_logged);

// The loop's state; used by one thread only.
class MeetingDetector {
  public:
    MeetingDetector(std::shared_ptr<const CoreRegistry> registry,
                    std::shared_ptr<MeetingPromptWindow> window);

    // One round without the sleep before it: nothing while no core is registered; otherwise one
    // check, then the bar is shown when a question is up that it does not show yet, and hidden
    // when none is up any more. A failed showing is logged and tried again at the next round.
    void tick();

    // The question the bar was last shown for; none while it is hidden.
    std::optional<MeetingPromptKind> shown() const { return shown_; }

  private:
    std::shared_ptr<const CoreRegistry> registry_;
    std::shared_ptr<MeetingPromptWindow> window_;
    std::optional<MeetingPromptKind> shown_;
    bool mic_users_error_logged_ = false;
};

// The thread body: sleep `interval`, tick, until `stop` is requested; a stop request ends the
// sleep at once. No failure of a round ends it.
void run_meeting_detector(std::shared_ptr<const CoreRegistry> registry,
                          std::shared_ptr<MeetingPromptWindow> window,
                          std::chrono::milliseconds interval = kMeetingDetectorInterval,
                          std::stop_token stop = {});

// Starts the detector thread, owned by the caller (destroying it stops and joins it). When it
// cannot be started, writes "会議の検出を始められません: {}" to standard error and answers a
// thread that is not joinable.
std::jthread spawn_meeting_detector(std::shared_ptr<const CoreRegistry> registry,
                                    std::shared_ptr<MeetingPromptWindow> window,
                                    std::chrono::milliseconds interval = kMeetingDetectorInterval);

// The question the page should show now (the `meeting_prompt` command); none when no prompt is up.
std::optional<MeetingPromptKind> current_meeting_prompt(const CoreState& core);

// Takes the prompt down (the `dismiss_meeting_prompt` command), then hides the bar.
void dismiss_meeting_prompt(const CoreState& core, MeetingPromptWindow& window);

// Writes the `meeting_prompt` setting as "on" or "off"; after "off" the prompt is also taken down.
// The caller hides the bar when the feature was turned off.
std::expected<void, store::StoreError> save_meeting_prompt_setting(const CoreState& core,
                                                                   bool enabled);

}  // namespace sorvenda::app
