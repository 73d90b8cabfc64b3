// The transcript tab of a meeting as the command answers it, on real database files: a 30-line
// meeting in an archive of 10,000 meetings with 2,000 dictionary entries and in the same archive
// without a dictionary, in archives of 100 and of 50,000 such meetings with the entries, and a
// 300-line meeting in an archive of 1,000 with and without them, each view built (not the kept one
// read again). At the end, the ratios of the view with the dictionary to the view without, and of
// the largest archive to the 10,000.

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
                                         shape.meetings / 2, shape.meetings / 2 + 1);
}

}  // namespace

int main(int argc, char** argv) {
    for (const auto& [name, shape] :
         {std::tuple("10000_meetings/2000_entries", ArchiveShape{10'000, 30}),
          std::tuple("10000_meetings/no_entries", ArchiveShape{10'000, 30, false}),
          std::tuple("100_meetings/2000_entries", ArchiveShape{100, 30}),
          std::tuple("50000_meetings/2000_entries", ArchiveShape{50'000, 30}),
          std::tuple("1000x300/2000_entries", ArchiveShape{1'000, 300}),
          std::tuple("1000x300/no_entries", ArchiveShape{1'000, 300, false})}) {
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
    reporter.print_ratio("GetTranscript/1000x300/2000_entries", "GetTranscript/1000x300/no_entries",
                         1.5);
    reporter.print_ratio("GetTranscript/50000_meetings/2000_entries",
                         "GetTranscript/10000_meetings/2000_entries", 1.5);
    benchmark::Shutdown();
    return 0;
}
