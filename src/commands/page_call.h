#pragma once
// One call of the page as the shell hands it over: the command name, the payload and the one-shot
// answer channel. A call is answered at most once; a call whose resolver is dropped unanswered
// (an unknown command) is the shell's to reject.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "commands/app_handle.h"

namespace sorvenda::commands {

// The page's arguments. Read once from the page's JSON text, strictly: a key given twice and a
// nesting deeper than kMaxPayloadDepth are refused, but only for the argument whose value holds
// them, so a command that does not read that argument is not affected. Immutable after it is
// made; safe to read from any thread.
class Payload {
  public:
    static constexpr std::size_t kMaxPayloadDepth = 128;
    // Far above what the page ever sends (its largest call, a minutes edit with every item at its
    // longest, stays under 1 MB, a hundred keys and a few hundred values), so that a hostile
    // payload is refused before the parse rather than holding the window thread: within these
    // any payload is read in a few milliseconds. Values count every value, containers included.
    static constexpr std::size_t kMaxPayloadBytes = 4 * 1024 * 1024;
    static constexpr std::size_t kMaxPayloadKeys = 10'000;
    static constexpr std::size_t kMaxPayloadValues = 250'000;

    // The page's JSON text. Text that is not JSON, or longer than kMaxPayloadBytes, or with more
    // than kMaxPayloadKeys keys or kMaxPayloadValues values, makes every argument unreadable,
    // with the detail.
    static Payload from_json_text(std::string_view text);
    // An already parsed value (kept as it is; it cannot hold a repeated key).
    static Payload from_json(nlohmann::ordered_json value);
    // The IPC call carried raw bytes instead of JSON.
    static Payload from_bytes(std::vector<std::uint8_t> bytes);

    Payload(Payload&&) noexcept;
    Payload& operator=(Payload&&) noexcept;
    ~Payload();

    bool is_bytes() const { return is_bytes_; }
    // Null when the payload is raw bytes or text that did not parse.
    const nlohmann::ordered_json* json() const { return json_.get(); }
    // Why the whole payload cannot be read (text that is not JSON), or none.
    const std::optional<std::string>& unreadable() const { return unreadable_; }
    // Why the value under this top-level key cannot be read (a key repeated inside it, or the
    // key itself given twice; nesting too deep), or none.
    std::optional<std::string> key_fault(std::string_view key) const;

  private:
    Payload() = default;

    // Let go with base::discard_json, several times faster than nlohmann's own teardown.
    struct DiscardJson {
        void operator()(nlohmann::ordered_json* json) const;
    };
    std::unique_ptr<nlohmann::ordered_json, DiscardJson> json_;
    bool is_bytes_ = false;
    std::optional<std::string> unreadable_;
    std::map<std::string, std::string, std::less<>> key_faults_;
};

// How a call ended: resolved with a JSON value or rejected with a JSON value (for this layer
// always a JSON string), each as compact JSON text.
struct CallAnswer {
    CallAnswer() = default;
    CallAnswer(bool resolved_in, std::string text)
        : resolved(resolved_in), text(std::make_shared<const std::string>(std::move(text))) {}
    CallAnswer(bool resolved_in, std::shared_ptr<const std::string> shared)
        : resolved(resolved_in), text(std::move(shared)) {}

    const std::string& json_text() const {
        static const std::string kNone;
        return text ? *text : kNone;
    }
    bool operator==(const CallAnswer& other) const {
        return resolved == other.resolved && json_text() == other.json_text();
    }

    bool resolved = false;
    // Shared, as a kept answer is handed on as it is; null only for an answer not made.
    std::shared_ptr<const std::string> text;
};

// The one-shot answer channel. The first answer is delivered; any later one is ignored. Dropping
// a resolver that was never answered delivers nothing. Move-only; answer from any thread.
class CallResolver {
  public:
    using Deliver = std::function<void(CallAnswer)>;

    explicit CallResolver(Deliver deliver) : deliver_(std::move(deliver)) {}
    CallResolver(CallResolver&&) noexcept = default;
    CallResolver& operator=(CallResolver&&) noexcept = default;
    CallResolver(const CallResolver&) = delete;
    CallResolver& operator=(const CallResolver&) = delete;

    // Resolves with the value as compact JSON text.
    void resolve(const nlohmann::ordered_json& value);
    // Resolves with JSON text the caller has written, compact, as it is.
    void resolve_json_text(std::shared_ptr<const std::string> json_text);
    // Rejects with the text as a JSON string.
    void reject(std::string_view text);
    bool answered() const { return !deliver_; }

  private:
    void deliver(CallAnswer answer);
    Deliver deliver_;
};

struct PageCall {
    std::string command;  // as the page wrote it
    Payload payload;
    std::shared_ptr<AppHandle> app;
    CallResolver resolver;
};

}  // namespace sorvenda::commands
