// Echo removal on one hour of a generated echo (far-end noise heard back by the near end with a
// tone of its own), files on the temporary folder. Reports the real-time factor (hours of audio per
// hour of work).

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "echo/echo_removal.h"
#include "echo/synthetic_echo.h"
#include "recording_files/recording_files.h"

namespace {

constexpr double kAudioSeconds = 3600.0;

class QuietReporter : public sorvenda::ports::StageReporter {
  public:
    void report(float) override {}
    bool cancel_requested() override { return false; }
    bool paused() override { return false; }
};

bool write_wav(const std::filesystem::path& path, const std::vector<std::int16_t>& samples) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    const auto header = sorvenda::recording_files::wav_header(2 * samples.size());
    out.write(reinterpret_cast<const char*>(header.data()), header.size());
    // The benchmark runs on little-endian machines, where the samples are their own WAV bytes.
    out.write(reinterpret_cast<const char*>(samples.data()),
              static_cast<std::streamsize>(2 * samples.size()));
    return static_cast<bool>(out);
}

void BM_RemoveEchoOneHour(benchmark::State& state) {
    std::string pattern =
        (std::filesystem::temp_directory_path() / "sorvenda-bench-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) {
        state.SkipWithError("no temporary folder");
        return;
    }
    const std::filesystem::path dir = pattern;
    const auto own = dir / "own_voice.wav";
    const auto remote = dir / "remote_voice.wav";
    const auto output = dir / "own_voice.clean.wav";
    {
        sorvenda::echo::synthetic::EchoShape shape;
        shape.samples = static_cast<std::size_t>(16000 * kAudioSeconds);
        const auto echo = sorvenda::echo::synthetic::make_synthetic_echo(shape);
        if (!write_wav(remote, echo.far) || !write_wav(own, echo.near)) {
            std::filesystem::remove_all(dir);
            state.SkipWithError("cannot write the input files");
            return;
        }
    }
    // Both voices' clocks line up: one record per second.
    std::vector<sorvenda::recording_files::TimingRecord> timing;
    for (std::uint64_t s = 1; s <= static_cast<std::uint64_t>(kAudioSeconds); ++s)
        timing.push_back({s * 1'000'000, s * 16'000});

    QuietReporter reporter;
    const auto started = std::chrono::steady_clock::now();
    for (auto _ : state) {
        sorvenda::echo::EchoCancellerState canceller;
        auto result =
            sorvenda::echo::remove_echo(canceller, own, remote, timing, timing, output, reporter);
        if (!result) {
            state.SkipWithError(result.error().message().c_str());
            break;
        }
    }
    const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - started;
    state.counters["realtime_factor"] =
        kAudioSeconds * static_cast<double>(state.iterations()) / elapsed.count();
    std::error_code ignored;
    std::filesystem::remove_all(dir, ignored);
}

BENCHMARK(BM_RemoveEchoOneHour)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
