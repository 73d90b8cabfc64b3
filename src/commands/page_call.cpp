#include "commands/page_call.h"

#include <exception>
#include <utility>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/strict_json.h"

namespace sorvenda::commands {
namespace {

using Json = nlohmann::ordered_json;

// Builds the payload and notes, per top-level key, the first key repeated inside its value and
// the first nesting deeper than the limit; such a value is refused only when its argument is read.
// Nothing deeper than the limit is built, so that deep nesting costs no memory: whatever holds it
// is refused under a top-level key or, when the payload is no object, never read.
class PayloadSax : public base::JsonValueSax {
  public:
    explicit PayloadSax(std::map<std::string, std::string, std::less<>>& faults)
        : faults_(faults) {}

    bool start_object(std::size_t) override {
        if (enter())
            tree_.start_object();
        return true;
    }
    bool start_array(std::size_t) override {
        if (enter())
            tree_.start_array();
        return true;
    }
    bool key(string_t& k) override {
        if (skipped_depth_ > 0)
            return true;
        if (tree_.depth() == 1)
            top_key_ = k;
        if (!tree_.key(k))
            note(fmt::format("duplicate field `{}`", k));
        return true;
    }
    // An integer literal that fits neither 64-bit range reaches here as a float; it is kept as
    // an integer so that the integer kinds refuse it as out of range.
    bool number_float(number_float_t v, const string_t& text) override {
        if (base::is_integer_literal(text))
            return put(base::out_of_range_integer(text));
        return put(Json(v));
    }
    bool end_object() override { return leave(); }
    bool end_array() override { return leave(); }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
        return false;
    }

    Json take() { return tree_.take(); }

  private:
    bool enter() {
        if (skipped_depth_ > 0 || tree_.depth() + 1 > Payload::kMaxPayloadDepth) {
            if (skipped_depth_ == 0)
                note(fmt::format("nesting deeper than {}", Payload::kMaxPayloadDepth));
            ++skipped_depth_;
            return false;
        }
        return true;
    }
    bool leave() {
        if (skipped_depth_ > 0) {
            // The container the limit cut off stands as null in the document.
            if (--skipped_depth_ == 0)
                tree_.value(Json(nullptr));
        } else {
            tree_.end_container();
        }
        return true;
    }
    bool put(Json v) override {
        if (skipped_depth_ == 0)
            tree_.value(std::move(v));
        return true;
    }
    void note(std::string detail) {
        if (top_key_)
            faults_.try_emplace(*top_key_, std::move(detail));
    }

    std::map<std::string, std::string, std::less<>>& faults_;
    base::JsonTreeBuilder tree_;
    std::size_t skipped_depth_ = 0;  // containers open beyond the depth limit
    std::optional<std::string> top_key_;
};

// Keys of the text, counted as the colons outside strings: exact for JSON, and text that is not
// JSON is refused by the parse anyway. Stops counting past `limit`.
std::size_t count_keys(std::string_view text, std::size_t limit) {
    std::size_t keys = 0;
    bool in_string = false;
    for (std::size_t i = 0; i < text.size() && keys <= limit; ++i) {
        const char c = text[i];
        if (in_string) {
            if (c == '\\')
                ++i;
            else if (c == '"')
                in_string = false;
        } else if (c == '"') {
            in_string = true;
        } else if (c == ':') {
            ++keys;
        }
    }
    return keys;
}

}  // namespace

Payload::Payload(Payload&&) noexcept = default;
Payload& Payload::operator=(Payload&&) noexcept = default;
Payload::~Payload() = default;

Payload Payload::from_json_text(std::string_view text) {
    Payload payload;
    // Checked before the parse, which takes the window thread for as long as it runs.
    if (text.size() > kMaxPayloadBytes) {
        payload.unreadable_ =
            fmt::format("the IPC payload is larger than {} bytes", kMaxPayloadBytes);
        return payload;
    }
    if (count_keys(text, kMaxPayloadKeys) > kMaxPayloadKeys) {
        payload.unreadable_ = fmt::format("the IPC payload has more than {} keys", kMaxPayloadKeys);
        return payload;
    }
    PayloadSax sax(payload.key_faults_);
    bool parsed = false;
    try {
        parsed = Json::sax_parse(text.begin(), text.end(), &sax);
    } catch (const std::exception&) {
        parsed = false;
    }
    // nlohmann's lexer ends the input at a NUL byte; a NUL inside a string is refused already.
    if (!parsed || text.find('\0') != std::string_view::npos) {
        payload.key_faults_.clear();
        payload.unreadable_ = "the IPC payload is not valid JSON";
        return payload;
    }
    payload.json_ = std::make_unique<Json>(sax.take());
    return payload;
}

Payload Payload::from_json(Json value) {
    Payload payload;
    payload.json_ = std::make_unique<Json>(std::move(value));
    return payload;
}

Payload Payload::from_bytes(std::vector<std::uint8_t>) {
    Payload payload;
    payload.is_bytes_ = true;
    return payload;
}

std::optional<std::string> Payload::key_fault(std::string_view key) const {
    if (auto it = key_faults_.find(key); it != key_faults_.end())
        return it->second;
    return std::nullopt;
}

void CallResolver::resolve(const Json& value) {
    deliver(CallAnswer{true, base::dump_json_compact(value)});
}

void CallResolver::resolve_json_text(std::string json_text) {
    deliver(CallAnswer{true, std::move(json_text)});
}

void CallResolver::reject(std::string_view text) {
    deliver(CallAnswer{false, base::dump_json_compact(Json(std::string(text)))});
}

void CallResolver::deliver(CallAnswer answer) {
    if (!deliver_)
        return;
    Deliver once = std::exchange(deliver_, nullptr);
    once(std::move(answer));
}

}  // namespace sorvenda::commands
