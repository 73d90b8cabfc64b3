#include "base/strict_json.h"

#include <locale.h>
#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <utility>

#include <fmt/format.h>

#include "base/unicode.h"

namespace sorvenda::base {
namespace {

using Json = nlohmann::ordered_json;
using Members = Json::object_t::Container;

// "line L, column C" of the last byte read, both from 1, columns counted in bytes as nlohmann's
// own parse errors count them.
std::string place_of_last_byte(std::string_view read) {
    const std::size_t newline = read.rfind('\n');
    const std::size_t line_start = newline == std::string_view::npos ? 0 : newline + 1;
    const auto lines = static_cast<std::size_t>(std::ranges::count(read, '\n'));
    return fmt::format("line {}, column {}", lines + 1, read.size() - line_start);
}

// Only for its error text: nlohmann's parser run over text that the reader found not to be JSON.
class ErrorOnlySax : public nlohmann::json_sax<Json> {
  public:
    bool null() override { return true; }
    bool boolean(bool) override { return true; }
    bool number_integer(number_integer_t) override { return true; }
    bool number_unsigned(number_unsigned_t) override { return true; }
    bool number_float(number_float_t, const string_t&) override { return true; }
    bool string(string_t&) override { return true; }
    bool binary(binary_t&) override { return true; }
    bool start_object(std::size_t) override { return true; }
    bool key(string_t&) override { return true; }
    bool end_object() override { return true; }
    bool start_array(std::size_t) override { return true; }
    bool end_array() override { return true; }
    bool parse_error(std::size_t, const std::string&,
                     const nlohmann::detail::exception& ex) override {
        error = ex.what();
        return false;
    }
    std::string error;
};

std::string syntax_error_text(std::string_view text) {
    ErrorOnlySax sax;
    bool ok = false;
    try {
        ok = Json::sax_parse(text.begin(), text.end(), &sax);
    } catch (const std::exception& ex) {
        return ex.what();
    }
    if (!ok)
        return sax.error.empty() ? "invalid JSON" : sax.error;
    // nlohmann's lexer takes a NUL byte for the end of the input. A NUL inside a string is refused
    // as an unescaped control character, so one found now follows the value.
    if (const auto nul = text.find('\0'); nul != std::string_view::npos)
        return fmt::format("syntax error at byte {}: a NUL byte after the value", nul + 1);
    return "invalid JSON";
}

// The positions of an object's members by key, for objects too large to search one by one: open
// addressing over member positions, so that no key is stored twice.
class KeyIndex {
  public:
    explicit KeyIndex(const Members& members) { grow(members, members.size()); }

    std::optional<std::size_t> find(const Members& members, std::string_view key,
                                    std::size_t hash) const {
        for (std::size_t i = hash & mask(); slots_[i] != 0; i = (i + 1) & mask()) {
            if (members[slots_[i] - 1].first == key)
                return slots_[i] - 1;
        }
        return std::nullopt;
    }
    // The last member is new.
    void add(const Members& members, std::size_t hash) {
        if (members.size() * 2 > slots_.size())
            grow(members, members.size() - 1);
        place(members.size() - 1, hash);
    }
    static std::size_t hash_of(std::string_view key) { return std::hash<std::string_view>{}(key); }

