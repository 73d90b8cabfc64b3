// Importing one hour of WAV (48 kHz stereo, 16-bit), M4A (AAC, 44.1 kHz stereo, 128 kbit/s), MP3
// (44.1 kHz stereo, 128 kbit/s) and FLAC (48 kHz stereo, 16-bit) made by the ffmpeg program, into
// a real store and meetings folder on the temporary folder. Reports the real-time factor (hours of
// audio per hour of work) and the peak resident memory of the import, with how much of it the
// import added: that must stay small and not follow the file's length (the output goes to the
// file block by block).
// Beside each import, in the same iteration, the ffmpeg program on one thread decodes, down-mixes
// and resamples the same file to 16 kHz 16-bit mono into a file: the yardstick for the import's
// speed. `speed_vs_ffmpeg` is ffmpeg's processor time over the import's (above 1: the import is
// faster), as the minimum and the median over the iterations; `wall_speed_vs_ffmpeg` the same by
// the wall clock. SORVENDA_IMPORT_BENCH_SECONDS shortens the audio for a quick run.

#include <benchmark/benchmark.h>

#include <stdlib.h>
#include <sys/resource.h>
#include <time.h>
#include "testing/temp_dir.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "audio_import/audio_files.h"
#include "audio_import/audio_import.h"

#include "bench_support.h"

namespace {

namespace ai = sorvenda::audio_import;

std::uint64_t resident_kib(std::string_view field) {
    return static_cast<std::uint64_t>(sorvenda::bench::status_kib(field));
}
namespace store = sorvenda::store;

int audio_seconds() {
    static const int seconds = [] {
        const char* set = std::getenv("SORVENDA_IMPORT_BENCH_SECONDS");
        return set != nullptr && std::atoi(set) > 0 ? std::atoi(set) : 3600;
    }();
    return seconds;
}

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
    const std::string duration = std::to_string(audio_seconds());
    const std::string rate = kind == "mp3" || kind == "m4a" ? "44100" : "48000";
    std::vector<std::string> args = {
        "-f",  "lavfi", "-i", "anoisesrc=d=" + duration + ":c=pink:r=" + rate + ":a=0.05",
        "-ac", "2"};
    if (kind == "mp3")
        args.insert(args.end(), {"-c:a", "libmp3lame", "-b:a", "128k"});
    else if (kind == "m4a")
        args.insert(args.end(), {"-c:a", "aac", "-b:a", "128k"});
    else if (kind == "flac")
        args.insert(args.end(), {"-c:a", "flac"});
    else
        args.insert(args.end(), {"-c:a", "pcm_s16le"});
    args.push_back(path.string());
    const bool ok = ai::test::run_ffmpeg(args);
    return made[kind] = ok ? std::optional(path) : std::nullopt;
}

// A /proc/self/status field in KiB.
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

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    const std::size_t n = v.size();
    return n % 2 == 1 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2.0;
}

// ffmpeg on one thread, from the file to 16 kHz 16-bit mono raw samples; false when it failed.
bool run_ffmpeg_conversion(const std::filesystem::path& source,
                           const std::filesystem::path& output) {
    return ai::test::run_ffmpeg({"-threads", "1", "-i", source.string(), "-filter_threads", "1",
                                 "-ac", "1", "-ar", "16000", "-c:a", "pcm_s16le", "-f", "s16le",
                                 output.string()});
}

