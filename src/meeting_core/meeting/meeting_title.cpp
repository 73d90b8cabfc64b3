/*
 * Makes the automatic title from the local start time, cleans a user's title with that as the
 * fallback, and recognises an automatic title by building it again and comparing.
 */
#include "meeting_core/meeting/meeting_title.h"

#include <fmt/format.h>

#include "base/civil_date.h"
#include "base/unicode.h"

namespace sorvenda::meeting {

std::string default_meeting_title(std::int64_t started_at, std::int32_t utc_offset_seconds) {
    const base::LocalDateTime local = base::local_date_time(started_at, utc_offset_seconds);
    return fmt::format("{}月{}日 {:02}:{:02} の会議", local.date.month, local.date.day, local.hour,
                       local.minute);
}

NormalisedTitle normalise_meeting_title(std::string_view title, std::string_view fallback) {
    // Cut after trimming only: white space that ends up at the cut stays.
    const std::string_view kept =
        base::cut_to_chars(base::trim_unicode(title), kMaxMeetingTitleChars);
    // Reached by an empty title and by one of white space alone.
    if (kept.empty())
        return NormalisedTitle{std::string(fallback), true};
    return NormalisedTitle{std::string(kept), false};
}

// The offset has to be the one the title was made with; another offset gives a different time, and
// an untouched title would count as the user's own.
bool is_default_title(std::string_view title, std::int64_t started_at,
                      std::int32_t utc_offset_seconds) {
    return title == default_meeting_title(started_at, utc_offset_seconds);
}

}  // namespace sorvenda::meeting
