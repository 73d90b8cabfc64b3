#include "commands/page_call.h"

#include <cstring>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/strict_json.h"
#include "base/unicode.h"

namespace sorvenda::commands {
namespace {

using Json = nlohmann::ordered_json;

struct Members {
    std::size_t keys = 0;
    std::size_t values = 0;
};

// Keys and values of the text, counted outside strings: the keys as the colons, the values as
// the root, one for each comma and the first of each container that is not empty. Exact for
// JSON, and text that is not JSON is refused by the parse anyway. Stops counting once the keys
// are past `key_limit`.
Members count_members(std::string_view text, std::size_t key_limit) {
    Members count{0, 1};
    const char* p = text.data();
    const char* const end = p + text.size();
    bool just_opened = false;  // the last byte but white space opened a container
    while (p != end) {
        const char c = *p++;
        switch (c) {
            case ' ':
            case '\n':
            case '\r':
            case '\t':
                continue;
            case ']':
            case '}':
                just_opened = false;
                continue;
            default:
                break;
        }
        count.values += just_opened ? 1 : 0;
        just_opened = c == '[' || c == '{';
        if (c == ',') {
            ++count.values;
        } else if (c == ':') {
            if (++count.keys > key_limit)
                break;
        } else if (c == '"') {
            // To the closing quote, over escaped characters.
            for (;;) {
                const char* at = static_cast<const char*>(std::memchr(p, '"', end - p));
                if (at == nullptr) {
                    p = end;
                    break;
                }
                std::size_t backslashes = 0;
                while (at - backslashes > p &&
                       at[-1 - static_cast<std::ptrdiff_t>(backslashes)] == '\\')
                    ++backslashes;
                p = at + 1;
                if (backslashes % 2 == 0)
                    break;
            }
        }
    }
    return count;
}

}  // namespace

Payload::Payload(Payload&&) noexcept = default;
Payload& Payload::operator=(Payload&&) noexcept = default;
Payload::~Payload() = default;

void Payload::DiscardJson::operator()(Json* json) const {
    base::discard_json(*json);
    delete json;
}

Payload Payload::from_json_text(std::string_view text) {
    Payload payload;
    // Checked before the parse, which takes the window thread for as long as it runs.
    if (text.size() > kMaxPayloadBytes) {
        payload.unreadable_ =
            fmt::format("the IPC payload is larger than {} bytes", kMaxPayloadBytes);
        return payload;
    }
    const Members members = count_members(text, kMaxPayloadKeys);
    if (members.keys > kMaxPayloadKeys) {
        payload.unreadable_ = fmt::format("the IPC payload has more than {} keys", kMaxPayloadKeys);
        return payload;
    }
    if (members.values > kMaxPayloadValues) {
        payload.unreadable_ =
            fmt::format("the IPC payload has more than {} values", kMaxPayloadValues);
        return payload;
    }
    // A repeated key and nesting too deep are refused only when their argument is read.
    std::vector<base::JsonReadNote> notes;
    auto read = base::read_json_noting(text, kMaxPayloadDepth, notes);
    if (!read) {
        payload.unreadable_ = "the IPC payload is not valid JSON";
        return payload;
    }
    for (auto& note : notes) {
        payload.key_faults_.try_emplace(
            std::move(note.top_key),
            note.repeated_key
                ? fmt::format("duplicate field `{}`", base::quoted_excerpt(*note.repeated_key))
                : fmt::format("nesting deeper than {}", kMaxPayloadDepth));
    }
    payload.json_.reset(new Json(std::move(*read)));
    return payload;
}

Payload Payload::from_json(Json value) {
    Payload payload;
    payload.json_.reset(new Json(std::move(value)));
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

void CallResolver::resolve_json_text(std::shared_ptr<const std::string> json_text) {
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
