// A recognition run whose program writes 3,000 MB without a line feed: "x" alone, or progress
// events each ended by a carriage return only. The reader keeps at most one line of
// kMaxLineBytes, so the run ends early and the process's peak resident size stays near that
// line, however long the stream would be. Printed: the process's peak resident size so far
// (peak_rss_mb). The aim is under 150 MB for one stream: run one at a time with
// --benchmark_filter (under ASan with ASAN_OPTIONS=quarantine_size_mb=0, as its quarantine keeps
// freed blocks resident).

#include <benchmark/benchmark.h>

#include <cstdio>
#include <fstream>
#include <string>

#include "platform/process_group.h"
#include "recognition/sidecar_run.h"

namespace {

using sorvenda::ports::StageReporter;
using sorvenda::recognition::CommandLine;

class QuietReporter final : public StageReporter {
  public:
    void report(float) override {}
    bool cancel_requested() override { return false; }
    bool paused() override { return false; }
};

// VmHWM of this process, in megabytes.
double peak_rss_mb() {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);) {
        if (line.starts_with("VmHWM:"))
            return std::stod(line.substr(6)) / 1024.0;
    }
    return 0;
}

void run_stream(benchmark::State& state, const std::string& pipeline) {
    sorvenda::platform::ProcessGroupStarter starter;
    QuietReporter reporter;
    const CommandLine command{"/bin/sh", {"-c", pipeline + " | head -c 3000000000"}};
    for (auto _ : state) {
        auto result = sorvenda::recognition::run_sidecar(starter, command, reporter,
                                                         sorvenda::recognition::kTranscriptionLabel);
        benchmark::DoNotOptimize(result);
        if (result.has_value())
            state.SkipWithError("the endless line was taken as output");
    }
    state.counters["peak_rss_mb"] = peak_rss_mb();
    std::printf("peak resident size: %.1f MB\n", peak_rss_mb());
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

}  // namespace

BENCHMARK_MAIN();
