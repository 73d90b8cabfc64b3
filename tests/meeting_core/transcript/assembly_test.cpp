/*
 * Checks how recognised segments become transcript lines with speakers. A segment is first given
 * the voice group that its time span overlaps best, and these group numbers, one per segment, then
 * go into the line builders. With one capture all lines share a source; with two, the remote times
 * are moved onto the own capture's clock before the lines are put in order. Group numbers from the
 * input are not kept: speakers are numbered anew in the order in which they are first heard.
 */
#include "meeting_core/transcript/assembly.h"

#include <gtest/gtest.h>

#include <map>

namespace sorvenda::transcript {
namespace {

// The default text is not blank, because a segment with blank text gives no line.
StageSegment seg(std::uint64_t s, std::uint64_t e, std::string text = "x") {
    return {.start_ms = s, .end_ms = e, .text = std::move(text)};
}

TEST(GroupOfLine, PicksLargestOverlapTiesAndNearestSpan) {
    struct Case {
        const char* name;
        StageSegment segment;
        std::vector<VoiceSpan> spans;
        std::optional<std::uint32_t> expected;
    };
    // Overlaps are summed per group. In the summed case group 4 has 800 + 1100 = 1900 ms against
    // 1100 for group 2. In the tie both groups have 1000 ms, and 1 wins although it is listed
    // later. Without overlap the gap decides: 14000 - 12000 and 10000 - 8000 are both 2000, so the
    // span that starts earlier is taken.
    const std::vector<Case> cases = {
        {"no spans", seg(0, 10), {}, std::nullopt},
        {"largest total", seg(1000, 3000), {{0, 1500, 1}, {1500, 4000, 2}}, 2},
        {"tie to smaller number", seg(1000, 3000), {{1000, 2000, 3}, {2000, 3000, 1}}, 1},
        {"totals summed per group",
         seg(0, 3000),
         {{0, 800, 4}, {800, 1900, 2}, {1900, 3000, 4}},
         4},
        {"nearest: equal distance, earlier start",
         seg(10000, 12000),
         {{14000, 15000, 1}, {7000, 8000, 0}},
         0},
        {"nearest: closer span wins", seg(10000, 12000), {{5000, 6000, 0}, {13000, 14000, 7}}, 7},
    };
    for (const Case& c : cases)
        EXPECT_EQ(group_of_line(c.segment, c.spans), c.expected) << c.name;
}

// Segments without a group do not count as a group of their own.
TEST(DistinctGroups, NeedsTwoDistinctNumbers) {
    using G = std::vector<std::optional<std::uint32_t>>;
    EXPECT_FALSE(distinct_groups(G{}));
    EXPECT_FALSE(distinct_groups(G{std::nullopt, 3, 3}));
    EXPECT_TRUE(distinct_groups(G{3, std::nullopt, 4}));
}

TEST(LinesFromOneVoice, ParticipantWithoutGroupsAndRenumberedGroupsAfterSort) {
    const std::vector<StageSegment> segments = {seg(0, 1, " a "), seg(5, 6, "\u3000"),
                                                seg(9, 4, "b")};
    const std::vector<std::optional<std::uint32_t>> none(3);
    const auto lines = lines_from_one_voice(segments, none);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].text, "a");
    EXPECT_EQ(lines[0].speaker, Speaker::participant());
    EXPECT_EQ(lines[1].start_ms, 9u);
    EXPECT_EQ(lines[1].end_ms, 9u);  // an end before the start becomes the start

    // First heard in the order 5, 2, 5, 9 once sorted by time.
    const std::vector<StageSegment> unsorted = {seg(300, 310), seg(100, 110), seg(400, 410),
                                                seg(200, 210)};
    // Groups belong to segments by index in the unsorted input, so they must move along when the
    // lines are sorted. By time they read 5, 2, 5, 9, which gives the new numbers 0, 1, 0, 2.
    const std::vector<std::optional<std::uint32_t>> groups = {5, 5, 9, 2};
    const auto grouped = lines_from_one_voice(unsorted, groups);
    std::vector<Speaker> speakers;
    for (const auto& line : grouped)
        speakers.push_back(line.speaker);
    EXPECT_EQ(speakers, (std::vector<Speaker>{Speaker::group(0), Speaker::group(1),
                                              Speaker::group(0), Speaker::group(2)}));
}

TEST(LinesFromTwoVoices, MovesRemoteTimesOrdersOwnFirstAndClampsAtZero) {
    const std::vector<StageSegment> own = {seg(1000, 2000, "own")};
    const std::vector<StageSegment> remote = {seg(1500, 2500, "same start"),
                                              seg(100, 300, "below zero")};
    const std::vector<std::optional<std::uint32_t>> groups(2);
    // The remote capture started 500 ms before the own capture.
    CaptureClockAt own_clock = [](std::uint64_t p) { return p + 500'000; };
    // For the same position the remote clock is 500 ms behind, so remote times lose 500: 1500
    // becomes 1000, and 100 would be -400 and stops at 0.
    CaptureClockAt remote_clock = [](std::uint64_t p) { return p; };
    const auto lines = lines_from_two_voices(own, remote, groups, own_clock, remote_clock);
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0].text, "below zero");
    EXPECT_EQ(lines[0].start_ms, 0u);
    EXPECT_EQ(lines[0].end_ms, 0u);
    // Both lines start at 1000 after the move, and the own line goes first.
    EXPECT_EQ(lines[1].text, "own");
    EXPECT_EQ(lines[2].text, "same start");
    EXPECT_EQ(lines[2].start_ms, 1000u);
    EXPECT_EQ(lines[2].end_ms, 2000u);
    EXPECT_EQ(lines[2].speaker, Speaker::remote());

    // One clock without an answer leaves the remote times as recognised.
    CaptureClockAt silent = [](std::uint64_t) { return std::nullopt; };
    const auto unmoved = lines_from_two_voices({}, remote, groups, silent, remote_clock);
    // Index 1, because the segment at 100 is sorted before it.
    EXPECT_EQ(unmoved[1].start_ms, 1500u);
}

TEST(LinesFromTwoVoices, GroupSpeakersOnlyWithTwoGroups) {
    const std::vector<StageSegment> remote = {seg(0, 10), seg(20, 30)};
    const CaptureClockAt none;
    const std::vector<std::optional<std::uint32_t>> one_group = {4, 4};
    for (const auto& line : lines_from_two_voices({}, remote, one_group, none, none))
        EXPECT_EQ(line.speaker, Speaker::remote());
    // Group 7 is heard first and becomes 0, although 4 is the smaller number.
    const std::vector<std::optional<std::uint32_t>> two_groups = {7, 4};
    const auto lines = lines_from_two_voices({}, remote, two_groups, none, none);
    EXPECT_EQ(lines[0].speaker, Speaker::group(0));
    EXPECT_EQ(lines[1].speaker, Speaker::group(1));
}

}  // namespace
}  // namespace sorvenda::transcript
