#pragma once
// JSON text written straight into a string, byte for byte as dump_json_compact writes the same
// values, without building a JSON value: for replies of thousands of records and for bodies of any
// number of items.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace sorvenda::base {

// Printable ASCII other than the quote and the backslash, and well-formed UTF-8 beyond it: the
// text that the JSON writer copies unchanged between its quotes.
bool json_copies_unchanged(std::string_view text);

void append_json_string(std::string& out, std::string_view text);
// What append_json_string writes between the quotes. A long text may be written in pieces cut
// where a character starts: together they write what the whole text would.
void append_json_string_content(std::string& out, std::string_view text);
void append_json_integer(std::string& out, std::int64_t value);
// The string, or null where there is none.
void append_json_optional_string(std::string& out, const std::optional<std::string>& text);
// The items as a JSON array, each written by `append_item(out, item)`.
template <class Items, class AppendItem>
void append_json_array(std::string& out, const Items& items, AppendItem&& append_item) {
    out += '[';
    bool first = true;
    for (const auto& item : items) {
        if (!first)
            out += ',';
        first = false;
        append_item(out, item);
    }
    out += ']';
}

}  // namespace sorvenda::base
