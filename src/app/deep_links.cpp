/*
 * Recognizes links of one URI scheme and reduces them to a route. Both public lookups share one
 * prefix test, so an argument picked out at start has passed the same scheme check that matching
 * applies later; its route may still be unknown.
 */
#include "app/deep_links.h"

#include <algorithm>
#include <cstddef>

#include "base/unicode.h"

namespace sorvenda::app {
namespace {

// Changes A to Z only, whatever the locale, and leaves the bytes of multi-byte characters as they
// are.
char fold_ascii(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

bool equal_ascii_folded(std::string_view a, std::string_view b) {
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (fold_ascii(a[i]) != fold_ascii(b[i]))
            return false;
    }
    return true;
}

// UTF-8 continuation bytes have the top bits 10, so any other byte starts a character. The end of
// the text counts as a boundary, a position past it doesn't.
bool is_char_boundary(std::string_view text, std::size_t pos) {
    if (pos >= text.size())
        return pos == text.size();
    return (static_cast<unsigned char>(text[pos]) & 0xC0) != 0x80;
}

// The text after "<scheme>:" at the start of the trimmed link, or none.
std::optional<std::string_view> rest_after_scheme(std::string_view scheme, std::string_view link) {
    const std::string prefix = std::string(scheme) + ":";
    const std::string_view trimmed = base::trim_unicode(link);
    if (trimmed.size() < prefix.size() || !is_char_boundary(trimmed, prefix.size()) ||
        !equal_ascii_folded(trimmed.substr(0, prefix.size()), prefix))
        return std::nullopt;
    return trimmed.substr(prefix.size());
}

}  // namespace

std::optional<LinkRoute> match_deep_link(std::string_view scheme, std::string_view link) {
    auto rest = rest_after_scheme(scheme, link);
    if (!rest)
        return std::nullopt;
    std::string_view route = *rest;
    // For a route of slashes only, or an empty one, the search gives npos; min turns that into the
    // full size, as remove_prefix must not go past the end.
    route.remove_prefix(std::min(route.find_first_not_of('/'), route.size()));
    // The cut comes before trailing slashes are dropped: "//Settings/?x=1" becomes
    // "Settings/?x=1", then "Settings/", then "Settings".
    route = route.substr(0, route.find_first_of("?#"));
    const auto last = route.find_last_not_of('/');
    route = last == std::string_view::npos ? std::string_view() : route.substr(0, last + 1);
    if (route.empty())
        return std::nullopt;
    if (equal_ascii_folded(route, "settings"))
        return LinkRoute::Settings;
    return std::nullopt;
}

std::string serialize_deep_link_route(LinkRoute route) {
    switch (route) {
        case LinkRoute::Settings:
            return "\"settings\"";
    }
    return "null";
}

std::vector<std::string> links_in_arguments(std::string_view scheme,
                                            std::span<const std::string> args) {
    std::vector<std::string> links;
    for (std::size_t i = 1; i < args.size(); ++i) {
        if (rest_after_scheme(scheme, args[i]))
            links.push_back(args[i]);
    }
    return links;
}

}  // namespace sorvenda::app
