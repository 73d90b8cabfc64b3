// The import resampler on one hour of generated stereo audio, down-mixed to mono block by block as
// the import does. Reports the real-time factor (hours of audio per hour of work).

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <numbers>
#include <vector>

#include "audio_import/import_resampler.h"

namespace {

using sorvenda::audio_import::flush_import_resampler;
using sorvenda::audio_import::new_import_resampler;
using sorvenda::audio_import::resample_block;

// Times one hour of audio through a fresh resampler for each registered rate. The ten-second loop
// is made before the clock starts; the timed pass then cuts it into mono blocks, hands each to the
// resampler, flushes it at the end and counts the samples given out. The down-mix sits inside the
// timed part, so the reported factor covers it as well as the resampling.
constexpr double kAudioSeconds = 3600.0;
constexpr std::size_t kChannels = 2;
constexpr std::size_t kBlockFrames = 1024;

// Ten seconds of interleaved stereo (a sweep on the left, noise on the right), played again and
// again to make up the hour.
std::vector<float> make_stereo_loop(std::uint32_t rate_hz) {
    const std::size_t frames = static_cast<std::size_t>(rate_hz) * 10;
    std::vector<float> v(frames * kChannels);
    std::uint32_t state = 7;
    for (std::size_t n = 0; n < frames; ++n) {
        const double t = static_cast<double>(n) / rate_hz;
        // The phase is (200 + 300t)t, whose slope is 200 + 600t: the tone climbs from 200 Hz to
        // about 6,200 Hz over the ten seconds.
        v[2 * n] =
            static_cast<float>(0.4 * std::sin(2.0 * std::numbers::pi * (200.0 + 300.0 * t) * t));
        state = state * 1664525u + 1013904223u;
        // The fixed seed gives the same noise on every run. Read as signed and divided by 2^31,
        // the state lies between -1 and 1, so the noise stays within 0.3 of zero.
        v[2 * n + 1] = static_cast<float>(static_cast<std::int32_t>(state)) / 2147483648.0f * 0.3f;
    }
    return v;
}

void BM_ImportResamplerOneHour(benchmark::State& state) {
    const auto rate_hz = static_cast<std::uint32_t>(state.range(0));
    const std::vector<float> loop = make_stereo_loop(rate_hz);
    const std::size_t loop_frames = loop.size() / kChannels;
    const auto total_frames = static_cast<std::size_t>(rate_hz * kAudioSeconds);
    std::vector<float> mono(kBlockFrames);
    std::vector<std::int16_t> out;
    out.reserve(kBlockFrames);
    std::uint64_t outputs = 0;

    const auto started = std::chrono::steady_clock::now();
    for (auto _ : state) {
        auto resampler = new_import_resampler(rate_hz);
        if (!resampler) {
            state.SkipWithError("rate refused");
            return;
        }
        outputs = 0;
        for (std::size_t done = 0; done < total_frames; done += kBlockFrames) {
            // The last block may be short: at 44,100 Hz the hour is 158,760,000 frames, or 155,039
            // full blocks and one of 64.
            const std::size_t frames = std::min(kBlockFrames, total_frames - done);
            const std::size_t at = done % loop_frames;
            for (std::size_t f = 0; f < frames; ++f) {
                // The loop is not a whole number of blocks (480,000 / 1024 = 468.75), so a block
                // can run past its end and has to wrap frame by frame.
                const std::size_t i = ((at + f) % loop_frames) * kChannels;
                mono[f] = (loop[i] + loop[i + 1]) / 2.0f;
            }
            resample_block(*resampler, std::span(mono).first(frames), out);
            outputs += out.size();
            out.clear();
        }
        flush_import_resampler(*resampler, out);
        outputs += out.size();
        out.clear();
        benchmark::DoNotOptimize(outputs);
    }
    state.counters["output_samples"] = static_cast<double>(outputs);
    const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - started;
    state.counters["realtime_factor"] =
        kAudioSeconds * static_cast<double>(state.iterations()) / elapsed.count();
}

BENCHMARK(BM_ImportResamplerOneHour)
    ->Arg(48000)
    ->Arg(44100)
    ->Iterations(1)
    ->Unit(benchmark::kSecond)
    ->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
