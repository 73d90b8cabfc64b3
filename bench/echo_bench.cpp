// Echo removal on generated echoes, files in the temporary folder.
// BM_RemoveEcho/<hours>: the real-time factor (hours of audio per hour of work) and the peak
// resident memory of the run, which must not grow with the length of the recording.
// BM_RoomEcho/<delay ms>: how much of a room's echo is removed (echo-return-loss enhancement on
// an echo-only stretch) and how much of the near voice is left, while both talk and alone.

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "echo/echo_removal.h"
#include "echo/synthetic_echo.h"
#include "recording_files/recording_files.h"

#include "bench_support.h"

namespace {

using sorvenda::echo::synthetic::QuietReporter;

// Two benchmarks write an own-voice and a remote-voice WAV file into a scratch folder, run
// remove_echo on them into a third file and publish the results as counters. BM_RemoveEcho repeats
// one generated minute for hours and watches speed and memory; BM_RoomEcho takes one generated
// room and reads the cleaned samples back to score them. Inputs are made before the timed loop,
// and a fresh canceller inside it. BenchDir owns the folder, so ok() has to be checked before
// paths are built from it, and its destructor removes the files on early returns too.
class BenchDir {
  public:
    BenchDir() {
        // mkdtemp overwrites the six X characters in place, so the template has to be a writable
        // string that ends in them.
        std::string pattern =
            (std::filesystem::temp_directory_path() / "sorvenda-bench-XXXXXX").string();
        if (::mkdtemp(pattern.data()) != nullptr)
            path_ = pattern;
    }
    ~BenchDir() {
        // With an error code, remove_all reports file system errors there instead of throwing out
        // of a destructor.
        std::error_code ignored;
        if (!path_.empty())
            std::filesystem::remove_all(path_, ignored);
    }
    bool ok() const { return !path_.empty(); }
    std::filesystem::path operator/(const char* name) const { return path_ / name; }

  private:
    std::filesystem::path path_;
};

// The benchmark runs on little-endian machines, where the samples are their own WAV bytes.
void write_samples(std::ofstream& out, const std::vector<std::int16_t>& samples) {
    out.write(reinterpret_cast<const char*>(samples.data()),
              static_cast<std::streamsize>(2 * samples.size()));
}

bool write_wav(const std::filesystem::path& path, const std::vector<std::int16_t>& samples) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    const auto header = sorvenda::recording_files::wav_header(2 * samples.size());
    out.write(reinterpret_cast<const char*>(header.data()), header.size());
    write_samples(out, samples);
    // A failed open or write leaves the stream in a failed state, so one test at the end covers
    // the steps above.
    return static_cast<bool>(out);
}

// A long recording made of one generated minute repeated, so that making it takes little memory.
bool write_long_pair(const std::filesystem::path& own, const std::filesystem::path& remote,
                     std::uint64_t seconds) {
    sorvenda::echo::synthetic::EchoShape shape;
    shape.samples = 16000 * 60;
    const auto minute = sorvenda::echo::synthetic::make_synthetic_echo(shape);
    // The header comes first and holds the data size, so the size is worked out ahead: one hour is
    // 2 * 16000 * 3600 = 115,200,000 bytes.
    const std::uint64_t data_bytes = 2 * 16000 * seconds;
    std::ofstream own_out(own, std::ios::binary | std::ios::trunc);
    std::ofstream remote_out(remote, std::ios::binary | std::ios::trunc);
    const auto header = sorvenda::recording_files::wav_header(data_bytes);
    own_out.write(reinterpret_cast<const char*>(header.data()), header.size());
    remote_out.write(reinterpret_cast<const char*>(header.data()), header.size());
    // Each pass adds a whole minute, so `seconds` must be a multiple of 60 for the data to match
    // the header; hours * 3600 always is.
    for (std::uint64_t s = 0; s < seconds; s += 60) {
        write_samples(own_out, minute.near);
        write_samples(remote_out, minute.far);
    }
    return static_cast<bool>(own_out) && static_cast<bool>(remote_out);
}

