#pragma once
// The meeting prompt's state machine: from one check of the microphone users to the question the
// page should show. Pure: the detector thread reads the setting, the port, the recording slot and
// the clock, and holds the prompt lock around advance_meeting_prompt.

#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace sorvenda::mic_users {

enum class MeetingPromptKind {
    Started,  // a meeting seems to have begun: record?
    Ended,    // the meeting seems to be over: stop?
};

// "started" or "ended".
std::string_view meeting_prompt_kind_text(MeetingPromptKind kind);

// A prompt goes away by itself after this many seconds.
inline constexpr std::int64_t kMeetingPromptLifetimeS = 30;
// The detector checks this often.
inline constexpr std::chrono::seconds kMeetingCheckInterval{2};

struct MeetingPromptState {
    // The question the page should show; none when no prompt is up.
    std::optional<MeetingPromptKind> current;
    // Unix seconds when `current` was set; 0 when none.
    std::int64_t shown_at = 0;
    // A meeting application used a microphone at the last check whose answer was known; false
    // while the feature is off.
    bool apps_in_use = false;
    // A meeting application used a microphone at some check of the current recording.
    bool apps_used_during_recording = false;
    // The ended prompt was raised in the current recording.
    bool ended_asked = false;

    bool operator==(const MeetingPromptState&) const = default;
};

// Takes the prompt down (dismissed, or the feature turned off).
void clear_meeting_prompt(MeetingPromptState& state);

// Whether any of the microphone users' executables is a meeting application.
bool meeting_apps_in_use(std::span<const std::string> image_paths);

// What one check saw.
struct MeetingCheck {
    bool feature_on = true;
    // Whether a meeting application uses a microphone; none when the list could not be read.
    std::optional<bool> apps_in_use;
    // The recording slot is occupied (also while a stop is finishing).
    bool recording = false;
    std::int64_t now = 0;  // Unix seconds
};

// Applies one check and answers the prompt that is up after it. Only changes count: a started
// prompt when no meeting application used a microphone at the previous check and one does now
// (outside recordings); an ended prompt once per recording, when meeting applications used a
// microphone during it and at the previous check and none does now. Prompts expire after
// kMeetingPromptLifetimeS, a started one also when a recording begins or the application lets go
// of the microphone, an ended one when the recording stops. An unknown answer changes nothing but
// the expiry.
std::optional<MeetingPromptKind> advance_meeting_prompt(MeetingPromptState& state,
                                                        const MeetingCheck& check);

}  // namespace sorvenda::mic_users
