#pragma once
// Bookmarks (しおり): instants of a meeting that the user marked while recording, at most one per
// whole second and at most 200 per meeting, and the rule that finds the transcript line each one
// falls in. Pure.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "meeting_core/transcript/line.h"

namespace sorvenda::bookmark {

inline constexpr std::uint64_t kBookmarkLimit = 200;
// Kept in the recording once a bookmark was refused because the meeting is full; also the text
// of the refusal itself.
inline constexpr std::string_view kBookmarkRefusalText =
    "しおりは 1 つの会議に 200 個までです。これ以上は付けられません。";

struct BookmarkAdded {
    std::uint64_t at_ms = 0;
    std::uint64_t count = 0;  // the meeting's bookmarks after the call

    bool operator==(const BookmarkAdded&) const = default;
};

struct BookmarkLine {
    std::uint64_t at_ms = 0;
    std::optional<std::uint64_t> line;  // none when the meeting has no lines

    bool operator==(const BookmarkLine&) const = default;
};

// The position of the line the bookmark falls in, for lines in ascending order of start: the
// latest-starting line that still covers `at_ms` (its end exclusive), else the last line that
// began before it, else the first line; none when there are no lines.
std::optional<std::size_t> line_of_bookmark(std::span<const transcript::TranscriptLine> lines,
                                            std::uint64_t at_ms);

// The lines that hold bookmarks, ascending, each once; empty when there are no lines.
std::vector<std::size_t> bookmark_lines(std::span<const transcript::TranscriptLine> lines,
                                        std::span<const std::uint64_t> bookmarks_ms);

}  // namespace sorvenda::bookmark
