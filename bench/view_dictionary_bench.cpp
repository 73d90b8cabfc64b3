// The dictionary's share of a transcript view of a 30-line meeting, in an archive of 10,000
// meetings with 2,000 dictionary entries and in the same archive without them, on real database
// files: the meeting's lines read and each line's corrected pieces made, once with a matcher built
// from the entries read for the view (as every view did, twice: for the pieces and for the count
// of changed lines), once with the store's kept matcher. At the end, each over the view without
// entries.

#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include "archive_shapes.h"
#include "store/dictionary_entries.h"
#include "store/kept_dictionary.h"
#include "store/transcript_lines.h"

namespace {

namespace store = sorvenda::store;
namespace dictionary = sorvenda::dictionary;
using sorvenda::bench::ArchiveShape;

enum class Matcher { built_per_view, kept };

void BM_ViewDictionary(benchmark::State& state, ArchiveShape shape, Matcher kind) {
    const auto opened = sorvenda::bench::open_archive(shape);
    if (!opened) {
        state.SkipWithError("the store could not be filled");
        return;
    }
    const store::MeetingStore& archive = *opened;
    const std::int64_t meeting = shape.meetings / 2;
    std::size_t pieces = 0;
    for (auto _ : state) {
        auto lines = store::read_transcript_lines(archive, meeting);
        std::shared_ptr<const dictionary::DictionaryMatcher> matcher;
        if (kind == Matcher::kept) {
            if (auto kept = store::kept_dictionary_matcher(archive))
                matcher = *kept;
        } else if (auto entries = store::read_dictionary_entries(archive)) {
            matcher = std::make_shared<const dictionary::DictionaryMatcher>(
                dictionary::build_dictionary_matcher(std::move(*entries)));
        }
        if (!lines || !matcher) {
            state.SkipWithError("the store could not be read");
            return;
        }
        pieces = 0;
        for (const auto& line : *lines)
            pieces += dictionary::apply_dictionary(line.text, *matcher).size();
        benchmark::DoNotOptimize(pieces);
    }
    state.counters["pieces"] = static_cast<double>(pieces);
}

}  // namespace

int main(int argc, char** argv) {
    const ArchiveShape with{10'000, 30};
    const ArchiveShape without{10'000, 30, false};
    for (const auto& [name, shape, kind] :
         {std::tuple("ViewDictionary/2000_entries/built_per_view", with, Matcher::built_per_view),
          std::tuple("ViewDictionary/2000_entries/kept", with, Matcher::kept),
          std::tuple("ViewDictionary/no_entries/kept", without, Matcher::kept)}) {
        sorvenda::bench::configure_archive_benchmark(
            benchmark::RegisterBenchmark(name, BM_ViewDictionary, shape, kind), 200);
    }
    sorvenda::bench::RatioReporter reporter;
    if (int failed = sorvenda::bench::run_interleaved(argc, argv, reporter))
        return failed;
    reporter.print_ratio("ViewDictionary/2000_entries/built_per_view",
                         "ViewDictionary/no_entries/kept", 1.5);
    reporter.print_ratio("ViewDictionary/2000_entries/kept", "ViewDictionary/no_entries/kept", 1.5);
    benchmark::Shutdown();
    return 0;
}
