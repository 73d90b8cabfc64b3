// Answers a language-model server should never give, read by the minutes job against the stand-in
// server as a real child: an answer without a length that never ends (2,000 MB of spaces), one of
// 32 MiB in chunks of 1 KiB, and one that trickles a byte every 50 ms after its head.
// BM_Answer_<stream>: the time until the job gives up, and the peak resident memory of this
// process while it reads (and its growth over the size before), which must stay near the answer
// size limit however much is sent.

#include <benchmark/benchmark.h>

#include <chrono>
#include <string>
#include <string_view>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "minutes_llm/server_job.h"
#include "platform/process_group.h"
#include "testing/temp_dir.h"

#include "bench_support.h"

namespace {

using namespace sorvenda;
using namespace std::chrono_literals;
using Json = nlohmann::json;

void run_stream(benchmark::State& state, const Json& stream) {
    testing::TempDir dir;
    const Json script = {{"replies", {{{"content", "## 議題\n- 予算"}, {"stream", stream}}}}};
    testing::write_file_bytes(dir / "model.gguf", script.dump());
    const recognition::PathSettings settings(
        dir / "data",
        base::Environment::from_map({{"SORVENDA_LLAMA_EXE", SORVENDA_FAKE_LLAMA},
                                     {"SORVENDA_LLAMA_MODEL", (dir / "model.gguf").string()}}));
    platform::ProcessGroupStarter starter;
    const std::vector<ports::SpeakerLine> lines = {{"予算の話です", transcript::Speaker::own()}};
    minutes_llm::ServerTimings timings;
    // The trickle ends by the budget; a shorter one keeps the run short.
    timings.chat_read_budget = 3000ms;
    double peak = 0;
    double before = 0;
    std::string outcome;
    for (auto _ : state) {
        bench::QuietReporter reporter;
        bench::reset_peak_memory();
        before = bench::status_mib("VmRSS");
        auto result = minutes_llm::run_minutes_llm_job(settings, starter, lines, {}, false,
                                                       reporter, timings);
        peak = std::max(peak, bench::status_mib("VmHWM"));
        outcome = result ? "read" : result.error().debug();
    }
    state.counters["peak_rss_MiB"] = peak;
    // The growth while reading: what the answer cost beyond what the process held before.
    state.counters["growth_MiB"] = peak - before;
    state.SetLabel(outcome);
}

void BM_Answer_NoLengthFlood(benchmark::State& state) {
    run_stream(state, {{"kind", "flood"}, {"bytes", std::size_t{2000} << 20}});
}
void BM_Answer_SmallChunks(benchmark::State& state) {
    run_stream(state,
               {{"kind", "chunks"}, {"bytes", std::size_t{32} << 20}, {"chunk_bytes", 1024}});
}
void BM_Answer_Trickle(benchmark::State& state) {
    run_stream(state, {{"kind", "trickle"}, {"every_ms", 50}, {"for_ms", 600'000}});
}

BENCHMARK(BM_Answer_NoLengthFlood)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Answer_SmallChunks)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Answer_Trickle)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
