#pragma once
// What the benchmarks share: their own process's resident memory and its peak, read from
// /proc/self/status, a fresh peak from what is resident now, and a reporter for stages whose
// progress nobody reads.

#include <fstream>
#include <string>
#include <string_view>

#include "ports/stage_reporter.h"

namespace sorvenda::bench {

// Kibibytes of the named field of /proc/self/status ("VmRSS", "VmHWM"); 0 when unreadable.
inline double status_kib(std::string_view field) {
    std::ifstream status("/proc/self/status");
    const std::string prefix = std::string(field) + ":";
    for (std::string line; std::getline(status, line);) {
        if (line.starts_with(prefix))
            return std::stod(line.substr(prefix.size()));
    }
    return 0;
}

inline double status_mib(std::string_view field) {
    return status_kib(field) / 1024.0;
}

// Starts a new high-water mark of resident memory (VmHWM) from what is resident now; false when
// the kernel refused.
inline bool reset_peak_memory() {
    std::ofstream clear("/proc/self/clear_refs");
    clear << "5";
    clear.flush();
    return static_cast<bool>(clear);
}

// Reports nowhere and never asks to stop.
class QuietReporter final : public ports::StageReporter {
  public:
    void report(float) override {}
    bool cancel_requested() override { return false; }
    bool paused() override { return false; }
};

}  // namespace sorvenda::bench
