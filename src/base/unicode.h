#pragma once
// UTF-8 helpers. Texts are bytes; limits on user input count Unicode scalar values, the file-name
// limit counts UTF-16 units. Invalid bytes count as one scalar each and are never split.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace sorvenda::base {

// Unicode White_Space property (as Rust's `char::is_whitespace`), U+3000 included.
bool is_unicode_whitespace(char32_t c);

std::string_view trim_unicode(std::string_view text);
std::string_view trim_unicode_start(std::string_view text);
std::string_view trim_unicode_end(std::string_view text);

std::size_t count_scalars(std::string_view text);
std::size_t count_utf16_units(std::string_view text);

// The first `max_chars` scalar values of `text` (all of it when shorter).
std::string_view cut_to_chars(std::string_view text, std::size_t max_chars);

// Decodes the scalar at `pos` and advances `pos` past it. An invalid byte decodes as U+FFFD and
// advances by one.
char32_t decode_utf8_at(std::string_view text, std::size_t& pos);

// A text's scalars, with the byte offset where each begins and, last, the text's size.
struct DecodedText {
    std::u32string points;
    std::vector<std::size_t> offsets;
};
DecodedText decode_with_offsets(std::string_view text);

void append_utf8(std::string& out, char32_t c);
// The scalar's UTF-8 bytes written at `out`, which has room for four; answers how many.
std::size_t encode_utf8(char32_t c, char* out);

bool is_valid_utf8(std::string_view text);

}  // namespace sorvenda::base
