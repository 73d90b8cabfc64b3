#pragma once
// The loop of the program's periodic threads ("recording-supervisor", "meeting-detector") and the
// start of such a thread as an owned, named std::jthread.
//
// Thread-safety: run_ticking_loop runs on the thread it was called on; the stop request may come
// from any thread and ends the wait at once.

#include <chrono>
#include <functional>
#include <stop_token>
#include <string_view>
#include <thread>

namespace sorvenda::app {

// Waits `interval`, then runs `tick`, again and again until `stop` is requested. A stop request
// ends the wait at once; a tick that runs is never cut short. `tick` handles its own failures.
void run_ticking_loop(std::chrono::milliseconds interval, std::stop_token stop,
                      const std::function<void()>& tick);

// Starts `body` on a new thread named `name` (at most 15 characters are kept). The caller owns the
// thread: destroying it asks it to stop and joins it. When no thread can be started, writes
// "{failure_template}" with the system's error to standard error and answers a thread that is not
// joinable.
std::jthread start_named_thread(std::string_view name, std::string_view failure_template,
                                std::function<void(std::stop_token)> body);

}  // namespace sorvenda::app
