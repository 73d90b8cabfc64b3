#pragma once
// Strict JSON reading: nlohmann's own parser keeps the last of duplicate keys and accepts any
// depth; this reader refuses duplicates and, when asked, documents nested deeper than a limit.
// Include only where JSON is read: it pulls in nlohmann.

#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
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

// Builds a document from parse events in time linear in its size. ordered_json's own insertion
// compares a new key with every earlier one of its object, so that nlohmann's parsers take time
// quadratic in an object's key count. A repeated key replaces the earlier value, as nlohmann's
// parser does. Used by one thread at a time.
class JsonTreeBuilder {
  public:
    void value(nlohmann::ordered_json v);
    void start_object();
    void start_array();
    // False when the innermost open object already holds the key; the next value then replaces
    // the earlier one.
    bool key(std::string k);
    void end_container();
    // Containers open now; inside the outermost it is 1.
    std::size_t depth() const { return open_.size(); }
    nlohmann::ordered_json take() { return std::move(root_); }

  private:
    struct Open {
        nlohmann::ordered_json* node;
        std::unordered_map<std::string, std::size_t> positions;  // an object's keys by index
    };
    nlohmann::ordered_json* put(nlohmann::ordered_json v);

    nlohmann::ordered_json root_;
    std::vector<Open> open_;
    std::size_t pending_index_ = 0;  // where in the innermost object the next value goes
    std::string pending_key_;        // its key when that is a new member
};

// The scalar events of a SAX reader that builds a tree: each becomes one value for put().
class JsonValueSax : public nlohmann::json_sax<nlohmann::ordered_json> {
  public:
    using Json = nlohmann::ordered_json;
    bool null() override { return put(Json(nullptr)); }
    bool boolean(bool v) override { return put(Json(v)); }
    bool number_integer(number_integer_t v) override { return put(Json(v)); }
    bool number_unsigned(number_unsigned_t v) override { return put(Json(v)); }
    bool number_float(number_float_t v, const string_t&) override { return put(Json(v)); }
    bool string(string_t& v) override { return put(Json(std::move(v))); }
    bool binary(binary_t& v) override { return put(Json::binary(std::move(v))); }

  protected:
    virtual bool put(Json v) = 0;
};

// An integer literal beyond both 64-bit ranges, as the reader of command arguments keeps it so
// that it can be refused as a value out of range rather than as a floating-point number: a binary
// value (which no JSON text gives) holding the literal's text.
nlohmann::ordered_json out_of_range_integer(std::string_view literal);
// The literal's text when `value` is such an integer.
std::optional<std::string> out_of_range_integer_text(const nlohmann::ordered_json& value);
// Whether the text of a JSON number is an integer literal: an optional "-" and digits only.
bool is_integer_literal(std::string_view number_text);

// How readers name a value they did not expect: "null", "boolean `true`", "integer `5`" (also an
// out-of-range integer),
// "floating point `1.5`", "string \"x\"", "sequence", "map".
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
