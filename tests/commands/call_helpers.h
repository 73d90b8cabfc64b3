#pragma once
// Page calls for tests: the answer is caught in a future.

#include <chrono>
#include <future>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>

#include "commands/page_call.h"
#include "testing/limits.h"

namespace sorvenda::commands::testing {

struct CaughtCall {
    PageCall call;  // its resolver alone holds the promise: dropping it unanswered breaks it
    std::future<CallAnswer> answer;

    // The answer if it came within the wait.
    std::optional<CallAnswer> wait(
        std::chrono::milliseconds limit = sorvenda::testing::limits::wait()) {
        if (answer.wait_for(limit) != std::future_status::ready)
            return std::nullopt;
        return answer.get();
    }
};

inline CaughtCall make_call(std::string_view command, Payload payload) {
    auto promise = std::make_shared<std::promise<CallAnswer>>();
    auto future = promise->get_future();
    CallResolver resolver([promise](CallAnswer answer) { promise->set_value(std::move(answer)); });
    return CaughtCall{
        PageCall{std::string(command), std::move(payload), nullptr, std::move(resolver)},
        std::move(future)};
}

inline CaughtCall make_call(std::string_view command, std::string_view json_text = "{}") {
    return make_call(command, Payload::from_json_text(json_text));
}

inline CallAnswer resolved(std::string json_text) {
    return CallAnswer{true, std::move(json_text)};
}
inline CallAnswer rejected(std::string json_text) {
    return CallAnswer{false, std::move(json_text)};
}

}  // namespace sorvenda::commands::testing

namespace sorvenda::commands {
inline void PrintTo(const CallAnswer& a, std::ostream* os) {
    *os << (a.resolved ? "resolved " : "rejected ") << a.json_text();
}
}  // namespace sorvenda::commands
