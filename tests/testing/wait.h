#pragma once
// Polling for a condition that another process or thread brings about.

#include <chrono>
#include <functional>
#include <thread>

#include "testing/limits.h"

namespace sorvenda::testing {

// Whether `done` held within `limit`, asked every `step`.
inline bool wait_until(const std::function<bool()>& done,
                       std::chrono::milliseconds limit = limits::wait(),
                       std::chrono::milliseconds step = std::chrono::milliseconds(10)) {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < until) {
        if (done())
            return true;
        std::this_thread::sleep_for(step);
    }
    return done();
}

}  // namespace sorvenda::testing
