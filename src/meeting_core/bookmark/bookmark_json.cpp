/*
 * Builds each object key by key. The ordered type keeps the keys in the order they are assigned
 * here, and an absent line is written as null, not left out.
 */
#include "meeting_core/bookmark/bookmark_json.h"

#include <nlohmann/json.hpp>

#include "base/json_write.h"

namespace sorvenda::bookmark {

nlohmann::ordered_json serialize_bookmark_added(const BookmarkAdded& added) {
    nlohmann::ordered_json out = nlohmann::ordered_json::object();
    out["at_ms"] = added.at_ms;
    out["count"] = added.count;
    return out;
}

nlohmann::ordered_json serialize_bookmark_line(const BookmarkLine& line) {
    nlohmann::ordered_json out = nlohmann::ordered_json::object();
    out["at_ms"] = line.at_ms;
    out["line"] = base::json_or_null(line.line);
    return out;
}

}  // namespace sorvenda::bookmark
