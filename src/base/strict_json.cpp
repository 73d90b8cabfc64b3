#include "base/strict_json.h"

#include <set>
#include <vector>

#include <fmt/format.h>

namespace sorvenda::base {
namespace {

using Json = nlohmann::ordered_json;

// Builds the document like nlohmann's own DOM parser, but remembers the keys of every open object.
class StrictSax : public nlohmann::json_sax<Json> {
  public:
    explicit StrictSax(std::optional<std::size_t> max_depth) : max_depth_(max_depth) {}

    bool null() override { return put(Json(nullptr)); }
    bool boolean(bool v) override { return put(Json(v)); }
    bool number_integer(number_integer_t v) override { return put(Json(v)); }
    bool number_unsigned(number_unsigned_t v) override { return put(Json(v)); }
    bool number_float(number_float_t v, const string_t&) override { return put(Json(v)); }
    bool string(string_t& v) override { return put(Json(std::move(v))); }
    bool binary(binary_t& v) override { return put(Json::binary(std::move(v))); }

    bool start_object(std::size_t) override {
        if (!enter())
            return false;
        Json* obj = put_container(Json::object());
        stack_.push_back(obj);
        keys_.emplace_back();
        return true;
    }
    bool key(string_t& k) override {
        if (!keys_.back().insert(k).second) {
            error_ = fmt::format("duplicate key \"{}\"", k);
            return false;
        }
        pending_key_ = std::move(k);
        return true;
    }
    bool end_object() override {
        stack_.pop_back();
        keys_.pop_back();
        return true;
    }
    bool start_array(std::size_t) override {
        if (!enter())
            return false;
        Json* arr = put_container(Json::array());
        stack_.push_back(arr);
        keys_.emplace_back();
        return true;
    }
    bool end_array() override {
        stack_.pop_back();
        keys_.pop_back();
        return true;
    }
    bool parse_error(std::size_t, const std::string&,
                     const nlohmann::detail::exception& ex) override {
        error_ = ex.what();
        return false;
    }

    Json take() { return std::move(root_); }
    const std::string& error() const { return error_; }

  private:
    bool enter() {
        if (max_depth_ && stack_.size() + 1 > *max_depth_) {
            error_ = fmt::format("nesting deeper than {}", *max_depth_);
            return false;
        }
        return true;
    }
    Json* put_container(Json v) {
        if (stack_.empty()) {
            root_ = std::move(v);
            return &root_;
        }
        Json& top = *stack_.back();
        if (top.is_object()) {
            auto& slot = top[pending_key_];
            slot = std::move(v);
            return &slot;
        }
        top.push_back(std::move(v));
        return &top.back();
    }
    bool put(Json v) {
        put_container(std::move(v));
        return true;
    }

    std::optional<std::size_t> max_depth_;
    Json root_;
    std::vector<Json*> stack_;
    std::vector<std::set<std::string>> keys_;
    std::string pending_key_;
    std::string error_;
};

}  // namespace

std::expected<nlohmann::ordered_json, JsonReadError> parse_json_strict(
    std::string_view text, std::optional<std::size_t> max_depth) {
    StrictSax sax(max_depth);
    bool ok = false;
    try {
        ok = Json::sax_parse(text.begin(), text.end(), &sax);
    } catch (const std::exception& ex) {
        return std::unexpected(JsonReadError{ex.what()});
    }
    if (!ok) {
        return std::unexpected(JsonReadError{sax.error().empty() ? "invalid JSON" : sax.error()});
    }
    return sax.take();
}

std::string describe_json_value(const nlohmann::ordered_json& value) {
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

}  // namespace sorvenda::base
