// The same 300,000 transcript lines searched as 1,000 meetings of 300 lines and as 10,000 meetings
// of 30 (and 50,000 of 30), with minutes, named speakers and 2,000 dictionary entries, on real
// database files, as the search command runs it: the meeting list, the search over every meeting
// with its own line readers, and the reply written out. Two queries: one that no text holds and a
// kana pair that about 1 % of lines hold. At the end, the ratio of the 10,000-meeting archive to
// the 1,000-meeting one, which holds the same lines. The same search with 0 to 3 threads of its own
// beside the calling one, for choosing the count on few or busy cores. Last, the first search
// after one small write (a line edited, a meeting renamed, a dictionary entry edited) as a ratio
// to the search after it, at 10,000 and 50,000 meetings, in process CPU.

#include <benchmark/benchmark.h>

#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include <time.h>

#include <algorithm>

#include "app/meeting_search.h"
#include "archive_shapes.h"
#include "store/dictionary_entries.h"
#include "store/meetings.h"
#include "store/transcript_lines.h"

namespace {

namespace store = sorvenda::store;
using sorvenda::bench::ArchiveShape;

constexpr ArchiveShape kLong{1'000, 300};
constexpr ArchiveShape kMany{10'000, 30};
constexpr ArchiveShape kYears{50'000, 30};

sorvenda::app::LineTextsReaders archive_readers(const store::MeetingStore& archive) {
    return [&archive]() {
        return sorvenda::app::stored_lines_reader(std::make_shared<store::LineTextReader>(archive));
    };
}

double process_seconds() {
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

// The process CPU of one search as the command runs it; negative when it failed.
double time_one_search(const store::MeetingStore& archive,
                       const sorvenda::app::LineTextsReaders& readers, const std::string& query) {
    const double started = process_seconds();
    auto list = store::read_meetings(archive);
    if (!list)
        return -1.0;
    auto found = sorvenda::app::run_meeting_search(archive, std::move(*list), query, readers);
    if (!found)
        return -1.0;
    (void)sorvenda::app::meeting_hits_json(*found).size();
    return process_seconds() - started;
}

// The first search after each kind of small write over the search after it, medians of a few
// rounds on a store of its own.
int print_first_search_after_a_write(const char* name, ArchiveShape shape) {
    auto opened = sorvenda::bench::open_archive(shape);
    if (!opened)
        return 1;
    const store::MeetingStore& archive = *opened;
    const auto readers = archive_readers(archive);
    const std::string query = "ノカ";
    if (time_one_search(archive, readers, query) < 0)
        return 1;
    using Write = std::function<bool(int round)>;
    const std::vector<std::pair<const char*, Write>> writes = {
        {"a line edited",
         [&](int round) {
             return store::write_line_edit(archive, 1 + round, 0, fmt::format("直した {}", round))
                 .has_value();
         }},
        {"a meeting renamed",
         [&](int round) {
             return store::rename_meeting_title(archive, 2 + round, fmt::format("改名 {}", round))
                 .has_value();
         }},
        {"a dictionary entry edited",
         [&](int round) {
             return store::write_dictionary_entry(archive, 1, fmt::format("語{}", round % 2),
                                                  {"ごい", "ゴイ"})
                 .has_value();
         }},
    };
    constexpr int kRounds = 5;
    for (const auto& [what, write] : writes) {
        std::vector<double> ratios;
        std::vector<double> firsts;
        for (int round = 0; round < kRounds; ++round) {
            if (!write(round))
                return 1;
            const double first = time_one_search(archive, readers, query);
            const double next = time_one_search(archive, readers, query);
            if (first < 0 || next <= 0)
                return 1;
            firsts.push_back(first);
            ratios.push_back(first / next);
        }
        std::ranges::sort(ratios);
        std::ranges::sort(firsts);
        std::printf("FirstSearchAfterWrite/%s/%s: %.1f ms, %.2fx the next search (aim <= 1.2x)\n",
                    name, what, firsts[kRounds / 2] * 1e3, ratios[kRounds / 2]);
    }
    return 0;
}

// `threads`: the search's own threads beside the calling one, or its choice for this machine.
void BM_Search(benchmark::State& state, ArchiveShape shape, std::string query,
               std::optional<std::size_t> threads) {
    const auto opened = sorvenda::bench::open_archive(shape);
    if (!opened) {
        state.SkipWithError("the store could not be filled");
        return;
    }
    const store::MeetingStore& archive = *opened;
    const auto readers = archive_readers(archive);
    std::size_t meetings = 0;
    std::size_t bytes = 0;
    for (auto _ : state) {
        auto list = store::read_meetings(archive);
        auto found = list ? sorvenda::app::run_meeting_search(
                                archive, std::move(*list), query, readers, {},
                                threads.value_or(sorvenda::app::line_search_threads()))
                          : std::unexpected(list.error());
        if (!found) {
            state.SkipWithError("the search failed");
            return;
        }
        meetings = found->size();
        bytes = sorvenda::app::meeting_hits_json(*found).size();
    }
    state.counters["meetings_found"] = static_cast<double>(meetings);
    state.counters["reply_bytes"] = static_cast<double>(bytes);
}

}  // namespace

int main(int argc, char** argv) {
    for (const char* query : {"保管期限", "ノカ"}) {
        for (const auto& [name, shape, iterations] :
             {std::tuple("1000x300", kLong, 3), std::tuple("10000x30", kMany, 3),
              std::tuple("50000x30", kYears, 1)}) {
            sorvenda::bench::configure_archive_benchmark(
                benchmark::RegisterBenchmark(fmt::format("Search/{}/{}", name, query).c_str(),
                                             BM_Search, shape, std::string(query), std::nullopt),
                iterations);
        }
    }
    // How many threads serve best where the cores are few or busy: run under taskset with a
    // load beside it.
    for (std::size_t threads = 0; threads <= 3; ++threads) {
        sorvenda::bench::configure_archive_benchmark(
            benchmark::RegisterBenchmark(
                fmt::format("SearchThreads/10000x30/ノカ/threads:{}", threads).c_str(), BM_Search,
                kMany, std::string("ノカ"), threads),
            3);
    }
    sorvenda::bench::RatioReporter reporter;
    if (int failed = sorvenda::bench::run_interleaved(argc, argv, reporter))
        return failed;
    for (const char* query : {"保管期限", "ノカ"}) {
        reporter.print_ratio(fmt::format("Search/10000x30/{}", query),
                             fmt::format("Search/1000x300/{}", query), 1.4);
    }
    for (const auto& [name, shape] :
         {std::pair("10000x30", kMany), std::pair("50000x30", kYears)}) {
        if (print_first_search_after_a_write(name, shape) != 0) {
            std::fprintf(stderr, "the search after a write failed\n");
            return 1;
        }
    }
    benchmark::Shutdown();
    return 0;
}
