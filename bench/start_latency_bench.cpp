// How long after start_capture returns (the moment start_recording answers) the first own and
// remote samples arrive, beside how long the PulseAudio client parec takes from its start to its
// first byte on the same server. Needs the test server of scripts/test-pulse (PULSE_SERVER).

#include <benchmark/benchmark.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "capture/capture_thread.h"
#include "platform/pulse_audio_host.h"
#include "platform/pulse_test_server.h"

namespace {

namespace pt = sorvenda::platform::test;
namespace ports = sorvenda::ports;
using Clock = std::chrono::steady_clock;

// Notes when the first chunk of each voice arrives.
class FirstChunks final : public ports::ChunkSink {
  public:
    // Runs under the same lock as the waiting side. Only a voice's first chunk with samples sets
    // its time; empty chunks and later ones leave it unchanged.
    void write_chunk(const ports::CaptureChunk& chunk) override {
        std::scoped_lock lock(mutex_);
        // Any voice other than Own counts as remote.
        auto& at = chunk.voice == ports::Voice::Own ? own_ : remote_;
        if (!at && !chunk.samples.empty())
            at = Clock::now();
        if (own_ && remote_)
            both_.notify_all();
    }
    // Returns at once if both voices have already arrived, since the condition is checked before
    // sleeping; false means the limit passed with at least one voice still missing.
    bool wait_both(std::chrono::seconds limit) {
        std::unique_lock lock(mutex_);
        return both_.wait_for(lock, limit, [&] { return own_ && remote_; });
    }
    // Reads without the lock or a check, so call it only after wait_both has returned true; from
    // then on neither time changes.
    Clock::time_point own() const { return *own_; }
    Clock::time_point remote() const { return *remote_; }

  private:
    std::mutex mutex_;
    std::condition_variable both_;
    std::optional<Clock::time_point> own_;
    std::optional<Clock::time_point> remote_;
};

class NoEvents final : public ports::DeviceEventSink {
  public:
    void push_device_event(ports::DeviceEvent) override {}
};

// Keeps the fraction: 1,500 microseconds give 1.5.
double ms(Clock::duration d) {
    return std::chrono::duration<double, std::milli>(d).count();
}

void BM_FirstSampleAfterStart(benchmark::State& state) {
    if (auto reason = pt::pulse_unreachable_reason()) {
        state.SkipWithError(reason->c_str());
        return;
    }
    auto launcher = sorvenda::platform::make_pulse_capture_launcher();
    double own_total = 0;
    double remote_total = 0;
    for (auto _ : state) {
        auto chunks = std::make_shared<FirstChunks>();
        auto handle = launcher->start_capture(chunks, std::make_shared<NoEvents>(), std::nullopt);
        // Taken before the handle is checked, so that nothing but the call itself lies ahead of
        // the zero point of both delays.
        const auto answered = Clock::now();
        if (!handle) {
            state.SkipWithError("the capture did not start");
            return;
        }
        if (!chunks->wait_both(std::chrono::seconds(10))) {
            state.SkipWithError("no samples within 10 s");
            return;
        }
        const double own = ms(chunks->own() - answered);
        const double remote = ms(chunks->remote() - answered);
        own_total += own;
        remote_total += remote;
        // The slower voice decides the round, and manual time is given in seconds: own 40 ms and
        // remote 65 ms report 0.065.
        state.SetIterationTime(std::max(own, remote) / 1000);
        // Ends this round's capture before the next one starts; with manual time, the teardown is
        // not counted.
        handle->reset();
    }
    // Each counter is a mean per round in milliseconds, whatever unit the benchmark's time is
    // shown in.
    state.counters["own_ms"] = own_total / static_cast<double>(state.iterations());
    state.counters["remote_ms"] = remote_total / static_cast<double>(state.iterations());
}
BENCHMARK(BM_FirstSampleAfterStart)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);

// parec from its start to its first byte, recording the test microphone as we do.
void BM_ParecFirstByte(benchmark::State& state) {
    if (auto reason = pt::pulse_unreachable_reason()) {
        state.SkipWithError(reason->c_str());
        return;
    }
    double total = 0;
    for (auto _ : state) {
        int out[2];
        if (pipe(out) != 0) {
            state.SkipWithError("pipe");
            return;
        }
        // Read before the fork, so that creating the process and loading parec count too.
        const auto started = Clock::now();
        const pid_t pid = fork();
        if (pid == 0) {
            // Makes the pipe parec's standard output; both original descriptors are then surplus
            // in the child.
            dup2(out[1], 1);
            close(out[0]);
            close(out[1]);
            execlp("parec", "parec", "--raw", "--format=s16le", "--rate=16000", "--channels=1",
                   "--latency-msec=20", "-d", pt::kMicSource, static_cast<char*>(nullptr));
            // Reached only if execlp failed. _exit leaves the parent's copied exit handlers and
            // stdio buffers alone.
            _exit(127);
        }
        // With the parent's write end closed, a parec that exits early hangs up the pipe and ends
        // the poll instead of using up the 10 seconds.
        close(out[1]);
        pollfd readable{out[0], POLLIN, 0};
        // A hangup without data also makes poll return 1, hence the separate POLLIN test.
        const bool got = poll(&readable, 1, 10'000) == 1 && (readable.revents & POLLIN);
        const auto first = Clock::now();
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
        close(out[0]);
        if (!got) {
            state.SkipWithError("parec gave nothing within 10 s");
            return;
        }
        total += ms(first - started);
        state.SetIterationTime(ms(first - started) / 1000);
    }
    state.counters["first_byte_ms"] = total / static_cast<double>(state.iterations());
}
BENCHMARK(BM_ParecFirstByte)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
