// Answers a language-model server should never give, read by the minutes job against the stand-in
// server as a real child: an answer without a length that never ends (2,000 MB of spaces), one of
// 32 MiB in chunks of 1 KiB, and one that trickles a byte every 50 ms after its head.
// BM_Answer_<stream>: the time until the job gives up, and the peak resident memory of this
// process while it reads (and its growth over the size before), which must stay near the answer
// size limit however much is sent.
// BM_RunawayNotes/<chunks>: a server that ignores max_tokens answers every note with 1.3 million
// characters; the job's time and peak memory stay those of one such note, for 10 chunks as for 31.
// BM_CancelWhileBuilding/<MiB>: the cancel comes as the request of one transcript line of that size
// is built; the time from the cancel to the job's end stays the same at 2 MiB and at 24 MiB.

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

recognition::PathSettings fake_server_settings(const testing::TempDir& dir, const Json& script) {
    testing::write_file_bytes(dir / "model.gguf", script.dump());
    return recognition::PathSettings(
        dir / "data",
        base::Environment::from_map({{"SORVENDA_LLAMA_EXE", SORVENDA_FAKE_LLAMA},
                                     {"SORVENDA_LLAMA_MODEL", (dir / "model.gguf").string()}}));
}

// The job once an iteration: the peak resident memory, its growth over the size before (what the
// answers cost beyond what the process held), and how the job ended.
void run_job_measured(benchmark::State& state, const recognition::PathSettings& settings,
                      const std::vector<ports::SpeakerLine>& lines,
                      const minutes_llm::ServerTimings& timings = {}) {
    platform::ProcessGroupStarter starter;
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
    state.counters["growth_MiB"] = peak - before;
    state.SetLabel(outcome);
}

void run_stream(benchmark::State& state, const Json& stream) {
    testing::TempDir dir;
    const auto settings = fake_server_settings(
        dir, {{"replies", {{{"content", "## 議題\n- 予算"}, {"stream", stream}}}}});
    minutes_llm::ServerTimings timings;
    // The trickle ends by the budget; a shorter one keeps the run short.
    timings.chat_read_budget = 3000ms;
    run_job_measured(state, settings, {{"予算の話です", transcript::Speaker::own()}}, timings);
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

void BM_RunawayNotes(benchmark::State& state) {
    testing::TempDir dir;
    const auto settings =
        fake_server_settings(dir, {{"replies", {{{"content", std::string(1'300'000, 'x')}}}}});
    // One chunk a line.
    run_job_measured(
        state, settings,
        std::vector<ports::SpeakerLine>(static_cast<std::size_t>(state.range(0)),
                                        {std::string(3000, 'a'), transcript::Speaker::own()}));
}

// Asks to cancel from the first progress on, which the job reports just before its first request.
class CancelAtFirstRequest final : public ports::StageReporter {
  public:
    std::chrono::steady_clock::time_point cancelled_at{};
    void report(float) override {
        if (cancelled_at == std::chrono::steady_clock::time_point{})
            cancelled_at = std::chrono::steady_clock::now();
    }
    bool cancel_requested() override {
        return cancelled_at != std::chrono::steady_clock::time_point{};
    }
    bool paused() override { return false; }
};

void BM_CancelWhileBuilding(benchmark::State& state) {
    testing::TempDir dir;
    const auto settings =
        fake_server_settings(dir, {{"replies", {{{"content", "## 議題\n- 予算"}}}}});
    platform::ProcessGroupStarter starter;
    // Control characters take the JSON writer longest.
    const std::vector<ports::SpeakerLine> lines = {
        {std::string(static_cast<std::size_t>(state.range(0)) << 20, '\x01'),
         transcript::Speaker::own()}};
    double cancel_ms = 0;
    std::string outcome;
    for (auto _ : state) {
        CancelAtFirstRequest reporter;
        auto result =
            minutes_llm::run_minutes_llm_job(settings, starter, lines, {}, false, reporter);
        cancel_ms =
            std::max(cancel_ms, std::chrono::duration<double, std::milli>(
                                    std::chrono::steady_clock::now() - reporter.cancelled_at)
                                    .count());
        outcome = result ? "read" : result.error().debug();
    }
    state.counters["cancel_ms"] = cancel_ms;
    state.SetLabel(outcome);
}

BENCHMARK(BM_Answer_NoLengthFlood)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Answer_SmallChunks)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Answer_Trickle)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RunawayNotes)->Arg(10)->Arg(31)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CancelWhileBuilding)->Arg(2)->Arg(24)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
