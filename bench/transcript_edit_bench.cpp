// A corrected line saved in a 4-hour meeting (5,000 lines) beside one saved in a short meeting
// (60 lines), with 2,000 dictionary entries, on real database files, as the command answers it
// after the page has shown the transcript: the whole view after the change, written out as the
// page receives it. The view read with nothing changed is timed beside it, at both sizes. Then a
// line saved just after another program (a sync or restore tool) wrote many lines by plain SQL,
// beside the same save with nothing pending, in wall time. At the end, the ratios of one run.

#include <benchmark/benchmark.h>

#include <sqlite3.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <tuple>

#include <fmt/format.h>

#include "archive_shapes.h"
#include "commands/transcript_commands.h"
#include "core_support.h"
#include "store/kept.h"
#include "testing/temp_dir.h"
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

using Clock = std::chrono::steady_clock;

// A store of one short meeting, its index's background work running, and another program beside
// it that writes lines by plain SQL.
class OutsideWrites {
  public:
    OutsideWrites() : core_(sorvenda::bench::open_core(dir_.path(), "sorvenda.sqlite3")) {
        if (!core_)
            return;
        auto filled = core_->store.transaction([](sorvenda::store::Transaction& tx) {
            std::mt19937 random(68);
            std::string batch =
                "INSERT INTO meetings (id, title, started_at, duration_seconds, status) VALUES "
                "(1, '定例', 0, 1800, 'completed');";
            for (int p = 0; p < 60; ++p)
                batch += fmt::format(
                    "INSERT INTO transcript_lines (meeting_id, position, start_ms, end_ms, "
                    "speaker, text) VALUES (1, {0}, {1}, {2}, 'own', '{3}');",
                    p, p * 5'000, p * 5'000 + 4'000, sorvenda::bench::archive_text(random, 20, 50));
            return sorvenda::store::from_db(tx.conn().execute_batch(batch));
        });
        if (!filled || sqlite3_open_v2((dir_.path() / "sorvenda.sqlite3").c_str(), &other_,
                                       SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
            core_.reset();
            return;
        }
        sqlite3_busy_timeout(other_, 60'000);
        sorvenda::store::start_text_index_build(core_->store);
    }
    ~OutsideWrites() { sqlite3_close_v2(other_); }

    sorvenda::app::CoreState* core() const { return core_.get(); }

    // `lines` lines of a new meeting, in one transaction of the other program.
    bool write(std::int64_t lines) {
        const std::int64_t meeting = 1'000 + next_++;
        sqlite3_stmt* stmt = nullptr;
        bool ok = sqlite3_exec(other_, "BEGIN", nullptr, nullptr, nullptr) == SQLITE_OK &&
                  sqlite3_prepare_v2(other_,
                                     "INSERT INTO transcript_lines (meeting_id, position, "
                                     "start_ms, end_ms, speaker, text) VALUES (?1, ?2, 0, 1, "
                                     "'own', ?3)",
                                     -1, &stmt, nullptr) == SQLITE_OK;
        for (std::int64_t p = 0; ok && p < lines; ++p) {
            const std::string text = sorvenda::bench::archive_text(random_, 20, 50);
            sqlite3_bind_int64(stmt, 1, meeting);
            sqlite3_bind_int64(stmt, 2, p);
            sqlite3_bind_text(stmt, 3, text.data(), static_cast<int>(text.size()),
                              SQLITE_TRANSIENT);
            ok = sqlite3_step(stmt) == SQLITE_DONE;
            sqlite3_reset(stmt);
        }
        sqlite3_finalize(stmt);
        return ok && sqlite3_exec(other_, "COMMIT", nullptr, nullptr, nullptr) == SQLITE_OK;
    }

    // Waits until nothing the other program wrote is pending; how long that took.
    double catch_up() {
        const auto start = Clock::now();
        for (;;) {
            sqlite3_stmt* stmt = nullptr;
            // A short read now and then: a reader that held the file all along would keep the
            // background's commits waiting.
            int found = SQLITE_ERROR;
            if (sqlite3_prepare_v2(other_, "SELECT 1 FROM line_text_pending LIMIT 1", -1, &stmt,
                                   nullptr) == SQLITE_OK)
                found = sqlite3_step(stmt);
            sqlite3_finalize(stmt);
            if (found == SQLITE_DONE || Clock::now() - start > std::chrono::minutes(5))
                break;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return std::chrono::duration<double>(Clock::now() - start).count();
    }

  private:
    sorvenda::testing::TempDir dir_;
    std::shared_ptr<sorvenda::app::CoreState> core_;
    sqlite3* other_ = nullptr;
    std::mt19937 random_{1968};
    int next_ = 0;
};

// The first save after `outside` lines written by the other program; with none, a save with
// nothing pending.
void BM_EditAfterOutsideWrites(benchmark::State& state, std::int64_t outside) {
    OutsideWrites store;
    if (store.core() == nullptr) {
        state.SkipWithError("the store could not be filled");
        return;
    }
    double caught_up = 0;
    double longest_wait = 0;
    std::uint64_t n = 0;
    for (auto _ : state) {
        if (outside > 0 && !store.write(outside)) {
            state.SkipWithError("the other program's write failed");
            return;
        }
        sorvenda::bench::ReadWaits waits(store.core()->store);
        const auto start = Clock::now();
        auto view = sorvenda::commands::edit_transcript_line(*store.core(), 1, 30,
                                                             fmt::format("直した文 {} です", n++));
        state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
        if (!view) {
            state.SkipWithError("the save failed");
            return;
        }
        caught_up = std::max(caught_up, store.catch_up());
        longest_wait = std::max(longest_wait, waits.stop());
    }
    state.counters["caught_up_s"] = caught_up;
    state.counters["longest_read_wait_ms"] = longest_wait;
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
    for (const std::int64_t outside :
         {std::int64_t{0}, std::int64_t{30'000}, std::int64_t{300'000}})
        benchmark::RegisterBenchmark(fmt::format("EditAfterOutsideWrites/{}", outside).c_str(),
                                     BM_EditAfterOutsideWrites, outside)
            ->UseManualTime()
            ->Unit(benchmark::kMillisecond)
            ->Iterations(outside > 0 ? 1 : 20)
            ->Repetitions(5)
            ->ReportAggregatesOnly(true);
    sorvenda::bench::RatioReporter reporter;
    if (int failed = sorvenda::bench::run_interleaved(argc, argv, reporter))
        return failed;
    reporter.print_ratio("EditLine/5000_lines", "EditLine/60_lines", 2.0);
    reporter.print_real_ratio("EditAfterOutsideWrites/30000", "EditAfterOutsideWrites/0", 2.0);
    reporter.print_real_ratio("EditAfterOutsideWrites/300000", "EditAfterOutsideWrites/0", 2.0);
    benchmark::Shutdown();
    return 0;
}
