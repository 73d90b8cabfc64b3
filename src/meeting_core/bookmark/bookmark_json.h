#pragma once
// JSON forms of the bookmark values for the page. Include <nlohmann/json.hpp> where the result is
// used.

#include <nlohmann/json_fwd.hpp>

#include "meeting_core/bookmark/bookmark.h"

namespace sorvenda::bookmark {

// {"at_ms", "count"}.
nlohmann::ordered_json serialize_bookmark_added(const BookmarkAdded& added);
// {"at_ms", "line" (null when the meeting has no lines)}.
nlohmann::ordered_json serialize_bookmark_line(const BookmarkLine& line);

}  // namespace sorvenda::bookmark
