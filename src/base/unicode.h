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

// How much of a value an error text quotes back, in scalar values.
inline constexpr std::size_t kQuotedChars = 200;

// `text` as an error text quotes it: whole up to kQuotedChars, else its first kQuotedChars and
// "…", so that an answer never grows with what it refuses.
std::string quoted_excerpt(std::string_view text);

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

// Length of the well-formed UTF-8 sequence at `p` (before `end`), or 0: no overlong forms, no
// surrogates, nothing past U+10FFFF. Inline: the JSON reader checks every character with it.
inline std::size_t utf8_sequence_length(const unsigned char* p, const unsigned char* end) {
    const unsigned char lead = p[0];
    if (lead < 0x80)
        return 1;
    std::size_t len = 0;
    unsigned char low = 0x80;
    unsigned char high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        len = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        len = 3;
        if (lead == 0xE0)
            low = 0xA0;
        else if (lead == 0xED)
            high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        len = 4;
        if (lead == 0xF0)
            low = 0x90;
        else if (lead == 0xF4)
            high = 0x8F;
    } else {
        return 0;
    }
    if (static_cast<std::size_t>(end - p) < len || p[1] < low || p[1] > high)
        return 0;
    for (std::size_t i = 2; i < len; ++i) {
        if (p[i] < 0x80 || p[i] > 0xBF)
            return 0;
    }
    return len;
}

}  // namespace sorvenda::base
