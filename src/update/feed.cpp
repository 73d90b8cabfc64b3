/*
 * Turns the text of an update feed into a release description plus, when present, the package for
 * one platform. read_feed parses strictly, then checks the fields in order and returns at the
 * first problem, so callers get either a complete Feed or one error. The two text helpers separate
 * fields that may be missing from those that must hold something.
 */
#include "update/feed.h"

#include <fmt/format.h>

#include "base/strict_json.h"

namespace sorvenda::update {
namespace {

// Nesting bound given to the parser. The fields read here sit three objects deep: the root,
// platforms, and the platform's entry.
constexpr std::size_t kMaxDepth = 16;

// Missing, null and empty text all come back as an empty string, so callers cannot tell them
// apart; another type is an error.
std::expected<std::string, UpdateError> optional_text(const nlohmann::ordered_json& object,
                                                      std::string_view key) {
    const auto it = object.find(key);
    if (it == object.end() || it->is_null())
        return std::string();
    if (!it->is_string())
        return std::unexpected(UpdateError::other(fmt::format("feed: \"{}\" is not text", key)));
    return it->get<std::string>();
}

std::expected<std::string, UpdateError> required_text(const nlohmann::ordered_json& object,
                                                      std::string_view key,
                                                      std::string_view where) {
    const auto it = object.find(key);
    // The type test must come before get_ref, which throws on a value that is not a string.
    // Missing, null, mistyped and empty values share one message, with where naming the place.
    if (it == object.end() || !it->is_string() || it->get_ref<const std::string&>().empty())
        return std::unexpected(
            UpdateError::other(fmt::format("feed: {} has no text \"{}\"", where, key)));
    return it->get<std::string>();
}

}  // namespace

std::expected<Feed, UpdateError> read_feed(std::string_view text, std::string_view platform) {
    auto parsed = base::parse_json_strict(text, kMaxDepth);
    if (!parsed)
        return std::unexpected(UpdateError::other("feed: " + parsed.error().message));
    const auto& root = *parsed;
    if (!root.is_object())
        return std::unexpected(UpdateError::other("feed: not an object"));
    auto version_text = required_text(root, "version", "the record");
    if (!version_text)
        return std::unexpected(version_text.error());
    // The parsed form is kept beside the original text, so a version that cannot be parsed rejects
    // the whole feed, even if a package is listed.
    auto version = parse_version(*version_text);
    if (!version)
        return std::unexpected(
            UpdateError::other(fmt::format("feed: unreadable version \"{}\"", *version_text)));
    auto notes = optional_text(root, "notes");
    auto pub_date = optional_text(root, "pub_date");
    if (!notes)
        return std::unexpected(notes.error());
    if (!pub_date)
        return std::unexpected(pub_date.error());
    // The package starts out absent and is filled in only at the end, once both of its fields are
    // known.
    Feed feed{FeedRelease{*version_text, *version, *notes, *pub_date}, std::nullopt};

    const auto platforms = root.find("platforms");
    if (platforms == root.end() || !platforms->is_object())
        return std::unexpected(UpdateError::other("feed: no \"platforms\" object"));
    // Only the requested platform's entry is examined, so a malformed entry for another one does
    // not matter. A missing entry returns the release without a package, whereas a missing
    // platforms object has already failed above.
    const auto entry = platforms->find(platform);
    if (entry == platforms->end())
        return feed;
    if (!entry->is_object())
        return std::unexpected(
            UpdateError::other(fmt::format("feed: the entry of {} is not an object", platform)));
    // Both are known only to be non-empty text; neither the form of the URL nor the base64 is
    // examined here. If both are missing, the url error is the one returned.
    auto url = required_text(*entry, "url", platform);
    auto signature = required_text(*entry, "signature", platform);
    if (!url)
        return std::unexpected(url.error());
    if (!signature)
        return std::unexpected(signature.error());
    feed.package = FeedPackage{*url, *signature};
    return feed;
}

}  // namespace sorvenda::update
