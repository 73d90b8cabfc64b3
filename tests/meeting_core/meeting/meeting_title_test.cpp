/*
 * Checks the title a meeting gets from its start time, the clean-up of a title that was given, and
 * the test for whether a title is still the automatic one. The three belong together: the
 * automatic title serves as the fallback for blank input, and recognising it needs the same start
 * and offset that produced it.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "meeting_core/meeting/meeting_title.h"

namespace sorvenda::meeting {
namespace {

struct TitleCase {
    std::int64_t started_at;
    std::int32_t offset;
    const char* title;
};

TEST(MeetingTitle, AutomaticTitleUsesLocalTime) {
    // Start and offset are in seconds, and their sum stops at the 64-bit limits. The lowest start
    // is 08:29, so nine hours more give 17:29, while an offset of -3600 leaves 08:29 as it is.
    const TitleCase cases[] = {
        {0, 32400, "1月1日 09:00 の会議"},
        {-1, 0, "12月31日 23:59 の会議"},            // before 1970: days toward minus infinity
        {1709456700, 0, "3月3日 09:05 の会議"},      // 2024-03-03 09:05 UTC
        {1709424300, 32400, "3月3日 09:05 の会議"},  // 2024-03-03 00:05 UTC, local +9 h
        {1709424300, -3600, "3月2日 23:05 の会議"},
        // A damaged row's start: the date of the 64-bit limits.
        {INT64_MIN, 32400, "1月27日 17:29 の会議"},
        {INT64_MIN, -3600, "1月27日 08:29 の会議"},
        {INT64_MAX, 32400, "12月4日 15:30 の会議"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(default_meeting_title(c.started_at, c.offset), c.title)
            << c.started_at << " " << c.offset;
    }
}

std::string repeat(const std::string& piece, int n) {
    std::string out;
    for (int i = 0; i < n; ++i)
        out += piece;
    return out;
}

TEST(MeetingTitle, NormalisingTrimsCutsAndFallsBack) {
    const std::string fallback = "1月1日 09:00 の会議";
    struct Case {
        std::string given;
        NormalisedTitle expected;
    };
    // The flag is true only where the fallback was taken. Trimming comes before the cut and is not
    // repeated after it.
    const Case cases[] = {
        {"  会議  ", {"会議", false}},
        {"\u3000定例\u3000", {"定例", false}},
        {"", {fallback, true}},
        {"   ", {fallback, true}},
        {"\u3000\t\n", {fallback, true}},
        {repeat("あ", 150), {repeat("あ", 100), false}},
        // White space inside the first 100 characters stays, also right at the cut.
        {repeat("あ", 99) + " " + repeat("い", 50), {repeat("あ", 99) + " ", false}},
        {"a  b", {"a  b", false}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(normalise_meeting_title(c.given, fallback), c.expected) << c.given;
    }
}

TEST(MeetingTitle, DefaultTitleIsRecognisedExactly) {
    EXPECT_TRUE(is_default_title("1月1日 09:00 の会議", 0, 32400));
    // With offset 0 the automatic title would say 00:00, so the same text no longer matches.
    EXPECT_FALSE(is_default_title("1月1日 09:00 の会議", 0, 0));
    EXPECT_FALSE(is_default_title("1月1日 09:00 の会議 ", 0, 32400));
    EXPECT_FALSE(is_default_title("定例", 0, 32400));
}

}  // namespace
}  // namespace sorvenda::meeting
