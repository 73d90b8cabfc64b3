#pragma once
// A device-event sink that keeps what the capture thread reports, for tests to wait on.

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <vector>

#include "ports/capture_launcher.h"
#include "testing/limits.h"

namespace sorvenda::capture::testing {

class CollectingEvents final : public ports::DeviceEventSink {
  public:
    void push_device_event(ports::DeviceEvent event) override {
        {
            std::scoped_lock lock(mutex_);
            events_.push_back(std::move(event));
        }
        changed_.notify_all();
    }
    // The events so far, once there are at least `count` of them or a few seconds have passed.
    std::vector<ports::DeviceEvent> wait_for(std::size_t count) {
        std::unique_lock lock(mutex_);
        changed_.wait_for(lock, sorvenda::testing::limits::slow_wait(),
                          [&] { return events_.size() >= count; });
        return events_;
    }

  private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<ports::DeviceEvent> events_;
};

}  // namespace sorvenda::capture::testing
