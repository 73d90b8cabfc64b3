/*
 * Parses semantic versions and orders them by precedence. parse_version() peels the text from the
 * right, first the build part, then the pre-release, then the three numbers, and gives nothing as
 * soon as one piece is malformed. The comparison relies on that strictness: numeric identifiers
 * without leading zeros can be ordered as text, whatever their size.
 */
#include "update/version.h"

#include <algorithm>
#include <charconv>
#include <tuple>

namespace sorvenda::update {
namespace {

bool is_digits(std::string_view s) {
    return !s.empty() &&
           std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// "0" passes, "01" does not. A value above 18446744073709551615 makes from_chars report an error
// and is refused rather than wrapped.
std::optional<std::uint64_t> numeric(std::string_view s) {
    if (!is_digits(s) || (s.size() > 1 && s[0] == '0'))
        return std::nullopt;
    std::uint64_t value = 0;
    const auto [end, error] = std::from_chars(s.data(), s.data() + s.size(), value);
    if (error != std::errc() || end != s.data() + s.size())
        return std::nullopt;
    return value;
}

bool identifier_chars(std::string_view s) {
    return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) {
        return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
               c == '-';
    });
}

// Empty parts are kept: "a..b" gives "a", "", "b", and an empty text gives one empty part, so the
// callers' checks can refuse them. The views point into the caller's text.
std::vector<std::string_view> split(std::string_view s, char by) {
    std::vector<std::string_view> parts;
    for (;;) {
        const auto at = s.find(by);
        parts.push_back(s.substr(0, at));
        if (at == std::string_view::npos)
            return parts;
        s.remove_prefix(at + 1);
    }
}

std::strong_ordering compare_identifier(std::string_view a, std::string_view b) {
    const bool a_num = is_digits(a);
    const bool b_num = is_digits(b);
    if (a_num && b_num) {
        // Without leading zeros the longer number is the larger, so "9" sorts before "10"; at
        // equal length, text order is numeric order.
        if (a.size() != b.size())
            return a.size() <=> b.size();
        return a.compare(b) <=> 0;
    }
    // A numeric identifier ranks below one with letters or a hyphen: 1.0.0-1 comes before
    // 1.0.0-alpha.
    if (a_num != b_num)
        return a_num ? std::strong_ordering::less : std::strong_ordering::greater;
    return a.compare(b) <=> 0;
}

}  // namespace

std::strong_ordering Version::operator<=>(const Version& other) const {
    if (auto c = std::tie(major, minor, patch) <=> std::tie(other.major, other.minor, other.patch);
        c != 0)
        return c;
    // A release ranks above every pre-release of the same numbers.
    if (prerelease.empty() != other.prerelease.empty())
        return prerelease.empty() ? std::strong_ordering::greater : std::strong_ordering::less;
    const std::size_t common = std::min(prerelease.size(), other.prerelease.size());
    for (std::size_t i = 0; i < common; ++i) {
        if (auto c = compare_identifier(prerelease[i], other.prerelease[i]); c != 0)
            return c;
    }
    // With all shared identifiers equal, the longer list ranks higher: alpha comes before alpha.1.
    return prerelease.size() <=> other.prerelease.size();
}

std::optional<Version> parse_version(std::string_view text) {
    if (text.starts_with('v'))
        text.remove_prefix(1);
    Version version;
    // The build part is cut first because it may hold hyphens: in 1.0.0+a-b the hyphen does not
    // start a pre-release.
    if (const auto plus = text.find('+'); plus != std::string_view::npos) {
        const auto build = text.substr(plus + 1);
        for (auto part : split(build, '.')) {
            if (!identifier_chars(part))
                return std::nullopt;
        }
        version.build = std::string(build);
        text = text.substr(0, plus);
    }
    // Only the first hyphen separates; 1.0.0-rc-1 has the single identifier "rc-1".
    if (const auto dash = text.find('-'); dash != std::string_view::npos) {
        for (auto part : split(text.substr(dash + 1), '.')) {
            // All-digit identifiers must also pass numeric(), which refuses "01" and values beyond
            // 64 bits. Build parts have no such limit.
            if (!identifier_chars(part) || (is_digits(part) && !numeric(part)))
                return std::nullopt;
            version.prerelease.emplace_back(part);
        }
        text = text.substr(0, dash);
    }
    const auto numbers = split(text, '.');
    if (numbers.size() != 3)
        return std::nullopt;
    const auto major = numeric(numbers[0]);
    const auto minor = numeric(numbers[1]);
    const auto patch = numeric(numbers[2]);
    if (!major || !minor || !patch)
        return std::nullopt;
    version.major = *major;
    version.minor = *minor;
    version.patch = *patch;
    return version;
}

}  // namespace sorvenda::update
