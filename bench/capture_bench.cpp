// Recording 10 minutes of generated audio through the real capture thread into real recording
// files on the temporary folder. The audio layer is the benchmark's own: one microphone and one
// output device, each delivering 48 kHz stereo float buffers of 10 ms, as fast as the capture
// thread writes them (each stream stays at most 2 seconds of audio ahead of the files).
//
// Reports the resident memory (current and peak) after 1, 5 and 10 minutes of audio, which must
// stay flat, and the CPU time of the whole process per minute of audio. What the recording adds is
// bounded by the write buffers of its four files (1 MiB each), whose pages are touched as they
// first fill. The chunks' capture clock runs on real time, so the files are flushed and synced
// less often than in a live recording (every 2 s of wall time, not of audio).

#include <benchmark/benchmark.h>

#include <stdlib.h>
#include <sys/resource.h>
#include "testing/temp_dir.h"

#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <numbers>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "capture/capture_state.h"
#include "capture/capture_thread.h"
#include "capture/devices.h"
#include "recording_files/recording_files.h"

#include "bench_support.h"

namespace {

namespace capture = sorvenda::capture;
namespace ports = sorvenda::ports;
namespace recording_files = sorvenda::recording_files;
using Clock = std::chrono::steady_clock;

constexpr std::uint32_t kDeviceRateHz = 48'000;
constexpr std::uint16_t kDeviceChannels = 2;
constexpr std::uint32_t kBufferFrames = 480;  // 10 ms
static_assert(kDeviceRateHz % kBufferFrames == 0);
constexpr std::uint64_t kAudioMinutes = 10;
constexpr std::uint64_t kTotalFrames = kAudioMinutes * 60 * kDeviceRateHz;
// How far (in 16 kHz samples) a stream may run ahead of what reached the files.
constexpr std::uint64_t kMaxLeadSamples = 2 * recording_files::kSampleRateHz;

// What has reached the files, per voice, in 16 kHz samples; the generators wait on it.
class Progress {
  public:
    void add(ports::Voice voice, std::uint64_t samples) {
        {
            std::scoped_lock lock(mutex_);
            written_[index(voice)] += samples;
        }
        changed_.notify_all();
    }
    std::uint64_t written(ports::Voice voice) {
        std::scoped_lock lock(mutex_);
        return written_[index(voice)];
    }
    // Waits until `voice` has at least `samples` written or `stop` is set; bounded waits.
    void wait_for(ports::Voice voice, std::uint64_t samples, const std::atomic<bool>& stop) {
        std::unique_lock lock(mutex_);
        while (written_[index(voice)] < samples && !stop.load())
            changed_.wait_for(lock, std::chrono::milliseconds(5));
    }
    // Both voices at least `samples`; false when that took longer than `limit`.
    bool wait_for_both(std::uint64_t samples, std::chrono::seconds limit) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, limit,
                                 [&] { return written_[0] >= samples && written_[1] >= samples; });
    }

  private:
    static std::size_t index(ports::Voice voice) { return voice == ports::Voice::Own ? 0 : 1; }
    std::mutex mutex_;
    std::condition_variable changed_;
    std::array<std::uint64_t, 2> written_{};  // guarded by mutex_
};

// The recording's own chunk sink, counting what it wrote.
class CountingSink final : public ports::ChunkSink {
  public:
    CountingSink(std::shared_ptr<capture::CaptureState> state, std::shared_ptr<Progress> progress)
        : state_(std::move(state)), progress_(std::move(progress)) {}
    void write_chunk(const ports::CaptureChunk& chunk) override {
        state_->write_chunk(chunk);
        progress_->add(chunk.voice, chunk.samples.size());
    }

  private:
    std::shared_ptr<capture::CaptureState> state_;
    std::shared_ptr<Progress> progress_;
};

class NoEvents final : public ports::DeviceEventSink {
  public:
    void push_device_event(ports::DeviceEvent) override {}
};

// A stream whose thread plays a tone with a little noise, kTotalFrames in all, then goes quiet.
class GeneratedStream final : public capture::AudioStream {
  public:
    GeneratedStream(ports::Voice voice, double tone_hz, capture::InputCallback on_data,
                    std::shared_ptr<Progress> progress)
        : thread_([this, voice, tone_hz, on_data = std::move(on_data),
                   progress = std::move(progress)] { run(voice, tone_hz, on_data, *progress); }) {}
    ~GeneratedStream() override {
        stop_ = true;
        thread_.join();
    }

  private:
    void run(ports::Voice voice, double tone_hz, const capture::InputCallback& on_data,
             Progress& progress) {
        // One second of audio, made once and played in a loop, so that the generator's own CPU
        // time stays out of the figures (a whole number of tone periods and of buffers).
        std::vector<float> second(std::size_t{kDeviceRateHz} * kDeviceChannels);
        std::uint32_t noise = 12345;
        const double step = 2.0 * std::numbers::pi * tone_hz / kDeviceRateHz;
        for (std::uint32_t i = 0; i < kDeviceRateHz; ++i) {
            noise = noise * 1664525u + 1013904223u;
            const float hiss = (static_cast<float>(noise >> 8) / 16777216.0f - 0.5f) * 0.02f;
            const float value = static_cast<float>(0.3 * std::sin(step * i)) + hiss;
            second[2 * i] = value;
            second[2 * i + 1] = value;
        }
        for (std::uint64_t frame = 0; frame < kTotalFrames && !stop_; frame += kBufferFrames) {
            const std::uint64_t sent_16k = frame / (kDeviceRateHz / recording_files::kSampleRateHz);
            if (sent_16k > kMaxLeadSamples)
                progress.wait_for(voice, sent_16k - kMaxLeadSamples, stop_);
            const std::size_t offset = (frame % kDeviceRateHz) * kDeviceChannels;
            on_data(
                std::span<const float>(second).subspan(offset, kBufferFrames * kDeviceChannels));
        }
        while (!stop_)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }

