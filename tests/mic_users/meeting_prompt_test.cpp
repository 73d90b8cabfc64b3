/*
 * Drives the meeting prompt's state machine with scripted checks and compares what it returns with
 * what it leaves in the state. A scenario keeps one MeetingPromptState over its steps, so a later
 * expectation depends on what earlier steps stored: what was in use, when the prompt was shown,
 * whether this recording has already asked. The last two tests pin what clearing keeps, the kind
 * texts and the lookup of meeting applications by path.
 */
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "mic_users/meeting_prompt.h"

namespace sorvenda::mic_users {
namespace {

constexpr auto kStarted = MeetingPromptKind::Started;
constexpr auto kEnded = MeetingPromptKind::Ended;
// A third answer beside true and false. As `in_use` an empty optional means not known; as
// `expected` it means no prompt, so the two must not be mixed up in the rows.
constexpr std::optional<bool> kUnknown = std::nullopt;

// One check and the prompt wanted after it. The order differs from MeetingCheck, which is built
// below as feature, in use, recording, time.
struct Step {
    std::int64_t now;
    bool recording;
    std::optional<bool> in_use;
    std::optional<MeetingPromptKind> expected;
    bool feature_on = true;
};

struct Scenario {
    const char* name;
    std::vector<Step> steps;
};

TEST(AdvanceMeetingPrompt, FollowsOnlyTheChanges) {
    const std::vector<Scenario> scenarios = {
        {"a meeting application starts using the microphone",
         {{0, false, false, std::nullopt}, {2, false, true, kStarted}, {4, false, true, kStarted}}},
        {"one already in use before raises nothing; an ignored prompt expires and stays away",
         {{0, false, true, kStarted},
          {28, false, true, kStarted},
          {30, false, true, std::nullopt},
          {32, false, true, std::nullopt}}},
        {"a recording that begins takes the started prompt down",
         {{0, false, true, kStarted}, {2, true, true, std::nullopt}}},
        {"the application lets go: the started prompt goes, and comes back with it",
         {{0, false, true, kStarted}, {2, false, false, std::nullopt}, {4, false, true, kStarted}}},
        {"leaving during a recording asks once per recording",
         {{0, true, true, std::nullopt},
          {2, true, false, kEnded},
          {4, true, true, kEnded},
          {32, true, false, std::nullopt},
          {34, true, true, std::nullopt},
          {36, true, false, std::nullopt}}},
        {"the next recording may ask again",
         {{0, true, true, std::nullopt},
          {2, true, false, kEnded},
          {4, false, false, std::nullopt},  // the stop takes it down
          {6, true, true, std::nullopt},
          {8, true, false, kEnded}}},
        {"a recording without meeting applications never asks",
         {{0, true, false, std::nullopt},
          {2, true, false, std::nullopt},
          {4, true, false, std::nullopt}}},
        {"an application already in use when the recording began, then leaving, asks",
         {{0, false, true, kStarted}, {2, true, true, std::nullopt}, {4, true, false, kEnded}}},
        {"an unknown answer changes nothing but the expiry",
         {{0, false, true, kStarted},
          {2, false, kUnknown, kStarted},
          {30, false, kUnknown, std::nullopt},
          {32, false, true, std::nullopt}}},
        {"turned off: nothing, and what was in use is forgotten",
         {{0, false, true, kStarted},
          {2, false, true, std::nullopt, false},
          {4, false, true, kStarted}}},
    };
    for (const auto& scenario : scenarios) {
        SCOPED_TRACE(scenario.name);
        // Fresh for the scenario and kept through its steps; a new state per step would lose the
        // memory that the expiry and the once-per-recording rows test.
        MeetingPromptState state;
        for (const auto& step : scenario.steps) {
            SCOPED_TRACE(step.now);
            // Traced for expiry: a prompt raised at 0 is still there at 28 and gone at 30, also
            // when the answer at 30 is unknown.
            const auto result = advance_meeting_prompt(
                state, MeetingCheck{step.feature_on, step.in_use, step.recording, step.now});
            EXPECT_EQ(result, step.expected);
            EXPECT_EQ(state.current, step.expected);
            // Without a prompt the time must be back at 0, so no stale start is left behind.
            if (!step.expected) {
                EXPECT_EQ(state.shown_at, 0);
            }
        }
    }
}

TEST(AdvanceMeetingPrompt, ClearAndTexts) {
    MeetingPromptState state;
    // 100 rather than 0, so that a stored time differs from the cleared one.
    advance_meeting_prompt(state, MeetingCheck{true, true, false, 100});
    ASSERT_EQ(state.current, kStarted);
    EXPECT_EQ(state.shown_at, 100);
    clear_meeting_prompt(state);
    // The whole state is compared: clearing empties the prompt and its time, while the third
    // member is still true.
    EXPECT_EQ(state, (MeetingPromptState{std::nullopt, 0, true, false, false}));
    EXPECT_EQ(meeting_prompt_kind_text(kStarted), "started");
    EXPECT_EQ(meeting_prompt_kind_text(kEnded), "ended");
}

TEST(MeetingAppsInUse, AnyKnownApplication) {
    // An empty list counts as no use; below, one known path beside an unknown one is enough.
    EXPECT_FALSE(meeting_apps_in_use(std::vector<std::string>{}));
    EXPECT_FALSE(meeting_apps_in_use(std::vector<std::string>{"/usr/bin/pacat", "/usr/bin/obs"}));
    EXPECT_TRUE(meeting_apps_in_use(
        std::vector<std::string>{"/usr/bin/pacat", "/usr/lib/chromium/chromium"}));
}

}  // namespace
}  // namespace sorvenda::mic_users
