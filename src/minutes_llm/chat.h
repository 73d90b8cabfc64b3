#pragma once
// The seams between the minutes job, its HTTP requests and the server that answers them.

#include <cstdint>
#include <expected>
#include <functional>
#include <string>
#include <string_view>

#include "ports/work_error.h"

namespace sorvenda::minutes_llm {

// Asked by a request at every time-out of its write or its read, silent or not, whether to go on.
// The value is the paused flag: while paused nothing is counted. An error ends the request with
// that error.
class RequestWatch {
  public:
    virtual ~RequestWatch() = default;
    virtual std::expected<bool, ports::WorkError> watch() = 0;
};

// A health probe answers a cancel and is otherwise never paused: a pause and the server's end
// are left to the wait around it, which sees them once the probe is over.
class HealthProbeWatch final : public RequestWatch {
  public:
    explicit HealthProbeWatch(std::function<bool()> cancel_requested)
        : cancel_requested_(std::move(cancel_requested)) {}
    std::expected<bool, ports::WorkError> watch() override {
        if (cancel_requested_())
            return std::unexpected(ports::WorkError::cancelled());
        return false;
    }

  private:
    std::function<bool()> cancel_requested_;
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
