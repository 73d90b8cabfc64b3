#pragma once
// The record that ties a position in a voice's WAV file to the capture clock.

#include <cstdint>

namespace sorvenda::ports {

// One record per chunk appended to a voice's WAV file, in the order of writing.
struct TimingRecord {
    // Capture clock of the chunk: microseconds since the capture thread started (not Unix time).
    std::uint64_t clock_us = 0;
    // Samples in the voice's WAV file after the chunk was appended.
    std::uint64_t samples = 0;

    bool operator==(const TimingRecord&) const = default;
};

}  // namespace sorvenda::ports