  private:
    std::size_t mask() const { return slots_.size() - 1; }
    // Room for twice as many members as there are, the first `count` of them placed.
    void grow(const Members& members, std::size_t count) {
        std::size_t size = 64;
        while (size < members.size() * 4)
            size *= 2;
        slots_.assign(size, 0);
        for (std::size_t p = 0; p < count; ++p)
            place(p, hash_of(members[p].first));
    }
    void place(std::size_t position, std::size_t hash) {
        std::size_t i = hash & mask();
        while (slots_[i] != 0)
            i = (i + 1) & mask();
        slots_[i] = static_cast<std::uint32_t>(position + 1);
    }
    std::vector<std::uint32_t> slots_;
};

// Objects up to this many members are searched one by one for a repeated key.
constexpr std::size_t kKeysSearchedInOrder = 16;

constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
constexpr std::uint64_t kHighs = 0x8080808080808080ULL;

// The eight bytes (read little-endian) with the high bit set in each that may end a plain run of
// a string: a quote, a backslash, a control character or a byte of a multi-byte sequence. A false
// mark can only stand above a true one, so the lowest mark is exact.
std::uint64_t run_end_marks(std::uint64_t bytes) {
    static_assert(std::endian::native == std::endian::little);
    const auto zero_in = [](std::uint64_t v) { return (v - kOnes) & ~v & kHighs; };
    return zero_in(bytes ^ (kOnes * '"')) | zero_in(bytes ^ (kOnes * '\\')) |
           ((bytes - kOnes * 0x20) & ~bytes & kHighs) | (bytes & kHighs);
}

int hex_digit(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

const locale_t c_locale = newlocale(LC_ALL_MASK, "C", nullptr);

// One read of a text, without recursion: the open containers are a stack. In the strict mode the
// first repeated key or nesting too deep ends the read; in the noting mode they are noted and the
// read goes on.
class Reader {
  public:
    enum class Failure { None, Syntax, RepeatedKey, TooDeep };

    Reader(std::string_view text, std::optional<std::size_t> max_depth,
           std::vector<JsonReadNote>* notes)
        : begin_(text.data()),
          p_(text.data()),
          end_(text.data() + text.size()),
          max_depth_(max_depth),
          notes_(notes) {}

    bool read() {
        // nlohmann's lexer skips a byte order mark at the very start.
        if (p_ != end_ && static_cast<unsigned char>(*p_) == 0xEF) {
            if (end_ - p_ < 3 || static_cast<unsigned char>(p_[1]) != 0xBB ||
                static_cast<unsigned char>(p_[2]) != 0xBF)
                return syntax();
            p_ += 3;
        }
        bool want_value = true;
        for (;;) {
            if (want_value) {
                skip_space();
                if (p_ == end_)
                    return syntax();
                switch (*p_) {
                    case '{':
                    case '[': {
                        const bool object = *p_++ == '{';
                        if (!open(object))
                            return false;
                        skip_space();
                        if (p_ != end_ && *p_ == (object ? '}' : ']')) {
                            ++p_;
                            close();
                            want_value = false;
                        } else if (object && !read_key()) {
                            return false;
                        }
                        continue;
                    }
                    case '"':
                        ++p_;
                        if (!read_string_value())
                            return false;
                        break;
                    case 't':
                        if (!literal("true"))
                            return false;
                        put(Json(true));
                        break;
                    case 'f':
                        if (!literal("false"))
                            return false;
                        put(Json(false));
                        break;
                    case 'n':
                        if (!literal("null"))
                            return false;
                        put(Json(nullptr));
                        break;
                    default:
                        if (!read_number())
                            return false;
                        break;
                }
                want_value = false;
                continue;
            }
            skip_space();
            if (depth() == 0)
                return p_ == end_ || syntax();
            if (p_ == end_)
                return syntax();
            const bool object = in_object();
            if (*p_ == ',') {
                ++p_;
                want_value = true;
                if (object) {
                    skip_space();
                    if (!read_key())
                        return false;
                }
            } else if (*p_ == (object ? '}' : ']')) {
                ++p_;
                close();
            } else {
                return syntax();
            }
        }
    }

    Reader(const Reader&) = delete;
    Reader& operator=(const Reader&) = delete;
    ~Reader() { discard_json(root_); }

    Json take() { return std::move(root_); }
    Failure failure() const { return failure_; }
    const std::string& repeated_key() const { return key_; }
    // Bytes read up to and including the repeated key's closing quote.
    std::size_t repeated_key_end() const { return repeated_key_end_; }

  private:
    struct Open {
        Json* node;
        bool object;
        std::unique_ptr<KeyIndex> keys;  // for an object past kKeysSearchedInOrder members
    };

    bool syntax() {
        failure_ = Failure::Syntax;
        return false;
    }
    std::size_t depth() const { return open_.size() + skipped_.size(); }
    bool in_object() const { return skipped_.empty() ? open_.back().object : skipped_.back(); }

    void skip_space() {
        while (p_ != end_ && (*p_ == ' ' || *p_ == '\n' || *p_ == '\r' || *p_ == '\t'))
            ++p_;
    }

    bool literal(std::string_view word) {
        if (static_cast<std::size_t>(end_ - p_) < word.size() ||
            std::string_view(p_, word.size()) != word)
            return syntax();
        p_ += word.size();
        return true;
    }

    bool open(bool object) {
        if (!skipped_.empty() || (max_depth_ && open_.size() + 1 > *max_depth_)) {
            if (notes_ == nullptr) {
                failure_ = Failure::TooDeep;
                return false;
            }
            if (skipped_.empty())
                note(std::nullopt);
            skipped_.push_back(object);
            return true;
        }
        Json* node = put(object ? Json::object() : Json::array());
        open_.push_back(Open{node, object, nullptr});
        return true;
    }

    void close() {
        if (!skipped_.empty()) {
            skipped_.pop_back();
            // The container the limit cut off stands as null in the document.
            if (skipped_.empty())
                put(Json(nullptr));
            return;
        }
        open_.pop_back();
    }

    // At the opening quote of a key, through the colon after it.
    bool read_key() {
        if (p_ == end_ || *p_ != '"')
            return syntax();
        ++p_;
        key_.clear();
        if (!read_string(key_))
            return false;
        if (skipped_.empty() && !place_key())
            return false;
        skip_space();
        if (p_ == end_ || *p_ != ':')
            return syntax();
        ++p_;
        return true;
    }

    // Where in the innermost object the value of key_ goes; false when a strict read ends there.
    bool place_key() {
        Open& top = open_.back();
        const Members& members = static_cast<const Members&>(top.node->get_ref<Json::object_t&>());
        if (open_.size() == 1 && notes_ != nullptr) {
            top_key_ = key_;
            top_noted_ = false;
        }
        std::optional<std::size_t> found;
        if (top.keys == nullptr && members.size() < kKeysSearchedInOrder) {
            for (std::size_t i = 0; i < members.size() && !found; ++i) {
                if (members[i].first == key_)
                    found = i;
            }
        } else {
            key_hash_ = KeyIndex::hash_of(key_);
            if (top.keys == nullptr)
                top.keys = std::make_unique<KeyIndex>(members);
            found = top.keys->find(members, key_, key_hash_);
        }
        if (!found) {
            pending_index_ = members.size();
            return true;
        }
        if (notes_ == nullptr) {
            failure_ = Failure::RepeatedKey;
            repeated_key_end_ = static_cast<std::size_t>(p_ - begin_);
            return false;
        }
        note(key_);
        pending_index_ = *found;
        return true;
    }

    void note(std::optional<std::string> repeated) {
        if (!top_key_ || top_noted_)
            return;
        top_noted_ = true;
        notes_->push_back(JsonReadNote{*top_key_, std::move(repeated)});
    }

    Json* put(Json v) {
        if (!skipped_.empty())
            return nullptr;
        if (open_.empty()) {
            root_ = std::move(v);
            return &root_;
        }
        Open& top = open_.back();
        if (!top.object) {
            auto& items = top.node->get_ref<Json::array_t&>();
            items.push_back(std::move(v));
            return &items.back();
        }
        // Appended to the vector beneath the ordered map: the key is known to be new.
        auto& members = static_cast<Members&>(top.node->get_ref<Json::object_t&>());
        if (pending_index_ < members.size()) {
            members[pending_index_].second = std::move(v);
            return &members[pending_index_].second;
        }
        members.emplace_back(std::move(key_), std::move(v));
        if (top.keys != nullptr)
            top.keys->add(members, key_hash_);
        return &members.back().second;
    }

    // Over bytes that stand for themselves in a string, up to a quote, a backslash or the end;
    // false at a control byte or a malformed sequence.
    bool skip_plain() {
        // On a local cursor: the bytes read could alias the member.
        const char* p = p_;
        const bool plain = skip_plain_from(p);
        p_ = p;
        return plain;
    }
    bool skip_plain_from(const char*& p) const {
        for (;;) {
            while (end_ - p >= 8) {
                std::uint64_t bytes;
                std::memcpy(&bytes, p, sizeof bytes);
                if (const std::uint64_t marks = run_end_marks(bytes); marks != 0) {
                    p += std::countr_zero(marks) / 8;
                    break;
                }
                p += 8;
            }
            if (p == end_)
                return true;
            const auto c = static_cast<unsigned char>(*p);
            if (c == '"' || c == '\\')
                return true;
            if (c < 0x20)
                return false;
            if (c < 0x80) {
                ++p;
                continue;
            }
            // Text in Japanese is one multi-byte sequence after another.
            const auto* at = reinterpret_cast<const unsigned char*>(p);
            const auto* end = reinterpret_cast<const unsigned char*>(end_);
            do {
                const std::size_t len = utf8_sequence_length(at, end);
                if (len == 0)
                    return false;
                at += len;
            } while (at != end && *at >= 0x80);
            p = reinterpret_cast<const char*>(at);
        }
    }

    // After the opening quote, through the closing one.
    bool read_string(std::string& out) {
        // Written through a cursor into room made ahead: no escape takes more room than its text.
        std::size_t written = out.size();
        for (;;) {
            const char* run = p_;
            if (!skip_plain() || p_ == end_)
                return syntax();
            const auto length = static_cast<std::size_t>(p_ - run);
            if (out.size() - written < length + 4)
                out.resize(std::max(out.size() * 2, written + length + 4));
            std::memcpy(out.data() + written, run, length);
            written += length;
            if (*p_++ == '"') {
                out.resize(written);
                return true;
            }
            const std::size_t decoded = read_escape(out.data() + written);
            if (decoded == 0)
                return false;
            written += decoded;
        }
    }

    // A string value: most have no escape and are made from the text at once.
    bool read_string_value() {
        const char* start = p_;
        if (!skip_plain())
            return syntax();
        if (p_ != end_ && *p_ == '"') {
            put(Json(std::string_view(start, static_cast<std::size_t>(p_ - start))));
            ++p_;
            return true;
        }
        p_ = start;
        text_.clear();
        if (!read_string(text_))
            return false;
        put(Json(std::move(text_)));
        return true;
    }

    // Four hex digits after "\u", or -1.
    int code_unit() {
        if (end_ - p_ < 4)
            return -1;
        int unit = 0;
        for (int i = 0; i < 4; ++i) {
            const int digit = hex_digit(p_[i]);
            if (digit < 0)
                return -1;
            unit = unit * 16 + digit;
        }
        p_ += 4;
        return unit;
    }

    // After the backslash: the escape's bytes written at `out` (at most four), their count, or
    // 0 when it is no escape.
    std::size_t read_escape(char* out) {
        if (p_ == end_)
            return syntax();
        char single = 0;
        switch (*p_++) {
            case '"':
                single = '"';
                break;
            case '\\':
                single = '\\';
                break;
            case '/':
                single = '/';
                break;
            case 'b':
                single = '\b';
                break;
            case 'f':
                single = '\f';
                break;
            case 'n':
                single = '\n';
                break;
            case 'r':
                single = '\r';
                break;
            case 't':
                single = '\t';
                break;
            case 'u':
                return read_unicode_escape(out);
            default:
                return syntax();
        }
        *out = single;
        return 1;
    }

    std::size_t read_unicode_escape(char* out) {
        const int first = code_unit();
        if (first < 0 || (first >= 0xDC00 && first <= 0xDFFF))
            return syntax();
        char32_t point = static_cast<char32_t>(first);
        if (first >= 0xD800 && first <= 0xDBFF) {
            if (end_ - p_ < 2 || p_[0] != '\\' || p_[1] != 'u')
                return syntax();
            p_ += 2;
            const int second = code_unit();
            if (second < 0xDC00 || second > 0xDFFF)
                return syntax();
            point = 0x10000 + ((static_cast<char32_t>(first) - 0xD800) << 10) +
                    (static_cast<char32_t>(second) - 0xDC00);
        }
        return encode_utf8(point, out);
    }

    bool digit_here() const { return p_ != end_ && *p_ >= '0' && *p_ <= '9'; }
    void skip_digits() {
        while (digit_here())
            ++p_;
    }

    // Integers that fit 64 bits are kept as integers, unsigned when not negative, as nlohmann
    // keeps them; any other number as the nearest double, and one beyond the doubles is refused.
    bool read_number() {
        const char* start = p_;
        const bool negative = *p_ == '-';
        if (negative)
            ++p_;
        if (!digit_here())
            return syntax();
        if (*p_ == '0')
            ++p_;
        else
            skip_digits();
        const std::size_t digits = static_cast<std::size_t>(p_ - start) - (negative ? 1 : 0);
        bool integer = true;
        if (p_ != end_ && *p_ == '.') {
            ++p_;
            if (!digit_here())
                return syntax();
            skip_digits();
            integer = false;
        }
        if (p_ != end_ && (*p_ == 'e' || *p_ == 'E')) {
            ++p_;
            if (p_ != end_ && (*p_ == '+' || *p_ == '-'))
                ++p_;
            if (!digit_here())
                return syntax();
            skip_digits();
            integer = false;
        }
        if (integer && digits <= 20) {
            std::uint64_t magnitude = 0;
            bool fits = true;
            for (const char* d = start + (negative ? 1 : 0); d != p_; ++d) {
                const auto digit = static_cast<std::uint64_t>(*d - '0');
                if (magnitude > (UINT64_MAX - digit) / 10) {
                    fits = false;
                    break;
                }
                magnitude = magnitude * 10 + digit;
            }
            if (fits && !negative) {
                put(Json(magnitude));
                return true;
            }
            constexpr auto kMostNegative = static_cast<std::uint64_t>(INT64_MAX) + 1;
            if (fits && magnitude <= kMostNegative) {
                put(Json(magnitude == kMostNegative ? INT64_MIN
                                                    : -static_cast<std::int64_t>(magnitude)));
                return true;
            }
        }
        // An integer of more digits than the largest double has is beyond them.
        if (integer && digits > 309)
            return syntax();
        number_.assign(start, p_);
        const double value = strtod_l(number_.c_str(), nullptr, c_locale);
        if (!std::isfinite(value))
            return syntax();
        if (integer && notes_ != nullptr)
            put(out_of_range_integer(number_));
        else
            put(Json(value));
        return true;
    }

    const char* begin_;
    const char* p_;
    const char* end_;
    std::optional<std::size_t> max_depth_;
    std::vector<JsonReadNote>* notes_;  // none: the strict mode
    Failure failure_ = Failure::None;

    Json root_;
    std::vector<Open> open_;
    std::vector<bool> skipped_;  // containers open past the depth limit: whether each is an object
    std::string key_;            // the last key read
    std::size_t key_hash_ = 0;   // its hash, when the object has a KeyIndex
    std::size_t pending_index_ = 0;  // where in the innermost object the next value goes
    std::size_t repeated_key_end_ = 0;
    std::optional<std::string> top_key_;  // the noting mode's current top-level key
    bool top_noted_ = false;
    std::string text_;    // a string value being read
    std::string number_;  // a number handed to strtod
};

}  // namespace

std::expected<nlohmann::ordered_json, JsonReadError> parse_json_strict(
    std::string_view text, std::optional<std::size_t> max_depth) {
    Reader reader(text, max_depth, nullptr);
    if (reader.read())
        return reader.take();
    switch (reader.failure()) {
        case Reader::Failure::RepeatedKey:
            return std::unexpected(JsonReadError{
                fmt::format("duplicate key \"{}\" at {}", reader.repeated_key(),
                            place_of_last_byte(text.substr(0, reader.repeated_key_end())))});
        case Reader::Failure::TooDeep:
            return std::unexpected(
                JsonReadError{fmt::format("nesting deeper than {}", max_depth.value_or(0))});
        default:
            return std::unexpected(JsonReadError{syntax_error_text(text)});
    }
}

std::optional<nlohmann::ordered_json> read_json_noting(std::string_view text, std::size_t max_depth,
                                                       std::vector<JsonReadNote>& notes) {
    Reader reader(text, max_depth, &notes);
    if (!reader.read()) {
        notes.clear();
        return std::nullopt;
    }
    return reader.take();
}

void discard_json(Json& value) {
    // Containers in the order met from the top, so that every one comes after the one holding it;
    // emptied from the last, each holds only emptied containers by then.
    std::vector<Json*> containers;
    if (value.is_structured())
        containers.push_back(&value);
    for (std::size_t i = 0; i < containers.size(); ++i) {
        for (auto& member : *containers[i]) {
            if (member.is_structured() && !member.empty())
                containers.push_back(&member);
        }
    }
    for (auto it = containers.rbegin(); it != containers.rend(); ++it)
        (*it)->clear();
    value = nullptr;
}

namespace {

constexpr std::uint8_t kOutOfRangeIntegerSubtype = 0x49;

}  // namespace

Json out_of_range_integer(std::string_view literal) {
    return Json::binary(Json::binary_t::container_type(literal.begin(), literal.end()),
                        kOutOfRangeIntegerSubtype);
}

std::optional<std::string> out_of_range_integer_text(const Json& value) {
    if (!value.is_binary())
        return std::nullopt;
    const auto& bytes = value.get_binary();
    if (!bytes.has_subtype() || bytes.subtype() != kOutOfRangeIntegerSubtype)
        return std::nullopt;
    return std::string(bytes.begin(), bytes.end());
}

std::string describe_json_value(const nlohmann::ordered_json& value) {
    if (auto integer = out_of_range_integer_text(value))
        return fmt::format("integer `{}`", quoted_excerpt(*integer));
    switch (value.type()) {
        case Json::value_t::null:
            return "null";
        case Json::value_t::boolean:
            return fmt::format("boolean `{}`", value.get<bool>());
        case Json::value_t::number_integer:
        case Json::value_t::number_unsigned:
            return fmt::format("integer `{}`", value.dump());
        case Json::value_t::number_float:
            return fmt::format("floating point `{}`", value.dump());
        case Json::value_t::string:
            return fmt::format(
                "string {}",
                dump_json_compact(quoted_excerpt(value.get_ref<const std::string&>())));
        case Json::value_t::array:
            return "sequence";
        case Json::value_t::object:
            return "map";
        default:
            return "value";
    }
}

std::string dump_json_compact(const nlohmann::ordered_json& value) {
    return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

std::expected<std::string, JsonWriteError> dump_json_compact_checked(
    const nlohmann::ordered_json& value) {
    try {
        return value.dump(-1, ' ', false, Json::error_handler_t::strict);
    } catch (const nlohmann::json::type_error& ex) {
        return std::unexpected(JsonWriteError{ex.what()});
    }
}

}  // namespace sorvenda::base
