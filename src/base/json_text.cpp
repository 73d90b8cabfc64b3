/*
 * Appends JSON to the caller's string, copying text that needs no escaping directly and handing
 * the rest to the JSON writer, so both routes give the same bytes.
 */
#include "base/json_text.h"

#include <charconv>

#include <nlohmann/json.hpp>

#include "base/strict_json.h"
#include "base/unicode.h"

namespace sorvenda::base {

bool json_copies_unchanged(std::string_view text) {
    const auto* p = reinterpret_cast<const unsigned char*>(text.data());
    const auto* end = p + text.size();
    while (p < end) {
        if (*p < 0x80) {
            if (*p < 0x20 || *p == '"' || *p == '\\')
                return false;
            ++p;
            continue;
        }
        // Zero means an ill-formed sequence, which the writer would replace rather than copy.
        const std::size_t length = utf8_sequence_length(p, end);
        if (length == 0)
            return false;
        p += length;
    }
    return true;
}

void append_json_string(std::string& out, std::string_view text) {
    out += '"';
    append_json_string_content(out, text);
    out += '"';
}

// Anything else (escapes, ill-formed bytes) goes through the JSON writer itself.
void append_json_string_content(std::string& out, std::string_view text) {
    if (json_copies_unchanged(text)) {
        out += text;
        return;
    }
    const std::string quoted = dump_json_compact(nlohmann::ordered_json(std::string(text)));
    // The writer adds its own quotes, dropped here: a"b comes back as the six bytes "a\"b" and the
    // middle four are appended.
    out.append(quoted, 1, quoted.size() - 2);
}

void append_json_integer(std::string& out, std::int64_t value) {
    // The longest value, -9223372036854775808, takes 20 characters, so to_chars cannot run out of
    // room.
    char digits[24];
    const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
    out.append(digits, end);
}

void append_json_optional_string(std::string& out, const std::optional<std::string>& text) {
    if (text)
        append_json_string(out, *text);
    else
        out += "null";
}

}  // namespace sorvenda::base
