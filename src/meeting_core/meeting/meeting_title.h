#pragma once
// The rule by which every meeting, recorded or imported, gets and keeps its title. Pure.
//
// A new meeting gets the automatic title of its local start time. A title the user gives is
// trimmed (Unicode white space) and cut to its first 100 characters; an empty result falls back
// to the automatic title. A meeting whose title still equals its automatic title counts as
// untitled: the minutes may name it. No flag is stored for this; it is always recomputed.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace sorvenda::meeting {

// Unicode scalar values a user's title keeps.
inline constexpr std::size_t kMaxMeetingTitleChars = 100;

// "{}月{}日 {:02}:{:02} の会議" from the local start time (3 March 9:05 → "3月3日 09:05 の会議").
std::string default_meeting_title(std::int64_t started_at, std::int32_t utc_offset_seconds);

struct NormalisedTitle {
    std::string text;
    bool provisional = false;  // true when `text` is the fallback

    bool operator==(const NormalisedTitle&) const = default;
};

// The user's title trimmed and cut, or a copy of `fallback` (the automatic title) when nothing
// is left.
NormalisedTitle normalise_meeting_title(std::string_view title, std::string_view fallback);

// True when `title` equals, byte for byte, the automatic title of `started_at`.
bool is_default_title(std::string_view title, std::int64_t started_at,
                      std::int32_t utc_offset_seconds);

}  // namespace sorvenda::meeting
