#pragma once
// The core the command benchmarks run over: a store file of its own in a folder, on a clock that
// stands still, so that the answers do not depend on the day the benchmark runs.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>

#include "app/core_state.h"
#include "store/kept.h"
#include "store/store.h"

namespace sorvenda::bench {

inline constexpr std::int64_t kCoreNow = 1'772'600'000;

class FixedClock final : public ports::Clock {
  public:
    std::int64_t now() override { return kCoreNow; }
    std::int32_t utc_offset() override { return 32'400; }
};

// A core over the store file `file` in `dir`, made when new; null when it cannot be opened.
inline std::shared_ptr<app::CoreState> open_core(const std::filesystem::path& dir,
                                                 const std::string& file) {
    auto conn = store::open_store(dir / file);
    if (!conn)
        return nullptr;
    ports::ServicePorts ports;
    ports.clock = std::make_shared<FixedClock>();
    return std::make_shared<app::CoreState>(dir, store::MeetingStore(std::move(*conn)),
                                            std::move(ports));
}

// The longest a small read of the store waited, on a thread of its own, while it ran: what the
// window's other commands wait meanwhile; and how many of its reads waited over 50 ms.
class ReadWaits {
  public:
    explicit ReadWaits(const store::MeetingStore& store)
        : thread_([this, &store] {
              using Clock = std::chrono::steady_clock;
              while (!stop_) {
                  const auto start = Clock::now();
                  (void)store::change_marker(store, {store::Table::settings});
                  const double took =
                      std::chrono::duration<double, std::milli>(Clock::now() - start).count();
                  longest_ = std::max(longest_.load(), took);
                  if (took > 50)
                      ++over_50ms_;
                  ++probes_;
                  std::this_thread::sleep_for(std::chrono::milliseconds(2));
              }
          }) {}
    ReadWaits(const ReadWaits&) = delete;
    ReadWaits& operator=(const ReadWaits&) = delete;
    ~ReadWaits() { stop(); }
    // Ends the reads; the longest wait.
    double stop() {
        if (!stop_.exchange(true))
            thread_.join();
        return longest_;
    }
    double longest() const { return longest_; }
    double over_50ms() const { return over_50ms_; }
    double probes() const { return probes_; }

  private:
    std::atomic<bool> stop_ = false;
    std::atomic<double> longest_ = 0;
    std::atomic<int> over_50ms_ = 0;
    std::atomic<int> probes_ = 0;
    std::thread thread_;
};

}  // namespace sorvenda::bench
