// The transcript tab of a 30-line meeting as the command answers it, in an archive of 10,000
// meetings with 2,000 dictionary entries, in the same archive without a dictionary, and in one
// of 100 meetings with the entries, on real database files. At the end, the ratio of the view
// with the dictionary to the view without.

#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <tuple>

#include "archive_shapes.h"
#include "commands/transcript_commands.h"
#include "core_support.h"
#include "transcript_timing.h"

namespace {

using sorvenda::bench::ArchiveShape;

void BM_GetTranscript(benchmark::State& state, ArchiveShape shape) {
    sorvenda::bench::time_get_transcript(state, sorvenda::bench::archive_core(shape),
                                         shape.meetings / 2);
}

}  // namespace

int main(int argc, char** argv) {
    for (const auto& [name, shape] :
         {std::tuple("10000_meetings/2000_entries", ArchiveShape{10'000, 30}),
          std::tuple("10000_meetings/no_entries", ArchiveShape{10'000, 30, false}),
          std::tuple("100_meetings/2000_entries", ArchiveShape{100, 30})}) {
        sorvenda::bench::configure_archive_benchmark(
            benchmark::RegisterBenchmark(fmt::format("GetTranscript/{}", name).c_str(),
                                         BM_GetTranscript, shape),
            200);
    }
    sorvenda::bench::RatioReporter reporter;
    if (int failed = sorvenda::bench::run_interleaved(argc, argv, reporter))
        return failed;
    reporter.print_ratio("GetTranscript/10000_meetings/2000_entries",
                         "GetTranscript/10000_meetings/no_entries", 1.5);
    benchmark::Shutdown();
    return 0;
}
