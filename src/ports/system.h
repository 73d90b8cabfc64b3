#pragma once
// Ports 6, 7 and 10 (clock, free disk space, desktop notifications), and the probes the AI-parts
// manager takes. Every implementation is safe to call from any thread.

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <string_view>

#include "base/errors.h"
#include "ports/work_error.h"

namespace sorvenda::ports {

// Milliseconds of the process's steady clock from an unspecified start.
inline std::int64_t steady_clock_ms() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

class Clock {
  public:
    virtual ~Clock() = default;
    // Whole seconds since the Unix epoch; never negative.
    virtual std::int64_t now() = 0;
    // Local offset from UTC in seconds, east positive (Japan: 32400).
    virtual std::int32_t utc_offset() = 0;
    // Milliseconds of a steady clock from an unspecified start, for spans of time: a change of the
    // system time never moves it.
    virtual std::int64_t steady_ms() { return steady_clock_ms(); }
};

class DiskSpace {
  public:
    virtual ~DiskSpace() = default;
    // Bytes available to this program on the volume of `folder`; Failed with
    // "空き容量を読めません: {}" when the system cannot tell.
    virtual std::expected<std::uint64_t, WorkError> free_bytes(
        const std::filesystem::path& folder) = 0;
};

class Notifier {
  public:
    virtual ~Notifier() = default;
    // Shows a desktop notification; a failure is the implementation's to log, never the caller's.
    virtual void notify(std::string_view title, std::string_view body) = 0;
};

// The free-space probe of the AI-parts manager (the test hook may stand in for the real value).
class FreeSpaceProbe {
  public:
    virtual ~FreeSpaceProbe() = default;
    virtual std::expected<std::uint64_t, WorkError> free_bytes(
        const std::filesystem::path& folder) = 0;
};

// Installed physical memory (not the available memory).
class MemoryProbe {
  public:
    virtual ~MemoryProbe() = default;
    virtual std::expected<std::uint64_t, base::IoError> memory_bytes() = 0;
};

// Answers whether a recording is in progress; safe to call from any thread.
using RecordingInProgress = std::function<bool()>;

// The consuming call form: the same answer, and the closure (with what it holds) is released.
inline bool recording_in_progress_once(RecordingInProgress closure) {
    RecordingInProgress taken = std::move(closure);
    return taken ? taken() : false;
}

}  // namespace sorvenda::ports
