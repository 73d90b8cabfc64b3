#pragma once
// The pure part of an input stream's data callback: the device's samples become 32-bit floats, are
// down-mixed to mono and resampled to 16 kHz 16-bit. Nothing here locks, allocates beyond the
// stream's own buffers or touches a file, so it may run on the audio layer's threads. A Resampler
// belongs to one stream; it is not shared.

#include <chrono>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <vector>

namespace sorvenda::capture {

inline constexpr double kOutputRateHz = 16'000.0;

// Per-format conversion of an input buffer to floats, appended to `out`.
void append_i16_as_f32(std::span<const std::int16_t> in, std::vector<float>& out);  // x / 32,768
void append_u16_as_f32(std::span<const std::uint16_t> in,
                       std::vector<float>& out);  // (x − 32,768) / 32,768
// F32 input is taken unchanged.

// Down-mixing and resampling state of one input stream.
struct Resampler {
    std::vector<float> buffer;  // mono input samples not yet consumed
    unsigned channels = 1;
    double step = 1.0;           // device rate / 16,000
    std::uint64_t consumed = 0;  // absolute index of buffer[0]
    double position = 0.0;       // absolute input position of the next output sample
};

// The state for a device of `channels` (0 reads as 1) at `sample_rate_hz`. A rate of 0 cannot be
// resampled and is refused with "音声の入力を開けません: 未対応のサンプルレート: 0 Hz".
std::expected<Resampler, std::string> make_resampler(std::uint16_t channels,
                                                     std::uint32_t sample_rate_hz);

// Appends to `out` the 16 kHz samples that `interleaved` completes: whole frames only (a trailing
// partial frame is dropped), each frame's channel mean, linear interpolation between the two input
// samples around each output position, clamped and rounded to 16 bits (−1 gives −32,767). Output
// lags input by one sample; NaN input gives silence.
void downmix_and_resample(Resampler& resampler, std::span<const float> interleaved,
                          std::vector<std::int16_t>& out);

// The capture clock of a chunk: microseconds since the capture start, saturating at 2^64 − 1.
std::uint64_t capture_clock_us(std::chrono::nanoseconds since_capture_start);

}  // namespace sorvenda::capture
