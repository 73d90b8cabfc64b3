#include "base/strict_json.h"

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <utility>

#include <fmt/format.h>

namespace sorvenda::base {
namespace {

using Json = nlohmann::ordered_json;

// An iterator over the text that notes how far the parser has read: nlohmann's callbacks are
// told no position, and a repeated key is found in one.
class ReadingIterator {
  public:
    using iterator_category = std::input_iterator_tag;
    using value_type = char;
    using difference_type = std::ptrdiff_t;
    using pointer = const char*;
    using reference = const char&;

    ReadingIterator(const char* at, const char** read_to) : at_(at), read_to_(read_to) {}
    reference operator*() const { return *at_; }
    ReadingIterator& operator++() {
        *read_to_ = ++at_;
        return *this;
    }
    ReadingIterator operator++(int) {
        ReadingIterator before = *this;
        ++*this;
        return before;
    }
    bool operator==(const ReadingIterator& other) const { return at_ == other.at_; }

  private:
    const char* at_;
    const char** read_to_;
};

// "line L, column C" of the last byte read, both from 1, columns counted in bytes as nlohmann's
// own parse errors count them.
std::string place_of_last_byte(std::string_view read) {
    const std::size_t newline = read.rfind('\n');
    const std::size_t line_start = newline == std::string_view::npos ? 0 : newline + 1;
    const auto lines = static_cast<std::size_t>(std::ranges::count(read, '\n'));
    return fmt::format("line {}, column {}", lines + 1, read.size() - line_start);
}

// Refuses what nlohmann's parser lets through: repeated keys and, when asked, deep nesting.
class StrictSax : public JsonValueSax {
  public:
    StrictSax(std::optional<std::size_t> max_depth, std::string_view text,
              const char* const* read_to)
        : max_depth_(max_depth), text_(text), read_to_(read_to) {}

    bool start_object(std::size_t) override {
        if (!enter())
            return false;
        tree_.start_object();
        return true;
    }
    bool key(string_t& k) override {
        if (!tree_.key(k)) {
            // The parser has just read the key's closing quote.
            const auto read = static_cast<std::size_t>(*read_to_ - text_.data());
            error_ = fmt::format("duplicate key \"{}\" at {}", k,
                                 place_of_last_byte(text_.substr(0, read)));
            return false;
        }
        return true;
    }
    bool end_object() override {
        tree_.end_container();
        return true;
    }
    bool start_array(std::size_t) override {
        if (!enter())
            return false;
        tree_.start_array();
        return true;
    }
    bool end_array() override {
        tree_.end_container();
        return true;
    }
    bool parse_error(std::size_t, const std::string&,
                     const nlohmann::detail::exception& ex) override {
        error_ = ex.what();
        return false;
    }

    Json take() { return tree_.take(); }
    const std::string& error() const { return error_; }

  private:
    bool enter() {
        if (max_depth_ && tree_.depth() + 1 > *max_depth_) {
            error_ = fmt::format("nesting deeper than {}", *max_depth_);
            return false;
        }
        return true;
    }
    bool put(Json v) override {
        tree_.value(std::move(v));
        return true;
    }

    std::optional<std::size_t> max_depth_;
    std::string_view text_;
    const char* const* read_to_;
    JsonTreeBuilder tree_;
    std::string error_;
};

}  // namespace

std::expected<nlohmann::ordered_json, JsonReadError> parse_json_strict(
    std::string_view text, std::optional<std::size_t> max_depth) {
    const char* read_to = text.data();
    StrictSax sax(max_depth, text, &read_to);
    bool ok = false;
    try {
        ok = Json::sax_parse(ReadingIterator(text.data(), &read_to),
                             ReadingIterator(text.data() + text.size(), &read_to), &sax);
    } catch (const std::exception& ex) {
        return std::unexpected(JsonReadError{ex.what()});
    }
    if (!ok) {
        return std::unexpected(JsonReadError{sax.error().empty() ? "invalid JSON" : sax.error()});
    }
    // nlohmann's lexer takes a NUL byte for the end of the input. A NUL inside a string is refused
    // as an unescaped control character, so one found now follows the value.
    if (const auto nul = text.find('\0'); nul != std::string_view::npos) {
        return std::unexpected(JsonReadError{
            fmt::format("syntax error at byte {}: a NUL byte after the value", nul + 1)});
    }
    return sax.take();
}

void JsonTreeBuilder::value(Json v) {
    put(std::move(v));
}

void JsonTreeBuilder::start_object() {
    Json* node = put(Json::object());
    open_.push_back(Open{node, {}});
}

void JsonTreeBuilder::start_array() {
    Json* node = put(Json::array());
    open_.push_back(Open{node, {}});
}

bool JsonTreeBuilder::key(std::string k) {
    Open& top = open_.back();
    const auto [at, added] = top.positions.try_emplace(k, top.node->size());
    pending_index_ = at->second;
    if (added)
        pending_key_ = std::move(k);
    return added;
}

void JsonTreeBuilder::end_container() {
    open_.pop_back();
}

Json* JsonTreeBuilder::put(Json v) {
    if (open_.empty()) {
        root_ = std::move(v);
        return &root_;
    }
    Json& top = *open_.back().node;
    if (!top.is_object()) {
        top.push_back(std::move(v));
        return &top.back();
    }
    // Appended to the vector beneath the ordered map: the key is known to be new.
    auto& members = static_cast<Json::object_t::Container&>(top.get_ref<Json::object_t&>());
    if (pending_index_ < members.size()) {
        members[pending_index_].second = std::move(v);
        return &members[pending_index_].second;
    }
    members.emplace_back(std::move(pending_key_), std::move(v));
    return &members.back().second;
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

bool is_integer_literal(std::string_view number_text) {
    if (number_text.starts_with('-'))
        number_text.remove_prefix(1);
    if (number_text.empty())
        return false;
    for (char c : number_text) {
        if (c < '0' || c > '9')
            return false;
    }
    return true;
}

std::string describe_json_value(const nlohmann::ordered_json& value) {
    if (auto integer = out_of_range_integer_text(value))
        return fmt::format("integer `{}`", *integer);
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
            return fmt::format("string {}", dump_json_compact(value));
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
