#pragma once
// The seams between the minutes job, its HTTP requests and the server that answers them.

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "ports/work_error.h"

namespace sorvenda::minutes_llm {

// Asked by a request at every silent read whether to go on. The value is the paused flag: while
// paused the silence is not counted. An error ends the request with that error.
class RequestWatch {
  public:
    virtual ~RequestWatch() = default;
    virtual std::expected<bool, ports::WorkError> watch() = 0;
};

// Always go on, never paused: a health probe leaves cancel and pause to the wait around it.
class HealthProbeWatch final : public RequestWatch {
  public:
    std::expected<bool, ports::WorkError> watch() override { return false; }
};

// One chat-completion request to the job's server: the reply text, trimmed and never empty.
class ChatClient {
  public:
    virtual ~ChatClient() = default;
    virtual std::expected<std::string, ports::WorkError> chat_completion(
        std::string_view system_text, std::string_view user_text, std::uint32_t max_tokens) = 0;
};

// Where the job's progress goes: a fraction of its work, only ever growing.
class ProgressSink {
  public:
    virtual ~ProgressSink() = default;
    virtual void report(float fraction) = 0;
};

}  // namespace sorvenda::minutes_llm
