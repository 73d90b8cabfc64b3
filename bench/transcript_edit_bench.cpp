// A corrected line saved in a 4-hour meeting (5,000 lines) beside one saved in a short meeting
// (60 lines), with 2,000 dictionary entries, on real database files, as the command answers it
// after the page has shown the transcript: the whole view after the change, written out as the
// page receives it. The view read with nothing changed is timed beside it, at both sizes. At the
// end, the ratios of one run.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>
#include <string>
#include <tuple>

#include <fmt/format.h>

#include "archive_shapes.h"
#include "commands/transcript_commands.h"
#include "core_support.h"
#include "transcript_timing.h"

namespace {

using sorvenda::bench::ArchiveShape;

using sorvenda::bench::archive_core;

// Each save changes the line in the middle, to one of two texts in turn.
void BM_EditLine(benchmark::State& state, ArchiveShape shape) {
    const auto core = archive_core(shape);
    if (!core) {
        state.SkipWithError("the store could not be filled");
        return;
    }
    const std::int64_t meeting = 1;
    const auto position = static_cast<std::uint64_t>(shape.lines / 2);
    // The page shows the transcript before a line is saved in it.
    if (!sorvenda::commands::get_transcript(*core, meeting)) {
        state.SkipWithError("the view failed");
        return;
    }
    std::size_t bytes = 0;
    std::uint64_t n = 0;
    for (auto _ : state) {
        auto view = sorvenda::commands::edit_transcript_line(
            *core, meeting, position, fmt::format("直した文 {} です", n++ % 2));
        if (!view) {
            state.SkipWithError("the save failed");
            return;
        }
        bytes = view->text->size();
    }
    state.counters["reply_bytes"] = static_cast<double>(bytes);
}

void BM_GetTranscript(benchmark::State& state, ArchiveShape shape) {
    sorvenda::bench::time_get_transcript(state, archive_core(shape), 1);
}

}  // namespace

int main(int argc, char** argv) {
    for (const auto& [name, shape] : {std::tuple("5000_lines", ArchiveShape{1, 5'000}),
                                      std::tuple("60_lines", ArchiveShape{1, 60})}) {
        sorvenda::bench::configure_archive_benchmark(
            benchmark::RegisterBenchmark(fmt::format("EditLine/{}", name).c_str(), BM_EditLine,
                                         shape),
            shape.lines > 1'000 ? 20 : 200);
        sorvenda::bench::configure_archive_benchmark(
            benchmark::RegisterBenchmark(fmt::format("GetTranscript/{}", name).c_str(),
                                         BM_GetTranscript, shape),
            shape.lines > 1'000 ? 20 : 200);
    }
    sorvenda::bench::RatioReporter reporter;
    if (int failed = sorvenda::bench::run_interleaved(argc, argv, reporter))
        return failed;
    reporter.print_ratio("EditLine/5000_lines", "EditLine/60_lines", 2.0);
    benchmark::Shutdown();
    return 0;
}
