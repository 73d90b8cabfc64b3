// A dictionary entry edited through its command, as the page sends it, in archives of 1,000
// meetings of 300 lines, 10,000 and 50,000 of 30, each with 2,000 entries: the answer counts the
// places the entry changes in every stored line. Each edit gives the entry one of two variant
// lists in turn. At the end, the ratio of the largest archive to the archive of 1,000 meetings;
// the heap the first edit leaves kept, and the time it took, are counters.

#include <benchmark/benchmark.h>

#include <malloc.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <tuple>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "archive_shapes.h"
#include "commands/dictionary_commands.h"
#include "transcript_timing.h"

namespace {

using sorvenda::bench::ArchiveShape;

void BM_EditEntry(benchmark::State& state, ArchiveShape shape) {
    const auto core = sorvenda::bench::archive_core(shape);
    if (!core) {
        state.SkipWithError("the store could not be filled");
        return;
    }
    std::uint64_t n = 0;
    std::uint64_t replaced = 0;
    const auto heap = [] { return static_cast<double>(mallinfo2().uordblks); };
    const double heap_before = heap();
    double heap_after_first = 0;
    double first_ms = 0;
    for (auto _ : state) {
        const auto started = std::chrono::steady_clock::now();
        sorvenda::store::DictionaryEntryInput input{
            "会議", n++ % 2 == 0 ? std::vector<std::string>{"かいぎ", "あいう"}
                                 : std::vector<std::string>{"かいぎ", "かいき"}};
        auto saved = sorvenda::commands::edit_dictionary_entry(*core, 1, input);
        if (!saved) {
            state.SkipWithError("the edit failed");
            return;
        }
        replaced = (*saved)["replaced"].template get<std::uint64_t>();
        if (n == 1) {
            first_ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() -
                                                                 started)
                           .count();
            heap_after_first = heap();
        }
    }
    state.counters["replaced"] = static_cast<double>(replaced);
    // What the first edit left kept, per meeting of the archive.
    state.counters["kept_bytes_per_meeting"] = (heap_after_first - heap_before) / shape.meetings;
    // The first edit of a store opened anew reads every line once.
    state.counters["first_edit_ms"] = first_ms;
}

}  // namespace

int main(int argc, char** argv) {
    for (const auto& [name, shape] : {std::tuple("1000x300", ArchiveShape{1'000, 300}),
                                      std::tuple("10000x30", ArchiveShape{10'000, 30}),
                                      std::tuple("50000x30", ArchiveShape{50'000, 30})}) {
        sorvenda::bench::configure_archive_benchmark(
            benchmark::RegisterBenchmark(fmt::format("EditEntry/{}", name).c_str(), BM_EditEntry,
                                         shape),
            10);
    }
    sorvenda::bench::RatioReporter reporter;
    if (int failed = sorvenda::bench::run_interleaved(argc, argv, reporter))
        return failed;
    reporter.print_ratio("EditEntry/50000x30", "EditEntry/1000x300", 2.0);
    reporter.print_ratio("EditEntry/10000x30", "EditEntry/1000x300", 2.0);
    benchmark::Shutdown();
    return 0;
}
