#pragma once
// The window tests drive the real GTK main loop on the test's own thread.

#include <glib.h>

#include <chrono>
#include <functional>
#include <thread>

#include "testing/limits.h"

namespace sorvenda::testing {

// Iterates the default main context until `done` holds; false when `limit` passed first. The
// default is long enough for a loaded machine to load a page.
inline bool iterate_until(
    const std::function<bool()>& done,
    std::chrono::milliseconds limit = sorvenda::testing::limits::processing_wait()) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        if (!g_main_context_iteration(nullptr, FALSE))
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

inline void iterate_for(std::chrono::milliseconds span) {
    iterate_until([] { return false; }, span);
}

}  // namespace sorvenda::testing