    std::atomic<bool> stop_{false};
    std::thread thread_;
};

class GeneratedHost final : public capture::AudioHost {
  public:
    explicit GeneratedHost(std::shared_ptr<Progress> progress) : progress_(std::move(progress)) {}

    std::optional<capture::AudioDevice> default_input_device() override { return microphone(); }
    std::optional<capture::AudioDevice> default_output_device() override { return speakers(); }
    std::expected<std::vector<capture::AudioDevice>, std::string> input_devices() override {
        return std::vector<capture::AudioDevice>{microphone()};
    }
    std::expected<capture::StreamFormat, std::string> default_input_format(
        const capture::AudioDevice& device) override {
        if (device.direction != capture::DeviceDirection::Input)
            return std::unexpected(std::string("not an input"));
        return format();
    }
    std::expected<capture::StreamFormat, std::string> default_output_format(
        const capture::AudioDevice&) override {
        return format();
    }
    std::expected<std::unique_ptr<capture::AudioStream>, std::string> start_input_stream(
        const capture::AudioDevice& device, const capture::StreamFormat&,
        capture::InputCallback on_data, capture::StreamErrorCallback) override {
        const bool own = device.direction == capture::DeviceDirection::Input;
        return std::make_unique<GeneratedStream>(own ? ports::Voice::Own : ports::Voice::Remote,
                                                 own ? 220.0 : 330.0, std::move(on_data),
                                                 progress_);
    }

  private:
    static capture::AudioDevice microphone() {
        return {.id = "gen-in",
                .name = "Generated microphone",
                .direction = capture::DeviceDirection::Input};
    }
    static capture::AudioDevice speakers() {
        return {.id = "gen-out",
                .name = "Generated speakers",
                .direction = capture::DeviceDirection::Output};
    }
    static capture::StreamFormat format() {
        return {.channels = kDeviceChannels,
                .sample_rate_hz = kDeviceRateHz,
                .format = capture::SampleFormat::F32};
    }
    std::shared_ptr<Progress> progress_;
};

double cpu_seconds() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    const auto seconds = [](const timeval& t) { return t.tv_sec + t.tv_usec / 1e6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

void BM_RecordTenMinutes(benchmark::State& state) {
    for (auto _ : state) {
        sorvenda::testing::TempDir scratch;
        const std::filesystem::path folder = scratch.path() / "meetings" / "1";
        std::filesystem::create_directories(folder);
        auto own = capture::create_voice_writer(folder, ports::Voice::Own);
        auto remote = capture::create_voice_writer(folder, ports::Voice::Remote);
        if (!own || !remote) {
            state.SkipWithError("the recording files cannot be made");
            return;
        }
        auto capture_state =
            std::make_shared<capture::CaptureState>(std::move(*own), std::move(*remote));
        auto progress = std::make_shared<Progress>();

        const double rss_before = sorvenda::bench::status_kib("VmRSS");
        const double cpu_before = cpu_seconds();
        const auto wall_before = Clock::now();

        capture::AudioCaptureLauncher launcher(
            [progress] { return std::make_unique<GeneratedHost>(progress); });
        auto handle =
            launcher.start_capture(std::make_shared<CountingSink>(capture_state, progress),
                                   std::make_shared<NoEvents>(), std::nullopt);
        if (!handle) {
            state.SkipWithError(handle.error().message().c_str());
            return;
        }

        for (const std::uint64_t minute : {1u, 5u, 10u}) {
            // The resampler keeps a few samples back, so the last minute is not quite whole.
            const std::uint64_t target =
                minute * 60 * recording_files::kSampleRateHz -
                (minute == kAudioMinutes ? recording_files::kSampleRateHz : 0);
            if (!progress->wait_for_both(target, std::chrono::minutes(5))) {
                state.SkipWithError("the capture thread stopped writing");
                return;
            }
            const std::string at = std::to_string(minute) + "min";
            state.counters["rss_kib_" + at] = sorvenda::bench::status_kib("VmRSS");
            state.counters["peak_rss_kib_" + at] = sorvenda::bench::status_kib("VmHWM");
            state.counters["cpu_s_per_audio_min_" + at] =
                (cpu_seconds() - cpu_before) / static_cast<double>(minute);
        }
        handle->reset();  // ends the capture thread and its streams
        const double cpu_total = cpu_seconds() - cpu_before;
        const double wall_total = std::chrono::duration<double>(Clock::now() - wall_before).count();

        auto samples = capture::finish_capture(*capture_state, folder);
        if (!samples) {
            state.SkipWithError(samples.error().text().c_str());
            return;
        }
        state.counters["rss_kib_before"] = rss_before;
        state.counters["cpu_s_per_audio_min"] = cpu_total / kAudioMinutes;
        state.counters["realtime_factor"] = kAudioMinutes * 60.0 / wall_total;
        state.counters["own_samples"] = static_cast<double>(samples->own);
        state.counters["remote_samples"] = static_cast<double>(samples->remote);
    }
}

BENCHMARK(BM_RecordTenMinutes)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
