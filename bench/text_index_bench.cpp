// The lines' text index taking up what another program wrote (a sync or restore tool writing
// lines by plain SQL in one transaction) beside the build of a store of the same lines made before
// the index, in wall time, in meetings of 3,600 lines; and, through both, the longest a small read
// of the store waited on a thread of its own: what the window's other commands wait meanwhile.
// Optionally a user adds dictionary entries beside them, each beside a search for its variants
// (`Busy` cases). At the end the ratio of the take-up to the build. The repair of a damaged index
// (its drop and build again) is timed the same way.

#include <benchmark/benchmark.h>

#include <sqlite3.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include <fmt/format.h>

#include "app/meeting_search.h"
#include "archive_shapes.h"
#include "bench_support.h"
#include "core_support.h"
#include "store/dictionary_changes.h"
#include "store/dictionary_entries.h"
#include "store/kept.h"
#include "store/store.h"
#include "testing/temp_dir.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr std::int64_t kMeetingLines = 3'600;

// Another program's connection to the store's file: plain SQLite, as a user's tool has it.
class Outside {
  public:
    explicit Outside(const std::filesystem::path& file) {
        if (sqlite3_open_v2(file.c_str(), &db_, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
            sqlite3_close_v2(db_);
            db_ = nullptr;
            return;
        }
        sqlite3_busy_timeout(db_, 60'000);
    }
    ~Outside() { sqlite3_close_v2(db_); }
    bool ok() const { return db_ != nullptr; }

    bool exec(const std::string& sql) { return exec(sql.c_str()); }
    bool exec(const char* sql) {
        return sqlite3_exec(db_, sql, nullptr, nullptr, nullptr) == SQLITE_OK;
    }

    // `lines` lines in meetings of kMeetingLines from meeting `first` on, in one transaction.
    bool write(std::int64_t first, std::int64_t lines) {
        std::mt19937 random(1968);
        sqlite3_stmt* stmt = nullptr;
        bool ok = exec("BEGIN") &&
                  sqlite3_prepare_v2(db_,
                                     "INSERT INTO transcript_lines (meeting_id, position, "
                                     "start_ms, end_ms, speaker, text) VALUES (?1, ?2, 0, 1, "
                                     "'own', ?3)",
                                     -1, &stmt, nullptr) == SQLITE_OK;
        for (std::int64_t n = 0; ok && n < lines; ++n) {
            if (n % kMeetingLines == 0)
                ok = exec(fmt::format("INSERT INTO meetings (id, title, started_at, "
                                      "duration_seconds, status) VALUES ({}, '定例', 0, 3600, "
                                      "'completed')",
                                      first + n / kMeetingLines)
                              .c_str());
            const std::string text = sorvenda::bench::archive_text(random, 20, 50);
            sqlite3_bind_int64(stmt, 1, first + n / kMeetingLines);
            sqlite3_bind_int64(stmt, 2, n % kMeetingLines);
            sqlite3_bind_text(stmt, 3, text.data(), static_cast<int>(text.size()),
                              SQLITE_TRANSIENT);
            ok = sqlite3_step(stmt) == SQLITE_DONE;
            sqlite3_reset(stmt);
        }
        sqlite3_finalize(stmt);
        return ok && exec("COMMIT");
    }

    // Whether any key is pending; a short read, so that the background's commits go on.
    bool pending() {
        sqlite3_stmt* stmt = nullptr;
        int found = SQLITE_ERROR;
        if (sqlite3_prepare_v2(db_, "SELECT 1 FROM line_text_pending LIMIT 1", -1, &stmt,
                               nullptr) == SQLITE_OK)
            found = sqlite3_step(stmt);
        sqlite3_finalize(stmt);
        return found != SQLITE_DONE;
    }

  private:
    sqlite3* db_ = nullptr;
};

// A dictionary entry's addition, as a user at the window makes it, and beside it its peer: a
// search for each of its variants, the lines the addition counts. The median time of each; the
// entry is deleted again after each addition, untimed.
class UserWork {
  public:
    explicit UserWork(const sorvenda::app::CoreState& core)
        : thread_([this, &core] {
              const std::vector<std::string> variants = {"あいう", "かいき"};
              for (std::uint64_t n = 0; !stop_; ++n) {
                  auto start = Clock::now();
                  for (const std::string& variant : variants)
                      (void)sorvenda::app::search_meetings_json(core, variant);
                  searches_.push_back(ms_since(start));
                  start = Clock::now();
                  auto added = sorvenda::store::add_dictionary_entry_checked(
                      core.store, *core.ports.clock, {fmt::format("追加語{}", n), variants});
                  const double took = ms_since(start);
                  if (!added) {
                      failed_ = true;
                      return;
                  }
                  counts_.push_back(took);
                  (void)sorvenda::store::delete_dictionary_entry_checked(core.store,
                                                                         added->entry.id);
              }
          }) {}
    void stop() {
        if (!stop_.exchange(true))
            thread_.join();
    }
    ~UserWork() { stop(); }
    void report(benchmark::State& state) {
        stop();
        if (failed_)
            state.SkipWithError("a dictionary addition failed");
        if (!searches_.empty())
            state.counters["search_ms"] = sorvenda::bench::median(searches_);
        if (!counts_.empty())
            state.counters["dictionary_add_ms"] = sorvenda::bench::median(counts_);
        if (!searches_.empty() && !counts_.empty())
            state.counters["add_per_search"] =
                sorvenda::bench::median(counts_) / sorvenda::bench::median(searches_);
    }

  private:
    static double ms_since(Clock::time_point start) {
        return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    }
    std::atomic<bool> stop_ = false;
    bool failed_ = false;
    std::vector<double> searches_;
    std::vector<double> counts_;
    std::thread thread_;
};

struct Store {
    sorvenda::testing::TempDir dir;
    std::shared_ptr<sorvenda::app::CoreState> core;
    std::filesystem::path file() const { return dir.path() / "sorvenda.sqlite3"; }
};

void report(benchmark::State& state, const sorvenda::bench::ReadWaits& waits, double seconds,
            std::int64_t lines) {
    state.SetIterationTime(seconds);
    state.counters["longest_read_wait_ms"] = waits.longest();
    state.counters["reads_over_50ms"] = waits.over_50ms();
    state.counters["reads"] = waits.probes();
    state.counters["lines_per_s"] = static_cast<double>(lines) / seconds;
}

// `run` timed, with the user's work beside it when `busy` and the small reads' waits through it.
template <class Run>
void timed(benchmark::State& state, const Store& store, bool busy, std::int64_t lines,
           const Run& run) {
    std::optional<UserWork> work;
    if (busy)
        work.emplace(*store.core);
    sorvenda::bench::ReadWaits waits(store.core->store);
    const auto start = Clock::now();
    run(start);
    const double took = std::chrono::duration<double>(Clock::now() - start).count();
    waits.stop();
    report(state, waits, took, lines);
    if (work)
        work->report(state);
}

// `lines` written by another program into a store whose index is built, taken up.
void BM_CatchUp(benchmark::State& state, std::int64_t lines, bool busy) {
    for (auto _ : state) {
        Store store;
        store.core = sorvenda::bench::open_core(store.dir.path(), "sorvenda.sqlite3");
        Outside other(store.file());
        if (!store.core || !other.ok()) {
            state.SkipWithError("the store could not be opened");
            return;
        }
        sorvenda::store::start_text_index_build(store.core->store);
        if (!other.write(1, lines)) {
            state.SkipWithError("the other program's write failed");
            return;
        }
        timed(state, store, busy, lines, [&](Clock::time_point start) {
            while (other.pending() && Clock::now() - start < std::chrono::minutes(20))
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
        });
    }
}

// A store of `lines` made before the index, opened; none when it could not be made.
std::optional<std::string> fill_before_the_index(Store& store, std::int64_t lines) {
    {
        auto made = sorvenda::store::open_store(store.file());
        Outside other(store.file());
        if (!made || !other.ok() ||
            !other.exec("DROP TRIGGER line_text_pending_insert;"
                        "DROP TRIGGER line_text_pending_delete;"
                        "DROP TRIGGER line_text_pending_update;"
                        "DROP TABLE line_text_pending; DROP TABLE line_text_build;") ||
            !other.write(1, lines))
            return "the store could not be filled";
    }
    {
        // The index's own table goes through a connection that knows its words.
        auto conn = sorvenda::store::open_connection(store.file().string());
        if (!conn || !conn->execute_batch("DROP TABLE line_text_index"))
            return "the index could not be dropped";
    }
    store.core = sorvenda::bench::open_core(store.dir.path(), "sorvenda.sqlite3");
    if (!store.core)
        return "the store could not be opened";
    return std::nullopt;
}

// Waits until the index of `store` is built; false after 20 minutes.
bool built(const Store& store, Clock::time_point start) {
    while (!sorvenda::store::text_index_progress(store.core->store).ready) {
        if (Clock::now() - start > std::chrono::minutes(20))
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return true;
}

// A store of `lines` made before the index, built.
void BM_Build(benchmark::State& state, std::int64_t lines, bool busy) {
    for (auto _ : state) {
        Store store;
        if (auto failed = fill_before_the_index(store, lines)) {
            state.SkipWithError(failed->c_str());
            return;
        }
        timed(state, store, busy, lines, [&](Clock::time_point start) {
            sorvenda::store::start_text_index_build(store.core->store);
            (void)built(store, start);
        });
    }
}

// A built index of `lines` found damaged (another program dropped one of its triggers): the
// repair drops it and builds it again. Timed from the damage to the index built again.
void BM_Repair(benchmark::State& state, std::int64_t lines, bool busy) {
    for (auto _ : state) {
        Store store;
        if (auto failed = fill_before_the_index(store, lines)) {
            state.SkipWithError(failed->c_str());
            return;
        }
        sorvenda::store::start_text_index_build(store.core->store);
        Outside other(store.file());
        if (!built(store, Clock::now()) || !other.ok()) {
            state.SkipWithError("the index could not be built");
            return;
        }
        bool damaged = true;
        timed(state, store, busy, lines, [&](Clock::time_point start) {
            const auto resets = sorvenda::store::text_index_progress(store.core->store).resets;
            damaged = other.exec("DROP TRIGGER line_text_pending_update");
            while (damaged &&
                   sorvenda::store::text_index_progress(store.core->store).resets == resets &&
                   Clock::now() - start < std::chrono::minutes(5))
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            (void)built(store, start);
        });
        if (!damaged) {
            state.SkipWithError("the trigger could not be dropped");
            return;
        }
    }
}

}  // namespace

int main(int argc, char** argv) {
    for (const std::int64_t lines : {std::int64_t{300'000}, std::int64_t{1'500'000}}) {
        for (const bool busy : {false, true}) {
            const std::string suffix = fmt::format("{}{}", lines, busy ? "/Busy" : "");
            for (const auto& [name, run] :
                 {std::tuple("CatchUp", &BM_CatchUp), std::tuple("Build", &BM_Build),
                  std::tuple("Repair", &BM_Repair)})
                benchmark::RegisterBenchmark(fmt::format("{}/{}", name, suffix).c_str(), run, lines,
                                             busy)
                    ->UseManualTime()
                    ->Unit(benchmark::kSecond)
                    ->Iterations(1)
                    ->Repetitions(3)
                    ->ReportAggregatesOnly(true);
        }
    }
    sorvenda::bench::RatioReporter reporter;
    if (int failed = sorvenda::bench::run_interleaved(argc, argv, reporter))
        return failed;
    for (const char* suffix : {"300000", "1500000", "300000/Busy", "1500000/Busy"})
        reporter.print_real_ratio(fmt::format("CatchUp/{}", suffix),
                                  fmt::format("Build/{}", suffix), 1.5);
    benchmark::Shutdown();
    return 0;
}
