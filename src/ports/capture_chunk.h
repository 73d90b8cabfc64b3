#pragma once
// What the capture hands on: 16 kHz mono chunks of one voice, stamped with the capture clock.

#include <cstdint>
#include <string_view>
#include <vector>

#include "ports/voice.h"

namespace sorvenda::ports {

struct CaptureChunk {
    // Signed 16-bit, 16,000 per second, mono; the capture never sends an empty chunk.
    std::vector<std::int16_t> samples;
    // Microseconds from the capture start to the callback that produced the chunk; saturating.
    std::uint64_t clock_us = 0;
    Voice voice = Voice::Own;
};

// Where the capture thread puts every chunk, in the order it receives them. Called from the capture
// thread only; an implementation never fails (it keeps its own failures).
class ChunkSink {
  public:
    virtual ~ChunkSink() = default;
    virtual void write_chunk(const CaptureChunk& chunk) = 0;
    // Called from the capture thread, at most once and as its last call, when an unexpected
    // failure ends it after it reported ready: nothing more is recorded. `cause` says what failed.
    virtual void capture_failed(std::string_view cause) { (void)cause; }
};

}  // namespace sorvenda::ports
