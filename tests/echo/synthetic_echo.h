#pragma once
// A synthetic echo for the tests and benchmarks of echo removal: the far end is noise, the near
// end hears the far end delayed and attenuated, plus a tone of its own.

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <numbers>
#include <span>
#include <string>
#include <vector>

#include "ports/stage_reporter.h"
#include "recording_files/recording_files.h"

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

// A room: the loudspeaker is heard after the output's latency plus the direct path, followed by
// reflections that die away by 60 dB over rt60_ms. The near talker speaks (a tone) only in the
// double-talk and near-only segments, so that echo removal and near-voice loss can be measured
// apart. Layout in seconds: [0, echo_only_s) far only, then double_talk_s of both, then
// near_only_s with the far end silent.
struct RoomShape {
    double delay_ms = 150.0;
    double echo_gain = 0.5;
    double rt60_ms = 200.0;
    double reflection_level = 0.4;  // of the first reflection, relative to the direct path
    double far_level = 0.3;
    double tone_level = 0.1;
    std::size_t echo_only_s = 30;
    std::size_t double_talk_s = 6;
    std::size_t near_only_s = 4;
};

struct RoomEcho {
    std::vector<std::int16_t> far;
    std::vector<std::int16_t> near;
};

inline std::int16_t pcm16(double v) {
    return static_cast<std::int16_t>(std::lround(std::clamp(v, -1.0, 1.0) * 32767.0));
}

inline RoomEcho make_room_echo(const RoomShape& shape, std::uint32_t seed = 12345) {
    const std::size_t rate = 16000;
    const std::size_t far_end = shape.echo_only_s * rate;
    const std::size_t talk_start = far_end;
    const std::size_t far_stop = (shape.echo_only_s + shape.double_talk_s) * rate;
    const std::size_t total = far_stop + shape.near_only_s * rate;
    std::uint32_t state = seed;
    auto uniform = [&state] {
        state = state * 1664525u + 1013904223u;
        return static_cast<double>(static_cast<std::int32_t>(state)) / 2147483648.0;
    };

    struct Tap {
        std::size_t delay;
        double gain;
    };
    std::vector<Tap> taps;
    const auto direct = static_cast<std::size_t>(shape.delay_ms * 16.0);
    taps.push_back({direct, shape.echo_gain});
    const double rt60_samples = shape.rt60_ms * 16.0;
    for (int r = 0; r < 48 && rt60_samples > 0; ++r) {
        const double after = 16.0 + (uniform() + 1.0) / 2.0 * rt60_samples;
        const double decay = std::pow(10.0, -3.0 * after / rt60_samples);
        const double sign = uniform() < 0 ? -1.0 : 1.0;
        taps.push_back({direct + static_cast<std::size_t>(after),
                        sign * shape.echo_gain * shape.reflection_level * decay});
    }

    // The far talker speaks like a voice: bursts of 100–400 ms with pauses of 50–300 ms between,
    // its noise tilted towards low frequencies.
    RoomEcho s;
    s.far.assign(total, 0);
    double lowpass = 0.0;
    std::size_t n = 0;
    while (n < far_stop) {
        const auto burst = static_cast<std::size_t>((0.25 + 0.15 * uniform()) * rate);
        for (std::size_t k = 0; k < burst && n < far_stop; ++k, ++n) {
            lowpass = 0.7 * lowpass + 0.3 * uniform();
            s.far[n] = pcm16(lowpass * 2.0 * shape.far_level);
        }
        n += static_cast<std::size_t>((0.175 + 0.125 * uniform()) * rate);
    }
    s.near.resize(total);
    for (n = 0; n < total; ++n) {
        double echo = 0.0;
        for (const Tap& tap : taps)
            if (n >= tap.delay)
                echo += tap.gain * s.far[n - tap.delay] / 32768.0;
        const double tone =
            n >= talk_start
                ? shape.tone_level * std::sin(2.0 * std::numbers::pi * kToneHz * n / kRateHz)
                : 0.0;
        s.near[n] = pcm16(echo + tone);
    }
    return s;
}

// What the canceller did to a room echo: echo-return-loss enhancement over the last four seconds
// of the echo-only segment, and the near voice's level after cleaning relative to before, over
// the double-talk segment (after its first second) and over the near-only segment.
struct CleaningFigures {
    double erle_db = 0.0;
    double double_talk_kept_db = 0.0;
    double near_only_kept_db = 0.0;
};

inline double mean_square(std::span<const std::int16_t> x) {
    double total = 0.0;
    for (const std::int16_t v : x)
        total += (v / 32768.0) * (v / 32768.0);
    return x.empty() ? 0.0 : total / static_cast<double>(x.size());
}

inline CleaningFigures measure_room_cleaning(const RoomShape& shape, const RoomEcho& room,
                                             std::span<const std::int16_t> cleaned) {
    const std::size_t rate = 16000;
    auto seconds = [&](std::span<const std::int16_t> x, std::size_t from_s, std::size_t to_s) {
        return x.subspan(from_s * rate, (to_s - from_s) * rate);
    };
    const std::span<const std::int16_t> near(room.near);
    CleaningFigures f;
    const std::size_t echo_end = shape.echo_only_s;
    const std::size_t echo_from = echo_end >= 4 ? echo_end - 4 : 0;
    f.erle_db =
        10.0 * std::log10(mean_square(seconds(near, echo_from, echo_end)) /
                          std::max(1e-20, mean_square(seconds(cleaned, echo_from, echo_end))));
    auto kept_db = [&](std::size_t from_s, std::size_t to_s) {
        const double in = split_tone(seconds(near, from_s, to_s)).tone_amplitude;
        const double out = split_tone(seconds(cleaned, from_s, to_s)).tone_amplitude;
        return 20.0 * std::log10(std::max(1e-20, out) / in);
    };
    const std::size_t talk_end = shape.echo_only_s + shape.double_talk_s;
    f.double_talk_kept_db = kept_db(shape.echo_only_s + 1, talk_end);
    f.near_only_kept_db = kept_db(talk_end, talk_end + shape.near_only_s);
    return f;
}

// A recording file of these samples: the 44-byte header, then the samples little-endian.
inline std::string wav_bytes(const std::vector<std::int16_t>& samples) {
    const auto header = recording_files::wav_header(2 * samples.size());
    std::string bytes(reinterpret_cast<const char*>(header.data()), header.size());
    for (const std::int16_t s : samples) {
        const auto u = static_cast<std::uint16_t>(s);
        bytes.push_back(static_cast<char>(u & 0xFF));
        bytes.push_back(static_cast<char>(u >> 8));
    }
    return bytes;
}

// A reporter that never cancels or pauses.
class QuietReporter : public ports::StageReporter {
  public:
    void report(float) override {}
    bool cancel_requested() override { return false; }
    bool paused() override { return false; }
};

}  // namespace sorvenda::echo::synthetic
