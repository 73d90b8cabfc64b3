/*
 * Turns device samples of one input stream into 16 kHz mono 16-bit samples and turns elapsed time
 * into microseconds. Input arrives as interleaved floats, is averaged per frame into the
 * Resampler's buffer, and is interpolated at positions that advance by `step`. The Resampler
 * carries the leftover samples and the absolute position from call to call, so buffers must be
 * passed in the order they were recorded.
 */
#include "capture/capture_input.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include <fmt/format.h>

namespace sorvenda::capture {

namespace {

// floor(x) as an unsigned index: negative gives 0, too large the largest value.
std::uint64_t floor_index(double x) {
    // Written as a negated comparison so that NaN also gives 0.
    if (!(x > 0.0))
        return 0;
    // The constant is 2^64; casting a double this large to a 64-bit integer would be undefined.
    if (x >= 18446744073709551616.0)
        return std::numeric_limits<std::uint64_t>::max();
    return static_cast<std::uint64_t>(x);
}

std::int16_t to_i16(float v) {
    // std::clamp lets NaN through, and casting NaN to an integer is undefined.
    if (std::isnan(v))
        return 0;
    v = std::clamp(v, -1.0f, 1.0f);
    return static_cast<std::int16_t>(std::round(v * 32767.0f));
}

}  // namespace

void append_i16_as_f32(std::span<const std::int16_t> in, std::vector<float>& out) {
    out.reserve(out.size() + in.size());
    for (const std::int16_t x : in)
        out.push_back(static_cast<float>(x) / 32768.0f);
}

void append_u16_as_f32(std::span<const std::uint16_t> in, std::vector<float>& out) {
    out.reserve(out.size() + in.size());
    for (const std::uint16_t x : in)
        out.push_back((static_cast<float>(x) - 32768.0f) / 32768.0f);
}

std::expected<Resampler, std::string> make_resampler(std::uint16_t channels,
                                                     std::uint32_t sample_rate_hz) {
    if (sample_rate_hz == 0) {
        return std::unexpected(fmt::format("音声の入力を開けません: {}",
                                           fmt::format("未対応のサンプルレート: {} Hz", 0)));
    }
    Resampler r;
    r.channels = channels == 0 ? 1u : channels;
    r.step = static_cast<double>(sample_rate_hz) / kOutputRateHz;
    return r;
}

void downmix_and_resample(Resampler& r, std::span<const float> interleaved,
                          std::vector<std::int16_t>& out) {
    const unsigned channels = r.channels == 0 ? 1u : r.channels;
    const std::size_t frames = interleaved.size() / channels;
    for (std::size_t f = 0; f < frames; ++f) {
        float sum = 0.0f;
        for (unsigned c = 0; c < channels; ++c)
            sum += interleaved[f * channels + c];
        r.buffer.push_back(sum / static_cast<float>(channels));
    }

    // A step that does not move forward would produce samples without end.
    if (!(r.step > 0.0) || !std::isfinite(r.step))
        return;

    std::uint64_t j = 0;
    for (;;) {
        // Positions are absolute. At 48 kHz the step is 3: with four samples buffered, position 0
        // gives an output, then position 3 needs sample 4 and the loop stops.
        const std::uint64_t i = floor_index(r.position);
        j = i >= r.consumed ? i - r.consumed : 0;
        if (r.buffer.size() < 2 || j > r.buffer.size() - 2)
            break;
        const auto frac = static_cast<float>(r.position - static_cast<double>(i));
        const float v = frac * r.buffer[j + 1] + (1.0f - frac) * r.buffer[j];
        out.push_back(to_i16(v));
        r.position += r.step;
    }
    // Drops what lies before the next position, at most the whole buffer. In the 48 kHz example
    // three samples go, `consumed` becomes 3 and the fourth stays for the next call.
    const auto k = static_cast<std::size_t>(std::min<std::uint64_t>(r.buffer.size(), j));
    r.buffer.erase(r.buffer.begin(), r.buffer.begin() + static_cast<std::ptrdiff_t>(k));
    r.consumed += k;
}

std::uint64_t capture_clock_us(std::chrono::nanoseconds since_capture_start) {
    const auto ns = since_capture_start.count();
    if (ns <= 0)
        return 0;
    const auto whole_s = static_cast<std::uint64_t>(ns / 1'000'000'000);
    // Splits seconds from the rest: 1,234,567,890 ns gives 1 s and 234,567 µs, so 1,234,567.
    const auto sub_us = static_cast<std::uint64_t>(ns % 1'000'000'000) / 1'000;
    if (whole_s > (std::numeric_limits<std::uint64_t>::max() - sub_us) / 1'000'000)
        return std::numeric_limits<std::uint64_t>::max();
    return whole_s * 1'000'000 + sub_us;
}

}  // namespace sorvenda::capture
