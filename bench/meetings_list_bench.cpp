// The page's meeting list over 10,000 meetings in a real database file (some scheduled, titles in
// Japanese), as the page asks for it every 2 s while a meeting is processing. Beside it, the same
// reply built as a JSON value first, as it was made before. Reports the time per call and the
// heap still in use and the resident memory gained after the calls.

#include <benchmark/benchmark.h>

#include <malloc.h>

#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "app/core_state.h"
#include "app/meeting_workers.h"
#include "base/strict_json.h"
#include "bench_support.h"
#include "commands/meeting_commands.h"
#include "core_support.h"
#include "store/meetings.h"
#include "store/meetings_json.h"
#include "store/store.h"
#include "testing/temp_dir.h"

namespace {

namespace app = sorvenda::app;
namespace store = sorvenda::store;

constexpr int kMeetings = 10'000;
constexpr std::int64_t kNow = sorvenda::bench::kCoreNow;

std::shared_ptr<app::CoreState> fill_core(int count);

// One store per size, filled once: the benchmark runs its function more than once.
std::shared_ptr<app::CoreState> core_with_meetings(int count) {
    static std::map<int, std::shared_ptr<app::CoreState>> made;
    auto& core = made[count];
    if (!core)
        core = fill_core(count);
    return core;
}

std::shared_ptr<app::CoreState> fill_core(int count) {
    static sorvenda::testing::TempDir dir;
    auto core = sorvenda::bench::open_core(dir.path(), fmt::format("list_{}.sqlite3", count));
    if (!core)
        return nullptr;
    const bool filled =
        core->store
            .transaction([&](store::Transaction& tx) -> std::expected<void, store::StoreError> {
                for (int i = 0; i < count; ++i) {
                    const bool scheduled = i % 50 == 0;
                    auto inserted = tx.conn().execute(
                        "INSERT INTO meetings (title, started_at, "
                        "duration_seconds, status, scheduled_at, form) "
                        "VALUES (?1, ?2, ?3, ?4, ?5, ?6)",
                        fmt::format("{}月{}日 定例の会議 {}", i % 12 + 1, i % 28 + 1, i),
                        kNow - 86'400 * 365 + i * 3'000, 1'800 + i % 600,
                        scheduled ? "scheduled" : "completed",
                        scheduled ? std::optional<std::int64_t>(kNow + i * 60) : std::nullopt,
                        i % 3 == 0 ? "file" : "online");
                    if (!inserted)
                        return std::unexpected(store::StoreError::sqlite(inserted.error()));
                }
                return {};
            })
            .has_value();
    return filled ? core : nullptr;
}

// The reply as it was made before: the records read into a list, each turned into a JSON value,
// the whole array written out.
std::string list_as_json_value(const app::CoreState& core) {
    auto meetings = store::read_meetings(core.store);
    if (!meetings)
        return {};
    nlohmann::ordered_json list = nlohmann::ordered_json::array();
    for (auto& meeting : *meetings)
        list.push_back(
            store::serialize_meeting_record(app::attach_schedule_label(core, std::move(meeting))));
    return sorvenda::base::dump_json_compact(list);
}

template <bool AsText>
void BM_ListMeetings(benchmark::State& state) {
    const auto core = core_with_meetings(static_cast<int>(state.range(0)));
    if (!core) {
        state.SkipWithError("the store could not be filled");
        return;
    }
    const auto heap_before = static_cast<std::int64_t>(mallinfo2().uordblks);
    const double rss_before = sorvenda::bench::status_kib("VmRSS");
    std::size_t bytes = 0;
    for (auto _ : state) {
        if constexpr (AsText) {
            auto reply = sorvenda::commands::list_meetings(*core);
            bytes = reply ? reply->text->size() : 0;
        } else {
            bytes = list_as_json_value(*core).size();
        }
        benchmark::DoNotOptimize(bytes);
    }
    state.counters["reply_bytes"] = static_cast<double>(bytes);
    state.counters["heap_kept_kib"] =
        static_cast<double>(static_cast<std::int64_t>(mallinfo2().uordblks) - heap_before) / 1024.0;
    state.counters["rss_gained_mib"] = (sorvenda::bench::status_kib("VmRSS") - rss_before) / 1024.0;
}

BENCHMARK_TEMPLATE(BM_ListMeetings, true)->Arg(0)->Arg(kMeetings)->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(BM_ListMeetings, false)->Arg(0)->Arg(kMeetings)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
