#pragma once
// A synthetic echo for the tests and benchmarks of echo removal: the far end is noise, the near
// end hears the far end delayed and attenuated, plus a tone of its own.

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <numbers>
#include <span>
#include <vector>

namespace sorvenda::echo::synthetic {

inline constexpr double kToneHz = 440.0;
inline constexpr double kRateHz = 16000.0;

struct SyntheticEcho {
    std::vector<std::int16_t> far;
    std::vector<std::int16_t> near;
};

struct EchoShape {
    std::size_t samples = 16000 * 20;
    std::size_t delay_samples = 160;  // acoustic path, far to near
    double echo_gain = 0.5;
    double far_level = 0.3;  // peak of the noise, as a fraction of full scale
    double tone_level = 0.1;
};

// The near end's sample n holds far[n − delay] × gain + tone(n).
inline SyntheticEcho make_synthetic_echo(const EchoShape& shape, std::uint32_t seed = 12345) {
    SyntheticEcho s;
    s.far.resize(shape.samples);
    s.near.resize(shape.samples);
    std::uint32_t state = seed;
    for (auto& x : s.far) {
        state = state * 1664525u + 1013904223u;
        const double u = static_cast<double>(static_cast<std::int32_t>(state)) / 2147483648.0;
        x = static_cast<std::int16_t>(std::lround(u * shape.far_level * 32767.0));
    }
    for (std::size_t n = 0; n < shape.samples; ++n) {
        const double echo = n >= shape.delay_samples
                                ? shape.echo_gain * s.far[n - shape.delay_samples] / 32768.0
                                : 0.0;
        const double tone =
            shape.tone_level * std::sin(2.0 * std::numbers::pi * kToneHz * n / kRateHz);
        s.near[n] = static_cast<std::int16_t>(std::lround((echo + tone) * 32767.0));
    }
    return s;
}

// The tone's amplitude and the energy of everything else, over whole seconds of `x` (each second
// holds a whole number of the tone's periods), as fractions of full scale.
struct ToneSplit {
    double tone_amplitude = 0.0;
    double residual_energy = 0.0;  // mean square
};

inline ToneSplit split_tone(std::span<const std::int16_t> x) {
    const std::size_t len = x.size() / 16000 * 16000;
    double s = 0.0;
    double c = 0.0;
    double total = 0.0;
    for (std::size_t n = 0; n < len; ++n) {
        const double v = x[n] / 32768.0;
        const double phase = 2.0 * std::numbers::pi * kToneHz * n / kRateHz;
        s += v * std::sin(phase);
        c += v * std::cos(phase);
        total += v * v;
    }
    if (len == 0)
        return {};
    const double amplitude = 2.0 * std::sqrt(s * s + c * c) / static_cast<double>(len);
    const double tone_energy = amplitude * amplitude / 2.0;
    return {amplitude, std::max(0.0, total / static_cast<double>(len) - tone_energy)};
}

}  // namespace sorvenda::echo::synthetic
