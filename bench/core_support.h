#pragma once
// The core the command benchmarks run over: a store file of its own in a folder, on a clock that
// stands still, so that the answers do not depend on the day the benchmark runs.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

#include "app/core_state.h"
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

}  // namespace sorvenda::bench
