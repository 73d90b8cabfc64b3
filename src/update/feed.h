#pragma once
// The update feed's record:
//   {"version":"1.4.0","notes":"…","pub_date":"…",
//    "platforms":{"linux-x86_64":{"url":"https://…","signature":"<base64 of the .minisig file>"}}}
// Read strictly (no duplicate keys); unknown keys are ignored.

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "update/update_error.h"
#include "update/version.h"

namespace sorvenda::update {

struct FeedRelease {
    std::string version_text;  // as the feed wrote it; what the status shows
    Version version;
    std::string notes;
    std::string pub_date;
};

struct FeedPackage {
    std::string url;
    std::string signature;  // base64 of the whole signature file
};

struct Feed {
    FeedRelease release;
    std::optional<FeedPackage> package;  // the entry for the asked platform, when there is one
};

// Other when the text is not such a record or its version is not a semantic version; a platform
// entry of the wrong form is Other as well. A missing entry for `platform` is not an error here.
std::expected<Feed, UpdateError> read_feed(std::string_view text, std::string_view platform);

}  // namespace sorvenda::update
