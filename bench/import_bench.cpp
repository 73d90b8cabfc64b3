// Importing one hour of MP3 (44.1 kHz stereo, 128 kbit/s) and of FLAC (48 kHz stereo, 16-bit)
// made by the ffmpeg program, into a real store and meetings folder on the temporary folder.
// Reports the real-time factor (hours of audio per hour of work) and the peak resident memory of
// the import, with how much of it the import added: that must stay small and not follow the
// file's length (the output goes to the file block by block).
// Beside each, the ffmpeg program on one thread decodes, down-mixes and resamples the same file to
// 16 kHz 16-bit mono into a file: the yardstick for the import's speed.

#include <benchmark/benchmark.h>

#include <stdlib.h>
#include <sys/resource.h>
#include <time.h>
#include "testing/temp_dir.h"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>

#include "audio_import/audio_files.h"
#include "audio_import/audio_import.h"

namespace {

namespace ai = sorvenda::audio_import;
namespace store = sorvenda::store;

constexpr int kAudioSeconds = 3600;

sorvenda::testing::TempDir& scratch() {
    static sorvenda::testing::TempDir dir;
    return dir;
}

// Pink noise: content that neither codec can shrink to nothing.
std::optional<std::filesystem::path> hour_of(const std::string& kind) {
    static std::map<std::string, std::optional<std::filesystem::path>> made;
    if (auto it = made.find(kind); it != made.end())
        return it->second;
    const std::filesystem::path path = scratch().path() / ("hour." + kind);
    const std::string duration = std::to_string(kAudioSeconds);
    bool ok = false;
    if (kind == "mp3") {
        ok = ai::test::run_ffmpeg({"-f", "lavfi", "-i",
                                   "anoisesrc=d=" + duration + ":c=pink:r=44100:a=0.05", "-ac", "2",
                                   "-c:a", "libmp3lame", "-b:a", "128k", path.string()});
    } else {
        ok = ai::test::run_ffmpeg({"-f", "lavfi", "-i",
                                   "anoisesrc=d=" + duration + ":c=pink:r=48000:a=0.01", "-ac", "2",
                                   "-c:a", "flac", path.string()});
    }
    return made[kind] = ok ? std::optional(path) : std::nullopt;
}

// A /proc/self/status field in KiB.
std::uint64_t status_kib(const std::string& field) {
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line)) {
        if (line.starts_with(field + ":"))
            return std::stoull(line.substr(field.size() + 1));
    }
    return 0;
}

// Processor seconds, which a busy shared machine does not stretch as it does the wall clock.
double thread_cpu_seconds() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}
double children_cpu_seconds() {
    rusage usage{};
    getrusage(RUSAGE_CHILDREN, &usage);
    const auto seconds = [](const timeval& v) {
        return static_cast<double>(v.tv_sec) + static_cast<double>(v.tv_usec) / 1e6;
    };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// Makes VmHWM start again from the current resident size.
void reset_peak_memory() {
    std::ofstream("/proc/self/clear_refs") << "5";
}

void BM_ImportOneHour(benchmark::State& state, const std::string& kind) {
    const auto source = hour_of(kind);
    if (!source) {
        state.SkipWithError("ffmpeg could not make the input file");
        return;
    }
    double import_seconds = 0.0;
    double import_cpu_seconds = 0.0;
    std::uint64_t peak_kib = 0;
    std::uint64_t added_kib = 0;
    std::uint64_t samples = 0;
    for (auto _ : state) {
        state.PauseTiming();
        const std::filesystem::path data_dir = scratch().path() / "data";
        std::filesystem::remove_all(data_dir);
        std::filesystem::create_directories(data_dir);
        auto conn = store::open_store(data_dir / "sorvenda.sqlite3");
        if (!conn) {
            state.SkipWithError("the store did not open");
            return;
        }
        const ai::ImportContext context{
            .data_dir = data_dir,
            .store = store::MeetingStore(std::move(*conn)),
            .now = [] { return std::int64_t{2'000'000'000}; },
            .utc_offset = [] { return 32400; },
            .recording_in_progress = [] { return false; },
        };
        reset_peak_memory();
        const std::uint64_t before_kib = status_kib("VmRSS");
        state.ResumeTiming();

        const auto started = std::chrono::steady_clock::now();
        const double cpu_started = thread_cpu_seconds();
        auto meeting = ai::import_audio_file(context, *source);
        import_cpu_seconds += thread_cpu_seconds() - cpu_started;
        const std::chrono::duration<double> took = std::chrono::steady_clock::now() - started;

        state.PauseTiming();
        if (!meeting) {
            state.SkipWithError(meeting.error().message().c_str());
            return;
        }
        import_seconds += took.count();
        peak_kib = std::max(peak_kib, status_kib("VmHWM"));
        added_kib = std::max(added_kib, status_kib("VmHWM") - before_kib);
        samples = std::filesystem::file_size(data_dir / "meetings" / std::to_string(meeting->id) /
                                             "own_voice.wav") /
                  2;
        state.ResumeTiming();
    }
    state.counters["realtime_factor"] =
        kAudioSeconds * static_cast<double>(state.iterations()) / import_seconds;
    state.counters["cpu_realtime_factor"] =
        kAudioSeconds * static_cast<double>(state.iterations()) / import_cpu_seconds;
    state.counters["peak_rss_mib"] = static_cast<double>(peak_kib) / 1024.0;
    state.counters["import_added_mib"] = static_cast<double>(added_kib) / 1024.0;
    state.counters["output_samples"] = static_cast<double>(samples);
}

void BM_FfmpegOneHour(benchmark::State& state, const std::string& kind) {
    const auto source = hour_of(kind);
    if (!source) {
        state.SkipWithError("ffmpeg could not make the input file");
        return;
    }
    const std::filesystem::path output = scratch().path() / "ffmpeg_out.raw";
    double seconds = 0.0;
    double cpu_seconds = 0.0;
    for (auto _ : state) {
        const auto started = std::chrono::steady_clock::now();
        const double cpu_started = children_cpu_seconds();
        const bool ok = ai::test::run_ffmpeg({"-threads", "1", "-i", source->string(),
                                              "-filter_threads", "1", "-ac", "1", "-ar", "16000",
                                              "-c:a", "pcm_s16le", "-f", "s16le", output.string()});
        cpu_seconds += children_cpu_seconds() - cpu_started;
        const std::chrono::duration<double> took = std::chrono::steady_clock::now() - started;
        if (!ok) {
            state.SkipWithError("ffmpeg failed");
            return;
        }
        seconds += took.count();
    }
    state.counters["realtime_factor"] =
        kAudioSeconds * static_cast<double>(state.iterations()) / seconds;
    state.counters["cpu_realtime_factor"] =
        kAudioSeconds * static_cast<double>(state.iterations()) / cpu_seconds;
    state.counters["output_samples"] = static_cast<double>(std::filesystem::file_size(output) / 2);
}

BENCHMARK_CAPTURE(BM_ImportOneHour, mp3, std::string("mp3"))
    ->Unit(benchmark::kSecond)
    ->Iterations(2);
BENCHMARK_CAPTURE(BM_FfmpegOneHour, mp3, std::string("mp3"))
    ->Unit(benchmark::kSecond)
    ->Iterations(2);
BENCHMARK_CAPTURE(BM_ImportOneHour, flac, std::string("flac"))
    ->Unit(benchmark::kSecond)
    ->Iterations(2);
BENCHMARK_CAPTURE(BM_FfmpegOneHour, flac, std::string("flac"))
    ->Unit(benchmark::kSecond)
    ->Iterations(2);

}  // namespace

BENCHMARK_MAIN();
