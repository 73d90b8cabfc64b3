#pragma once
// A stop signal's request to end the program. The start's long steps look at it, so that a stop
// during the start need not wait for them; and once it is made, the program ends within
// kForcedEndDelay whatever a thread is doing (a store call waiting on the disk, a hung library
// call): the orderly end that runs out of time is cut short as a crash would be, and the next
// start repairs what it left.

#include <chrono>
#include <thread>

#include "base/unique_fd.h"

namespace sorvenda::app {

inline constexpr std::chrono::milliseconds kForcedEndDelay{4000};

// Async-signal-safe: for a signal handler or the thread that waits for the signals. Only while a
// StopDeadline lives (the program's run); a program that has none (a test of its parts) is never
// stopping.
void request_stop() noexcept;
bool stop_requested() noexcept;

// The program's run: while it lives, a requested stop that has not ended the process within
// kForcedEndDelay ends it there, with exit code 0 and a line on standard error. One at a time;
// the stop request goes with it.
class StopDeadline {
  public:
    StopDeadline();
    ~StopDeadline();
    StopDeadline(const StopDeadline&) = delete;
    StopDeadline& operator=(const StopDeadline&) = delete;

  private:
    base::UniqueFd wake_read_;
    base::UniqueFd wake_write_;
    std::thread watcher_;
};

}  // namespace sorvenda::app
