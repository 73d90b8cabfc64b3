/*
 * Turns successive checks of microphone use into at most one question at a time. A check first
 * drops flags and prompts that no longer hold, then compares its reading with the stored one and
 * raises a prompt only on a change. The same state must therefore be passed to every check.
 */
#include "mic_users/meeting_prompt.h"

#include <algorithm>

#include "mic_users/meeting_apps.h"

namespace sorvenda::mic_users {

std::string_view meeting_prompt_kind_text(MeetingPromptKind kind) {
    return kind == MeetingPromptKind::Started ? "started" : "ended";
}

void clear_meeting_prompt(MeetingPromptState& state) {
    state.current.reset();
    state.shown_at = 0;
}

bool meeting_apps_in_use(std::span<const std::string> image_paths) {
    return std::ranges::any_of(image_paths, [](const std::string& path) {
        return classify_meeting_app(path) != MeetingApp::Other;
    });
}

namespace {

// The limit itself is outside: a prompt 29 seconds old stays, one of 30 goes.
bool within_lifetime(const MeetingPromptState& state, std::int64_t now) {
    // Both are Unix seconds from the clock, never negative, so the difference cannot overflow.
    return now - state.shown_at < kMeetingPromptLifetimeS;
}

}  // namespace

std::optional<MeetingPromptKind> advance_meeting_prompt(MeetingPromptState& state,
                                                        const MeetingCheck& check) {
    // A recording that begins before any check has seen the last one over inherits both flags.
    if (!check.recording) {
        state.apps_used_during_recording = false;
        state.ended_asked = false;
    }

    // Runs before the early returns below, so a prompt expires even while the list cannot be read.
    if (state.current) {
        const bool stays =
            within_lifetime(state, check.now) &&
            (*state.current == MeetingPromptKind::Started ? !check.recording : check.recording);
        if (!stays)
            clear_meeting_prompt(state);
    }

    if (!check.feature_on) {
        clear_meeting_prompt(state);
        state.apps_in_use = false;
        return std::nullopt;
    }
    // The stored reading is kept, so in use, unknown, then not in use still counts as an end.
    if (!check.apps_in_use)
        return state.current;
    const bool in_use = *check.apps_in_use;

    if (state.current == MeetingPromptKind::Started && !in_use) {
        clear_meeting_prompt(state);
    } else if (state.current) {
        if (check.recording && in_use)
            state.apps_used_during_recording = true;
        // Stored while a prompt is up too; otherwise an expired started prompt would come straight
        // back with the application still in use.
        state.apps_in_use = in_use;
        return state.current;
    }

    if (!check.recording) {
        if (in_use && !state.apps_in_use) {
            state.current = MeetingPromptKind::Started;
            state.shown_at = check.now;
        }
    } else if (!state.ended_asked && state.apps_used_during_recording && state.apps_in_use &&
               !in_use) {
        state.current = MeetingPromptKind::Ended;
        state.shown_at = check.now;
        state.ended_asked = true;
    } else if (in_use) {
        state.apps_used_during_recording = true;
    }
    state.apps_in_use = in_use;
    return state.current;
}

}  // namespace sorvenda::mic_users