void BM_RemoveEcho(benchmark::State& state) {
    const auto hours = static_cast<std::uint64_t>(state.range(0));
    const std::uint64_t seconds = hours * 3600;
    BenchDir dir;
    if (!dir.ok()) {
        state.SkipWithError("no temporary folder");
        return;
    }
    const auto own = dir / "own_voice.wav";
    const auto remote = dir / "remote_voice.wav";
    const auto output = dir / "own_voice.clean.wav";
    if (!write_long_pair(own, remote, seconds)) {
        state.SkipWithError("cannot write the input files");
        return;
    }
    // Both voices' clocks line up: one record per second.
    std::vector<sorvenda::recording_files::TimingRecord> timing;
    // Records count from the end of the first second: (1,000,000, 16,000), then (2,000,000,
    // 32,000). After an hour the first value is 3,600,000,000, beyond a signed 32-bit integer,
    // hence the 64-bit counter.
    for (std::uint64_t s = 1; s <= seconds; ++s)
        timing.push_back({s * 1'000'000, s * 16'000});

    QuietReporter reporter;
    double peak_mib = 0.0;
    double before_mib = 0.0;
    const auto started = std::chrono::steady_clock::now();
    for (auto _ : state) {
        // Without the reset, VmHWM would still hold any higher peak reached while the input files
        // were made.
        if (!sorvenda::bench::reset_peak_memory()) {
            state.SkipWithError("cannot reset the peak memory (/proc/self/clear_refs)");
            return;
        }
        // Taken once the inputs and timing records exist, so the difference from the peak is what
        // the removal itself adds.
        before_mib = sorvenda::bench::status_mib("VmRSS");
        sorvenda::echo::EchoCancellerState canceller;
        auto result =
            sorvenda::echo::remove_echo(canceller, own, remote, timing, timing, output, reporter);
        if (!result) {
            state.SkipWithError(result.error().message().c_str());
            return;
        }
        peak_mib = sorvenda::bench::status_mib("VmHWM");
    }
    const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - started;
    // Seconds of audio over seconds of work: one hour cleaned in 36 s gives 100.
    state.counters["realtime_factor"] =
        static_cast<double>(seconds * state.iterations()) / elapsed.count();
    state.counters["peak_rss_mib"] = peak_mib;
    state.counters["rss_before_mib"] = before_mib;
}

BENCHMARK(BM_RemoveEcho)
    ->Arg(1)
    ->Arg(3)
    ->ArgName("hours")
    ->Iterations(1)
    ->Unit(benchmark::kSecond)
    ->UseRealTime();

void BM_RoomEcho(benchmark::State& state) {
    namespace synthetic = sorvenda::echo::synthetic;
    BenchDir dir;
    if (!dir.ok()) {
        state.SkipWithError("no temporary folder");
        return;
    }
    // Only the delay varies between runs; the reverberation time stays at 200 ms, so the figures
    // can be compared across delays.
    const synthetic::RoomShape shape{.delay_ms = static_cast<double>(state.range(0)),
                                     .rt60_ms = 200.0};
    const auto room = synthetic::make_room_echo(shape);
    const auto own = dir / "own_voice.wav";
    const auto remote = dir / "remote_voice.wav";
    const auto output = dir / "own_voice.clean.wav";
    if (!write_wav(remote, room.far) || !write_wav(own, room.near)) {
        state.SkipWithError("cannot write the input files");
        return;
    }
    QuietReporter reporter;
    synthetic::CleaningFigures figures;
    for (auto _ : state) {
        sorvenda::echo::EchoCancellerState canceller;
        // Both timing lists are empty here, unlike in BM_RemoveEcho.
        auto result = sorvenda::echo::remove_echo(canceller, own, remote, {}, {}, output, reporter);
        if (!result) {
            state.SkipWithError(result.error().message().c_str());
            return;
        }
        std::ifstream in(output, std::ios::binary);
        std::vector<std::int16_t> cleaned(room.near.size());
        // Skips the 44-byte WAV header to reach the first sample.
        in.seekg(44);
        in.read(reinterpret_cast<char*>(cleaned.data()),
                static_cast<std::streamsize>(2 * cleaned.size()));
        // A read that comes up short sets the fail state, so an output with fewer samples than the
        // near input ends here, as does a missing file.
        if (!in) {
            state.SkipWithError("cannot read the output");
            return;
        }
        figures = synthetic::measure_room_cleaning(shape, room, cleaned);
    }
    state.counters["erle_db"] = figures.erle_db;
    state.counters["double_talk_kept_db"] = figures.double_talk_kept_db;
    state.counters["near_only_kept_db"] = figures.near_only_kept_db;
}

BENCHMARK(BM_RoomEcho)
    ->Arg(60)
    ->Arg(150)
    ->Arg(250)
    ->ArgName("delay_ms")
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
