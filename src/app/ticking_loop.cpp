/*
 * Calls a function over and over with a fixed pause before each call until a stop is requested,
 * and starts named threads whose stop token can drive such a loop.
 */
#include "app/ticking_loop.h"

#include <pthread.h>

#include <condition_variable>
#include <mutex>
#include <string>
#include <system_error>
#include <utility>

#include <fmt/format.h>

#include "base/errors.h"
#include "base/log.h"

namespace sorvenda::app {
namespace {

constexpr base::Logger kLog{"app"};

}  // namespace

void run_ticking_loop(std::chrono::milliseconds interval, std::stop_token stop,
                      const std::function<void()>& tick) {
    // Nothing but the stop request is waited for: the mutex guards no data.
    std::mutex mutex;
    std::condition_variable_any wake;
    while (!stop.stop_requested()) {
        {
            std::unique_lock lock(mutex);
            // The predicate stays false, so a spurious wake-up goes back to waiting and just the
            // timeout or the stop request ends the wait.
            wake.wait_for(lock, stop, interval, [] { return false; });
        }
        if (stop.stop_requested())
            return;
        tick();
    }
}

std::jthread start_named_thread(std::string_view name, std::string_view failure_template,
                                std::function<void(std::stop_token)> body) {
    try {
        // Linux refuses thread names longer than 15 bytes plus the terminating null, so
        // "recording-supervisor" becomes "recording-super" instead of leaving the thread unnamed.
        return std::jthread(
            [name = std::string(name.substr(0, 15)), body = std::move(body)](std::stop_token stop) {
                pthread_setname_np(pthread_self(), name.c_str());
                body(std::move(stop));
            });
    } catch (const std::system_error& e) {
        kLog.error(fmt::runtime(failure_template), base::IoError::from_error_code(e.code()).text());
        return {};
    }
}

}  // namespace sorvenda::app
