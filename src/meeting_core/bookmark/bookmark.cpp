/*
 * Places bookmark instants among transcript lines by binary search on the start time and a
 * backward walk over the end times. The list form runs that search per bookmark and merges
 * repeats.
 */
#include "meeting_core/bookmark/bookmark.h"

#include <algorithm>

namespace sorvenda::bookmark {

std::optional<std::size_t> line_of_bookmark(std::span<const transcript::TranscriptLine> lines,
                                            std::uint64_t at_ms) {
    if (lines.empty())
        return std::nullopt;
    const auto after =
        std::upper_bound(lines.begin(), lines.end(), at_ms,
                         [](std::uint64_t at, const transcript::TranscriptLine& line) {
                             return at < line.start_ms;
                         });
    const auto begun = static_cast<std::size_t>(after - lines.begin());
    if (begun == 0)
        return 0;
    for (std::size_t i = begun; i-- > 0;) {
        if (lines[i].end_ms > at_ms)
            return i;
    }
    return begun - 1;
}

std::vector<std::size_t> bookmark_lines(std::span<const transcript::TranscriptLine> lines,
                                        std::span<const std::uint64_t> bookmarks_ms) {
    std::vector<std::size_t> out;
    if (lines.empty())
        return out;
    out.reserve(bookmarks_ms.size());
    for (const std::uint64_t at_ms : bookmarks_ms)
        out.push_back(*line_of_bookmark(lines, at_ms));
    std::sort(out.begin(), out.end());
    out.erase(std::unique(out.begin(), out.end()), out.end());
    return out;
}

}  // namespace sorvenda::bookmark