void BM_ImportBesideFfmpeg(benchmark::State& state, const std::string& kind) {
    const auto source = hour_of(kind);
    if (!source) {
        state.SkipWithError("ffmpeg could not make the input file");
        return;
    }
    const std::filesystem::path ffmpeg_output = scratch().path() / "ffmpeg_out.raw";
    double import_seconds = 0.0;
    double import_cpu_seconds = 0.0;
    double ffmpeg_seconds = 0.0;
    double ffmpeg_cpu_seconds = 0.0;
    std::vector<double> cpu_ratios;
    std::vector<double> wall_ratios;
    std::uint64_t peak_kib = 0;
    std::uint64_t added_kib = 0;
    std::uint64_t samples = 0;
    std::uint64_t ffmpeg_samples = 0;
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
        sorvenda::bench::reset_peak_memory();
        const std::uint64_t before_kib = resident_kib("VmRSS");
        state.ResumeTiming();

        const auto started = std::chrono::steady_clock::now();
        const double cpu_started = thread_cpu_seconds();
        auto meeting = ai::import_audio_file(context, *source);
        const double import_cpu = thread_cpu_seconds() - cpu_started;
        const std::chrono::duration<double> took = std::chrono::steady_clock::now() - started;

        state.PauseTiming();
        if (!meeting) {
            state.SkipWithError(meeting.error().message().c_str());
            return;
        }
        peak_kib = std::max(peak_kib, resident_kib("VmHWM"));
        added_kib = std::max(added_kib, resident_kib("VmHWM") - before_kib);
        samples = std::filesystem::file_size(data_dir / "meetings" / std::to_string(meeting->id) /
                                             "own_voice.wav") /
                  2;

        const auto ffmpeg_started = std::chrono::steady_clock::now();
        const double ffmpeg_cpu_started = children_cpu_seconds();
        const bool ok = run_ffmpeg_conversion(*source, ffmpeg_output);
        const double ffmpeg_cpu = children_cpu_seconds() - ffmpeg_cpu_started;
        const std::chrono::duration<double> ffmpeg_took =
            std::chrono::steady_clock::now() - ffmpeg_started;
        if (!ok) {
            state.SkipWithError("ffmpeg failed");
            return;
        }
        ffmpeg_samples = std::filesystem::file_size(ffmpeg_output) / 2;
        state.ResumeTiming();

        import_seconds += took.count();
        import_cpu_seconds += import_cpu;
        ffmpeg_seconds += ffmpeg_took.count();
        ffmpeg_cpu_seconds += ffmpeg_cpu;
        cpu_ratios.push_back(ffmpeg_cpu / import_cpu);
        wall_ratios.push_back(ffmpeg_took.count() / took.count());
    }
    const double audio = audio_seconds() * static_cast<double>(state.iterations());
    state.counters["realtime_factor"] = audio / import_seconds;
    state.counters["cpu_realtime_factor"] = audio / import_cpu_seconds;
    state.counters["ffmpeg_cpu_realtime_factor"] = audio / ffmpeg_cpu_seconds;
    state.counters["speed_vs_ffmpeg_min"] = *std::min_element(cpu_ratios.begin(), cpu_ratios.end());
    state.counters["speed_vs_ffmpeg_median"] = median(cpu_ratios);
    state.counters["wall_speed_vs_ffmpeg_min"] =
        *std::min_element(wall_ratios.begin(), wall_ratios.end());
    state.counters["wall_speed_vs_ffmpeg_median"] = median(wall_ratios);
    state.counters["peak_rss_mib"] = static_cast<double>(peak_kib) / 1024.0;
    state.counters["import_added_mib"] = static_cast<double>(added_kib) / 1024.0;
    state.counters["output_samples"] = static_cast<double>(samples);
    state.counters["ffmpeg_output_samples"] = static_cast<double>(ffmpeg_samples);
}

BENCHMARK_CAPTURE(BM_ImportBesideFfmpeg, wav_48k, std::string("wav"))
    ->Unit(benchmark::kSecond)
    ->Iterations(3);
BENCHMARK_CAPTURE(BM_ImportBesideFfmpeg, m4a_44k, std::string("m4a"))
    ->Unit(benchmark::kSecond)
    ->Iterations(3);
BENCHMARK_CAPTURE(BM_ImportBesideFfmpeg, mp3_44k, std::string("mp3"))
    ->Unit(benchmark::kSecond)
    ->Iterations(3);
BENCHMARK_CAPTURE(BM_ImportBesideFfmpeg, flac_48k, std::string("flac"))
    ->Unit(benchmark::kSecond)
    ->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
