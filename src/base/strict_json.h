#pragma once
// Strict JSON reading: nlohmann's own parser keeps the last of duplicate keys and accepts any
// depth; this reader refuses duplicates and, when asked, documents nested deeper than a limit. It
// accepts exactly the texts nlohmann's parser accepts and builds the same values, in time linear
// in the text and several times faster (the page's payloads are read on the window thread).
// Include only where JSON is read: it pulls in nlohmann.

#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace sorvenda::base {

struct JsonReadError {
    std::string message;  // a short English description with the byte position, for detail texts
};

// `max_depth` counts nested arrays and objects; the outermost container is depth 1. Only JSON
// white space may follow the value.
std::expected<nlohmann::ordered_json, JsonReadError> parse_json_strict(
    std::string_view text, std::optional<std::size_t> max_depth = std::nullopt);

// What a noting read went on past, under the top-level key whose value holds it: a key given
// twice within one object (the top-level key itself included), or a container nested too deep.
struct JsonReadNote {
    std::string top_key;
    std::optional<std::string> repeated_key;  // none: nested deeper than the limit
};

// Reads as parse_json_strict does, but goes on past a repeated key (its later value takes the
// earlier one's place, as nlohmann's own parser does) and past a container deeper than
// `max_depth` (it stands as null; nothing inside it is built), noting each in `notes`: the first of
// each occurrence of a top-level key, nothing when the document is no object. An integer literal
// beyond both 64-bit ranges is kept as out_of_range_integer. None when the text is not JSON.
std::optional<nlohmann::ordered_json> read_json_noting(std::string_view text, std::size_t max_depth,
                                                       std::vector<JsonReadNote>& notes);

// Empties a document in time linear in its size and without moving its values again: nlohmann's
// own teardown moves every member of a container onto a stack of its own before freeing it, which
// for a page's largest payloads takes longer than reading them.
void discard_json(nlohmann::ordered_json& value);

// An integer literal beyond both 64-bit ranges, as the reader of command arguments keeps it so
// that it can be refused as a value out of range rather than as a floating-point number: a binary
// value (which no JSON text gives) holding the literal's text.
nlohmann::ordered_json out_of_range_integer(std::string_view literal);
// The literal's text when `value` is such an integer.
std::optional<std::string> out_of_range_integer_text(const nlohmann::ordered_json& value);

// How readers name a value they did not expect: "null", "boolean `true`", "integer `5`" (also an
// out-of-range integer),
// "floating point `1.5`", "string \"x\"", "sequence", "map". A string or an out-of-range integer
// is quoted as quoted_excerpt cuts it.
std::string describe_json_value(const nlohmann::ordered_json& value);

// Compact, keys in insertion order, non-ASCII written raw as UTF-8. Invalid UTF-8 in a string is
// replaced by U+FFFD rather than failing the write.
std::string dump_json_compact(const nlohmann::ordered_json& value);

struct JsonWriteError {
    std::string message;  // the writer's own description, naming the byte
};

// As dump_json_compact, but a string holding invalid UTF-8 fails the write: for text that is
// stored, where a replaced byte would change what was saved without anyone knowing.
std::expected<std::string, JsonWriteError> dump_json_compact_checked(
    const nlohmann::ordered_json& value);

}  // namespace sorvenda::base
