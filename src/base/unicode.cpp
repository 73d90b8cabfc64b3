/*
 * Walks UTF-8 held as bytes to decode, encode, trim, count and cut it. Decoding rests on
 * sequence_length, which takes its well-formedness check from utf8_sequence_length; decode_utf8_at
 * turns a failure there into U+FFFD and a one-byte step, so loops over malformed text still
 * advance and end. Trimming matches byte patterns from either end instead of decoding. Trimming
 * and cutting return views into the caller's bytes, which must outlive them.
 */
#include "base/unicode.h"

#include <cstdint>
#include <cstring>

namespace sorvenda::base {

bool is_unicode_whitespace(char32_t c) {
    if (c >= 0x09 && c <= 0x0D)
        return true;
    switch (c) {
        case 0x20:
        case 0x85:
        case 0xA0:
        case 0x1680:
        case 0x2028:
        case 0x2029:
        case 0x202F:
        case 0x205F:
        case 0x3000:
            return true;
        default:
            // Takes in the run of typographic spaces. U+200B, the zero width space, lies just past
            // it and is not White_Space.
            return c >= 0x2000 && c <= 0x200A;
    }
}

namespace {

// Length of the well-formed sequence starting at `pos`, or 0 when it is not well-formed.
std::size_t sequence_length(std::string_view text, std::size_t pos, char32_t& out) {
    // The byte at `pos` is read before any length check, so `pos` must lie inside the text.
    const auto* p = reinterpret_cast<const unsigned char*>(text.data()) + pos;
    if (*p < 0x80) {
        out = *p;
        return 1;
    }
    const std::size_t len =
        utf8_sequence_length(p, reinterpret_cast<const unsigned char*>(text.data() + text.size()));
    if (len == 0)
        return 0;
    // Keeps the payload bits of the lead byte: the mask is 0x1F for two bytes, 0x0F for three and
    // 0x07 for four. E2 82 AC starts as 0x02, becomes 0x82 and ends as U+20AC.
    char32_t cp = *p & (0x7F >> len);
    for (std::size_t i = 1; i < len; ++i)
        cp = (cp << 6) | (p[i] & 0x3F);
    out = cp;
    return len;
}

}  // namespace

// A return of U+FFFD does not prove the input malformed, since the text may hold that character
// itself. `pos` must be below the text's size.
char32_t decode_utf8_at(std::string_view text, std::size_t& pos) {
    char32_t cp = 0;
    const std::size_t len = sequence_length(text, pos, cp);
    if (len == 0) {
        pos += 1;
        return 0xFFFD;
    }
    pos += len;
    return cp;
}

DecodedText decode_with_offsets(std::string_view text) {
    DecodedText out;
    // A scalar takes at least one byte, so the byte count bounds the number of points and neither
    // container grows in the loop. Offsets need one place more for the closing entry.
    out.points.reserve(text.size());
    out.offsets.reserve(text.size() + 1);
    std::size_t pos = 0;
    while (pos < text.size()) {
        // Stored before the decode, which moves `pos` to the next scalar.
        out.offsets.push_back(pos);
        out.points.push_back(decode_utf8_at(text, pos));
    }
    // With this last entry, scalar i spans offsets[i] to offsets[i + 1] even when it is the final
    // one. An empty text gives no points and the single offset 0.
    out.offsets.push_back(text.size());
    return out;
}

// Picks the shortest form by range, then writes six bits to each byte after the lead. U+20AC is
// below 0x10000 and gives E2 82 AC. The value is not checked here: surrogates and numbers past
// U+10FFFF are the caller's to keep out.
std::size_t encode_utf8(char32_t c, char* out) {
    if (c < 0x80) {
        out[0] = static_cast<char>(c);
        return 1;
    }
    if (c < 0x800) {
        out[0] = static_cast<char>(0xC0 | (c >> 6));
        out[1] = static_cast<char>(0x80 | (c & 0x3F));
        return 2;
    }
    if (c < 0x10000) {
        out[0] = static_cast<char>(0xE0 | (c >> 12));
        out[1] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out[2] = static_cast<char>(0x80 | (c & 0x3F));
        return 3;
    }
    out[0] = static_cast<char>(0xF0 | (c >> 18));
    out[1] = static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out[2] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out[3] = static_cast<char>(0x80 | (c & 0x3F));
    return 4;
}

void append_utf8(std::string& out, char32_t c) {
    char bytes[4];
    out.append(bytes, encode_utf8(c, bytes));
}

bool is_valid_utf8(std::string_view text) {
    std::size_t pos = 0;
    while (pos < text.size()) {
        char32_t cp = 0;
        // Calls sequence_length rather than decode_utf8_at, whose U+FFFD would not tell a bad byte
        // from a genuine U+FFFD.
        const std::size_t len = sequence_length(text, pos, cp);
        if (len == 0)
            return false;
        pos += len;
    }
    return true;
}

namespace {

bool is_ascii_whitespace(unsigned char b) {
    return b == 0x20 || (b >= 0x09 && b <= 0x0D);
}

bool is_continuation(unsigned char b) {
    return (b & 0xC0) == 0x80;
}

// Every white space outside ASCII is U+0085 or U+00A0 (led by C2) or three bytes led by E1 to
// E3, and three such bytes with continuation bytes are always a valid scalar.
bool is_three_byte_whitespace(unsigned char b0, unsigned char b1, unsigned char b2) {
    // The lead range is tested first, so the bits can be joined without a full validity check. E1
    // 9A 80 gives 0x1000 | 0x680 | 0, which is U+1680.
    return b0 >= 0xE1 && b0 <= 0xE3 && is_continuation(b1) && is_continuation(b2) &&
           is_unicode_whitespace((char32_t{b0} & 0x0F) << 12 | (char32_t{b1} & 0x3F) << 6 |
                                 (char32_t{b2} & 0x3F));
}

// The byte length of a white-space scalar beginning at `pos`, 0 when the scalar there is none.
std::size_t whitespace_starting_at(std::string_view text, std::size_t pos) {
    const auto b0 = static_cast<unsigned char>(text[pos]);
    if (b0 < 0x80)
        return is_ascii_whitespace(b0) ? 1 : 0;
    // A sequence cut off by the end of the text counts as no white space, and the length checks
    // keep the reads below inside the view.
    const std::size_t left = text.size() - pos;
    if (left < 2)
        return 0;
    const auto b1 = static_cast<unsigned char>(text[pos + 1]);
    if (b0 == 0xC2)
        return b1 == 0x85 || b1 == 0xA0 ? 2 : 0;
    if (left < 3)
        return 0;
    return is_three_byte_whitespace(b0, b1, static_cast<unsigned char>(text[pos + 2])) ? 3 : 0;
}

// The byte length of a white-space scalar ending at `end`, 0 when the scalar there is none.
// Reading backwards is safe: a byte that is not a continuation byte always begins a scalar.
std::size_t whitespace_ending_at(std::string_view text, std::size_t end) {
    // `end` is one past the last byte and must be at least 1.
    const auto last = static_cast<unsigned char>(text[end - 1]);
    if (last < 0x80)
        return is_ascii_whitespace(last) ? 1 : 0;
    if (!is_continuation(last) || end < 2)
        return 0;
    const auto second = static_cast<unsigned char>(text[end - 2]);
    // C2 is no continuation byte, so finding it here settles that the scalar has two bytes.
    // Otherwise this byte can be the middle of three.
    if (second == 0xC2)
        return last == 0x85 || last == 0xA0 ? 2 : 0;
    if (end < 3)
        return 0;
    return is_three_byte_whitespace(static_cast<unsigned char>(text[end - 3]), second, last) ? 3
                                                                                             : 0;
}

}  // namespace

std::string_view trim_unicode_start(std::string_view text) {
    std::size_t pos = 0;
    while (pos < text.size()) {
        const std::size_t len = whitespace_starting_at(text, pos);
        if (len == 0)
            break;
        pos += len;
    }
    return text.substr(pos);
}

std::string_view trim_unicode_end(std::string_view text) {
    std::size_t end = text.size();
    while (end > 0) {
        const std::size_t len = whitespace_ending_at(text, end);
        if (len == 0)
            break;
        end -= len;
    }
    return text.substr(0, end);
}

std::string_view trim_unicode(std::string_view text) {
    // Most texts begin and end with a printable ASCII character.
    const auto printable = [](char c) { return c > 0x20 && c < 0x7F; };
    // Bytes from 0x80 up fail this test whether char is signed (they are negative) or unsigned
    // (they exceed 0x7F), so text with a non-ASCII edge takes the full path. The empty check must
    // come before front() and back().
    if (!text.empty() && printable(text.front()) && printable(text.back()))
        return text;
    return trim_unicode_end(trim_unicode_start(text));
}

std::size_t count_scalars(std::string_view text) {
    std::size_t n = 0;
    std::size_t pos = 0;
    // Eight ASCII bytes at a time, then one scalar.
    while (pos < text.size()) {
        std::uint64_t word = 0;
        // Fewer than eight bytes left go through the single steps below, so the copy never reads
        // past the end. memcpy also allows a `pos` that is not aligned.
        if (pos + sizeof word <= text.size()) {
            std::memcpy(&word, text.data() + pos, sizeof word);
            // The mask holds the top bit of each byte. All clear means eight ASCII bytes, hence
            // eight scalars, whatever the machine's byte order.
            if ((word & 0x8080808080808080ULL) == 0) {
                n += sizeof word;
                pos += sizeof word;
                continue;
            }
        }
        if (static_cast<unsigned char>(text[pos]) < 0x80) {
            ++n;
            ++pos;
            continue;
        }
        char32_t c = 0;
        const std::size_t len = sequence_length(text, pos, c);
        // An invalid byte counts as one, as in decode_utf8_at, so the total equals the number of
        // points decode_with_offsets gives.
        pos += len == 0 ? 1 : len;
        ++n;
    }
    return n;
}

std::size_t count_utf16_units(std::string_view text) {
    std::size_t n = 0;
    // Scalars from U+10000 up need a surrogate pair: U+1F600 adds 2. An invalid byte decodes as
    // U+FFFD and adds 1.
    for (std::size_t pos = 0; pos < text.size();)
        n += decode_utf8_at(text, pos) >= 0x10000 ? 2 : 1;
    return n;
}

std::string_view cut_to_chars(std::string_view text, std::size_t max_chars) {
    std::size_t pos = 0;
    // The decoded value is dropped; the call serves to move `pos`, so the cut falls between
    // scalars.
    for (std::size_t n = 0; n < max_chars && pos < text.size(); ++n)
        decode_utf8_at(text, pos);
    return text.substr(0, pos);
}

std::string quoted_excerpt(std::string_view text) {
    const std::string_view head = cut_to_chars(text, kQuotedChars);
    std::string out(head);
    // Byte sizes differ exactly when something was cut: 200 letters come back whole, 201 as the
    // first 200 and the ellipsis.
    if (head.size() < text.size())
        out += "…";
    return out;
}

}  // namespace sorvenda::base
