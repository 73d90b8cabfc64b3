#pragma once
// Strict JSON reading: nlohmann's own parser keeps the last of duplicate keys and accepts any
// depth; this reader refuses duplicates and, when asked, documents nested deeper than a limit.
// Include only where JSON is read: it pulls in nlohmann.

#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace sorvenda::base {

struct JsonReadError {
    std::string message;  // a short English description with the byte position, for detail texts
};

// `max_depth` counts nested arrays and objects; the outermost container is depth 1.
std::expected<nlohmann::ordered_json, JsonReadError> parse_json_strict(
    std::string_view text, std::optional<std::size_t> max_depth = std::nullopt);

// How readers name a value they did not expect: "null", "boolean `true`", "integer `5`",
// "floating point `1.5`", "string \"x\"", "sequence", "map".
std::string describe_json_value(const nlohmann::ordered_json& value);

// Compact, keys in insertion order, non-ASCII written raw as UTF-8. Invalid UTF-8 in a string is
// replaced by U+FFFD rather than failing the write.
std::string dump_json_compact(const nlohmann::ordered_json& value);

}  // namespace sorvenda::base
