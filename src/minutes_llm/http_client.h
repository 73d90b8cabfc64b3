#pragma once
// The small HTTP/1.1 client of the local language-model server: one request per connection to
// 127.0.0.1, a fixed request head, and a body read to its end under a budget of waiting. Every
// time-out of an unpaused job counts toward the budget, whether data moved in it or not, so that a
// server sending a byte now and then spends it as a silent one does; the write of the request
// spends the same budget while the server takes it, so that one that stops reading cannot hold
// it. Connecting and pauses do not count. An answer is held up to kMaxReplyBytes. Blocking; used
// by one thread at a time.

#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "minutes_llm/chat.h"
#include "ports/work_error.h"

namespace sorvenda::minutes_llm {

struct HttpReply {
    std::uint16_t status = 0;
    std::string body;  // bytes; headers are not kept

    friend bool operator==(const HttpReply&, const HttpReply&) = default;
};

// The read time-out is also the unit of the budget: the watch is asked once a time-out has passed
// since it was last asked (at a silent read, a write that found no room for that long, or the
// first read or write after it), and each answer of an unpaused job adds one time-out to the
// counted wait.
struct HttpTimings {
    std::chrono::milliseconds connect_timeout{3000};
    std::chrono::milliseconds read_timeout{100};
};

inline constexpr std::chrono::milliseconds kHealthReadBudget{3000};
inline constexpr std::chrono::milliseconds kChatReadBudget{1'500'000};
// No minutes reply comes near it: a server that sends more is not believed.
inline constexpr std::size_t kMaxReplyBytes = std::size_t{4} << 20;

// Any status comes back as it came. Fails with Failed and the user text of the step that failed,
// or with the watch's own error; the connection is closed on every way out.
std::expected<HttpReply, ports::WorkError> http_request(std::uint16_t port, std::string_view method,
                                                        std::string_view path,
                                                        std::optional<std::string_view> body,
                                                        std::chrono::milliseconds read_budget,
                                                        RequestWatch& watch,
                                                        const HttpTimings& timings = {});

// The same head for every request, the probe's GET included.
std::string http_request_head(std::string_view method, std::string_view path, std::uint16_t port,
                              std::size_t body_size);

// Compact JSON, members of every object in name order, non-ASCII raw. A long text is written in
// pieces with a turn of `watch` between them, so that a cancel does not wait for the whole of a
// large request; its error ends the building.
std::expected<std::string, ports::WorkError> chat_request_body(std::string_view system_text,
                                                               std::string_view user_text,
                                                               std::uint32_t max_tokens,
                                                               RequestWatch& watch);
// The same without a watch.
std::string chat_request_body(std::string_view system_text, std::string_view user_text,
                              std::uint32_t max_tokens);

// "議事録の AI モデルの返事を読めません" with `reason` as its detail: a reply that came but cannot
// be taken.
ports::WorkError llm_reply_unreadable(std::string_view reason);

// The trimmed text of the first choice of a chat reply, or the failure a reply of another
// status, not JSON or without text makes.
std::expected<std::string, ports::WorkError> chat_reply_text(const HttpReply& reply);

// POST /v1/chat/completions on `port`, then chat_reply_text.
std::expected<std::string, ports::WorkError> request_chat_completion(
    std::uint16_t port, std::string_view system_text, std::string_view user_text,
    std::uint32_t max_tokens, RequestWatch& watch, const HttpTimings& timings = {},
    std::chrono::milliseconds read_budget = kChatReadBudget);

}  // namespace sorvenda::minutes_llm
