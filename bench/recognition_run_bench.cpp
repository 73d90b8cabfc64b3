// Recognition runs whose program misbehaves.
//
// A program that writes 3,000 MB without a line feed: "x" alone, or progress
// events each ended by a carriage return only. The reader keeps at most one line of
// kMaxLineBytes, so the run ends early and the process's peak resident size stays near that
// line, however long the stream would be. Printed: the process's peak resident size so far
// (peak_rss_mb). The aim is under 150 MB for one stream: run one at a time with
// --benchmark_filter (under ASan with ASAN_OPTIONS=quarantine_size_mb=0, as its quarantine keeps
// freed blocks resident).

// A program that stops (SIGSTOP) or kills (SIGKILL) its keeper, its own parent, and leaves a
// grandchild outside its group and session holding the output open: the time from the cancel to
// the run's answer (cancel_ms), or with the keeper killed the whole run, which then ends by
// itself (run_ms). The aim is under 1 s, so that SIGTERM ends the application well
// within 5 s.

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <optional>
#include <string>

#include "platform/process_group.h"
#include "recognition/sidecar_run.h"

#include "bench_support.h"

namespace {

using sorvenda::ports::StageReporter;
using sorvenda::recognition::CommandLine;

void run_stream(benchmark::State& state, const std::string& pipeline) {
    sorvenda::platform::ProcessGroupStarter starter;
    sorvenda::bench::QuietReporter reporter;
    const CommandLine command{"/bin/sh", {"-c", pipeline + " | head -c 3000000000"}};
    for (auto _ : state) {
        auto result = sorvenda::recognition::run_sidecar(
            starter, command, reporter, sorvenda::recognition::kTranscriptionLabel);
        benchmark::DoNotOptimize(result);
        if (result.has_value())
            state.SkipWithError("the endless line was taken as output");
    }
    state.counters["peak_rss_mb"] = sorvenda::bench::status_mib("VmHWM");
    std::printf("peak resident size: %.1f MB\n", sorvenda::bench::status_mib("VmHWM"));
}

void BM_EndlessLine(benchmark::State& state) {
    run_stream(state, "yes x | tr -d '\\n'");
}
BENCHMARK(BM_EndlessLine)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_CarriageReturnProgress(benchmark::State& state) {
    run_stream(state,
               "yes '{\"event\":\"progress\",\"done_seconds\":1,\"total_seconds\":2}' | tr '\\n' "
               "'\\r'");
}
BENCHMARK(BM_CarriageReturnProgress)->Iterations(1)->Unit(benchmark::kMillisecond);

// Asks for the cancel from the first progress event on, which the program sends once its keeper
// is stopped or dead, and notes when that was.
class CancellingReporter final : public StageReporter {
  public:
    void report(float) override {
        if (!asked_at)
            asked_at = std::chrono::steady_clock::now();
    }
    bool cancel_requested() override { return asked_at.has_value(); }
    bool paused() override { return false; }

    std::optional<std::chrono::steady_clock::time_point> asked_at;
};

void run_cancel(benchmark::State& state, const std::string& signal) {
    sorvenda::platform::ProcessGroupStarter starter;
    const CommandLine command{
        "/bin/sh",
        {"-c",
         "setsid sleep 30 & kill -" + signal +
             " $PPID; echo '{\"event\":\"progress\",\"done_seconds\":1,\"total_seconds\":2}'; "
             "sleep 30"}};
    double total_ms = 0;
    for (auto _ : state) {
        CancellingReporter reporter;
        auto result = sorvenda::recognition::run_sidecar(
            starter, command, reporter, sorvenda::recognition::kTranscriptionLabel);
        const auto now = std::chrono::steady_clock::now();
        if (!reporter.asked_at) {
            state.SkipWithError("the run ended before the program's line");
            break;
        }
        total_ms += std::chrono::duration<double, std::milli>(now - *reporter.asked_at).count();
        benchmark::DoNotOptimize(result);
    }
    state.counters["cancel_ms"] = total_ms / static_cast<double>(state.iterations());
}

void BM_CancelWithStoppedKeeper(benchmark::State& state) {
    run_cancel(state, "STOP");
}
BENCHMARK(BM_CancelWithStoppedKeeper)->Iterations(3)->Unit(benchmark::kMillisecond);

// The program dies with its keeper, so the run ends without a cancel: the whole run (run_ms).
void BM_RunEndsWithKilledKeeper(benchmark::State& state) {
    sorvenda::platform::ProcessGroupStarter starter;
    sorvenda::bench::QuietReporter reporter;
    const CommandLine command{"/bin/sh", {"-c", "setsid sleep 30 & kill -KILL $PPID; sleep 30"}};
    double total_ms = 0;
    for (auto _ : state) {
        const auto begin = std::chrono::steady_clock::now();
        auto result = sorvenda::recognition::run_sidecar(
            starter, command, reporter, sorvenda::recognition::kTranscriptionLabel);
        total_ms +=
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - begin)
                .count();
        benchmark::DoNotOptimize(result);
    }
    state.counters["run_ms"] = total_ms / static_cast<double>(state.iterations());
}
BENCHMARK(BM_RunEndsWithKilledKeeper)->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
