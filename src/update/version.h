#pragma once
// Semantic versions as the update feed and the signed comment write them: an optional leading
// "v", MAJOR.MINOR.PATCH, an optional "-pre.release" and an optional "+build". Ordered by
// semantic-version precedence (the build part does not count).

#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace sorvenda::update {

struct Version {
    std::uint64_t major = 0;
    std::uint64_t minor = 0;
    std::uint64_t patch = 0;
    std::vector<std::string> prerelease;  // dot-separated identifiers; empty: a release
    std::string build;

    // Precedence only: equal when only the build parts differ.
    std::strong_ordering operator<=>(const Version& other) const;
    bool operator==(const Version& other) const { return (*this <=> other) == 0; }
};

// None for anything that is not a semantic version (leading zeros, empty identifiers, numbers
// too large, other characters).
std::optional<Version> parse_version(std::string_view text);

}  // namespace sorvenda::update
