#include "commands/page_call.h"

#include <set>
#include <utility>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/strict_json.h"

namespace sorvenda::commands {
namespace {

using Json = nlohmann::ordered_json;

// Follows the parse to note, per top-level key, the first key repeated inside its value and the
// first nesting deeper than the limit. The parser itself keeps the last of repeated keys; the
// note makes the argument that holds them unreadable instead.
class FaultTracker {
  public:
    explicit FaultTracker(std::map<std::string, std::string, std::less<>>& faults)
        : faults_(faults) {}

    bool on_event(int depth, Json::parse_event_t event, const Json& parsed) {
        switch (event) {
            case Json::parse_event_t::object_start:
                check_depth(depth);
                open_.emplace_back();
                break;
            case Json::parse_event_t::array_start:
                check_depth(depth);
                open_.emplace_back();
                break;
            case Json::parse_event_t::object_end:
            case Json::parse_event_t::array_end:
                if (!open_.empty())
                    open_.pop_back();
                break;
            case Json::parse_event_t::key: {
                const auto& key = parsed.get_ref<const std::string&>();
                if (depth == 1)
                    top_key_ = key;
                if (!open_.empty() && !open_.back().insert(key).second)
                    note(fmt::format("duplicate field `{}`", key));
                break;
            }
            case Json::parse_event_t::value:
                break;
        }
        return true;
    }

  private:
    void check_depth(int depth) {
        if (static_cast<std::size_t>(depth) + 1 > Payload::kMaxPayloadDepth)
            note(fmt::format("nesting deeper than {}", Payload::kMaxPayloadDepth));
    }
    void note(std::string detail) {
        if (top_key_)
            faults_.try_emplace(*top_key_, std::move(detail));
    }

    std::map<std::string, std::string, std::less<>>& faults_;
    std::vector<std::set<std::string>> open_;  // keys seen so far in each open container
    std::optional<std::string> top_key_;
};

}  // namespace

Payload::Payload(Payload&&) noexcept = default;
Payload& Payload::operator=(Payload&&) noexcept = default;
Payload::~Payload() = default;

Payload Payload::from_json_text(std::string_view text) {
    Payload payload;
    FaultTracker tracker(payload.key_faults_);
    Json value = Json::parse(
        text.begin(), text.end(),
        [&](int depth, Json::parse_event_t event, Json& parsed) {
            return tracker.on_event(depth, event, parsed);
        },
        /*allow_exceptions=*/false);
    if (value.is_discarded()) {
        payload.key_faults_.clear();
        payload.unreadable_ = "the IPC payload is not valid JSON";
        return payload;
    }
    payload.json_ = std::make_unique<Json>(std::move(value));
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
