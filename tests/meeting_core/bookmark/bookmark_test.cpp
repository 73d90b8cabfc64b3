/*
 * Checks how an instant in a recording is matched to a transcript line, and how bookmark values
 * look as JSON. The table test settles the choice of line for single instants, and the list test
 * then relies on the same choice for several marks at once. Transcripts are built from bare time
 * spans, so the results depend on times and positions alone.
 */
#include "meeting_core/bookmark/bookmark.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <vector>

#include "meeting_core/bookmark/bookmark_json.h"

namespace sorvenda::bookmark {
namespace {

std::vector<transcript::TranscriptLine> lines(
    std::initializer_list<std::pair<std::uint64_t, std::uint64_t>> spans) {
    std::vector<transcript::TranscriptLine> out;
    for (auto [start, end] : spans) {
        transcript::TranscriptLine line;
        line.start_ms = start;
        line.end_ms = end;
        out.push_back(line);
    }
    return out;
}

TEST(LineOfBookmark, TakesTheLatestLineThatCoversTheInstantElseTheLastBegun) {
    struct Case {
        std::vector<transcript::TranscriptLine> lines;
        std::uint64_t at_ms;
        std::optional<std::size_t> line;
    };
    const auto nested = lines({{0, 10'000}, {2'000, 4'000}});
    const auto single = lines({{1'000, 2'000}});
    const auto same_start = lines({{1'000, 5'000}, {1'000, 3'000}, {6'000, 7'000}});
    const Case cases[] = {
        {{}, 0, std::nullopt},  {nested, 3'000, 1},
        {nested, 5'000, 0},                        // the inner line has ended
        {nested, 4'000, 0},                        // the end is exclusive
        {nested, 2'000, 1},     {single, 500, 0},  // before the first line
        {single, 9'000, 0},                        // after the last line
        {same_start, 1'000, 1}, {same_start, 4'000, 0},
        {same_start, 5'500, 1},  // between lines: the last that began
        {same_start, 6'000, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.at_ms);
        EXPECT_EQ(line_of_bookmark(c.lines, c.at_ms), c.line);
    }
}

TEST(BookmarkLines, GivesEachLineOnceAscending) {
    const auto transcript = lines({{0, 1'000}, {1'000, 5'000}, {5'000, 6'000}});
    const std::vector<std::uint64_t> marks = {5'500, 1'000, 2'000, 4'999};
    EXPECT_EQ(bookmark_lines(transcript, marks), (std::vector<std::size_t>{1, 2}));
    EXPECT_TRUE(bookmark_lines({}, marks).empty());
}

TEST(BookmarkValues, JsonForms) {
    EXPECT_EQ(serialize_bookmark_added({.at_ms = 3000, .count = 2}).dump(),
              R"({"at_ms":3000,"count":2})");
    EXPECT_EQ(serialize_bookmark_line({.at_ms = 3000, .line = 4}).dump(),
              R"({"at_ms":3000,"line":4})");
    // A mark without a line keeps its key with an explicit null.
    EXPECT_EQ(serialize_bookmark_line({.at_ms = 0, .line = std::nullopt}).dump(),
              R"({"at_ms":0,"line":null})");
}

}  // namespace
}  // namespace sorvenda::bookmark
