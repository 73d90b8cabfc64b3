// The transcript tab of a three-hour meeting (4,000 lines, 40 bookmarks) and the ToDo list over
// 1,000 completed meetings with five ToDo items each, then one meeting whose minutes hold 60,000
// items (many sharing a text, each counted among its equals), on real database files, as the
// commands answer them (the result written out as the page receives it). The transcript is read on
// the main thread and the list whenever the ToDo page opens or changes an item: built anew after a
// done mark changed, and read again with nothing changed.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "app/core_state.h"
#include "app/task_list.h"
#include "commands/minutes_commands.h"
#include "commands/transcript_commands.h"
#include "store/complete_meeting.h"
#include "store/minutes_rows.h"
#include "store/speaker_names.h"
#include "store/store.h"
#include "testing/temp_dir.h"
#include "transcript_timing.h"

namespace {

namespace app = sorvenda::app;
namespace store = sorvenda::store;
using sorvenda::transcript::Speaker;

constexpr std::int64_t kNow = 1'772'600'000;
// Lines start 2,700 ms apart, so 4,000 of them span 10,800,000 ms, which is three hours; 40
// bookmarks at steps of 270,000 ms cover the same span. Change one of these counts and its step
// has to follow.
constexpr int kTranscriptLines = 4'000;
constexpr int kBookmarks = 40;
constexpr int kTaskMeetings = 1'000;
constexpr int kTasksPerMeeting = 5;
constexpr int kTasksInOneMeeting = 60'000;

// Time stands still at the instant the fixtures are dated back from, so that a run does not depend
// on the day it is made.
class FixedClock final : public sorvenda::ports::Clock {
  public:
    std::int64_t now() override { return kNow; }
    std::int32_t utc_offset() override { return 32'400; }
};

// The file name keeps the stores apart, as they all lie in one directory; a name used twice would
// open the same database again.
std::shared_ptr<app::CoreState> empty_core(const std::string& file) {
    // Built during the fill of the first core, so it is complete before any core is and is
    // destroyed after them all: the directory outlives the databases open in it.
    static sorvenda::testing::TempDir dir;
    auto conn = store::open_store(dir.path() / file);
    if (!conn)
        return nullptr;
    sorvenda::ports::ServicePorts ports;
    ports.clock = std::make_shared<FixedClock>();
    return std::make_shared<app::CoreState>(dir.path(), store::MeetingStore(std::move(*conn)),
                                            std::move(ports));
}

// Has to run before complete() for the same id, which turns this row into a finished meeting.
bool add_processing_meeting(const app::CoreState& core, std::int64_t id, std::int64_t started_at,
                            std::string_view form) {
    return core.store
        .locked([&](store::Connection& c) {
            return store::from_db(c.execute(
                "INSERT INTO meetings (id, title, started_at, duration_seconds, status, form) "
                "VALUES (?1, ?2, ?3, 3600, 'processing', ?4)",
                id, fmt::format("定例の会議 {}", id), started_at, std::string(form)));
        })
        .has_value();
}

// The tidied text of each line is the line's own text, one entry per line in the same order. An
// error from the store and a plain false both count as failure.
bool complete(const app::CoreState& core, std::int64_t id,
              const std::vector<sorvenda::transcript::TranscriptLine>& lines,
              sorvenda::minutes::MinutesContent content) {
    store::BuiltMinutes built;
    built.content = std::move(content);
    built.created_at = kNow;
    for (const auto& line : lines)
        built.tidied.push_back(line.text);
    auto done = store::complete_processing(core.store, id, lines, built, kNow);
    return done && *done;
}

std::shared_ptr<app::CoreState> transcript_core() {
    // The benchmark library may call a benchmark function several times while it settles the
    // number of iterations; the static keeps those calls from filling the store again.
    static const auto core = []() -> std::shared_ptr<app::CoreState> {
        auto made = empty_core("transcript.sqlite3");
        if (!made || !add_processing_meeting(*made, 1, kNow - 20'000, "online"))
            return nullptr;
        std::vector<sorvenda::transcript::TranscriptLine> lines;
        for (int i = 0; i < kTranscriptLines; ++i) {
            const auto start = static_cast<std::uint64_t>(i) * 2'700;
            lines.push_back(
                {start, start + 2'500, i % 3 == 0 ? Speaker::own() : Speaker::group(i % 4),
                 fmt::format("来期の予算について、第 {} 案を検討しましょう", i), std::nullopt});
        }
        sorvenda::minutes::MinutesContent content;
        content.agenda = {"予算"};
        content.tasks = {{"資料を送る", std::nullopt, std::nullopt}};
        if (!complete(*made, 1, lines, content))
            return nullptr;
        for (int b = 0; b < kBookmarks; ++b) {
            const bool added =
                made->store
                    .locked([&](store::Connection& c) {
                        return store::from_db(
                            c.execute("INSERT INTO bookmarks (meeting_id, at_ms) VALUES (1, ?1)",
                                      static_cast<std::int64_t>(b) * 270'000 + 1'234));
                    })
                    .has_value();
            if (!added)
                return nullptr;
        }
        return made;
    }();
    return core;
}

std::shared_ptr<app::CoreState> task_core() {
    static const auto core = []() -> std::shared_ptr<app::CoreState> {
        auto made = empty_core("tasks.sqlite3");
        if (!made)
            return nullptr;
        for (int m = 1; m <= kTaskMeetings; ++m) {
            // Starts run 3,000 seconds apart from a year before kNow, so meeting 1,000 starts
            // 3,000,000 seconds (about 35 days) after that mark, and all lie in the past.
            if (!add_processing_meeting(*made, m, kNow - 86'400 * 365 + m * 3'000,
                                        m % 3 == 0 ? "file" : "online"))
                return nullptr;
            const std::vector<sorvenda::transcript::TranscriptLine> lines = {
                {0, 2'000, Speaker::own(), "始めます", std::nullopt},
                {2'000, 4'000, Speaker::group(0), "はい", std::nullopt},
                {4'000, 6'000, Speaker::group(1), "お願いします", std::nullopt}};
            sorvenda::minutes::MinutesContent content;
            content.agenda = {"予算", "日程"};
            for (int t = 0; t < kTasksPerMeeting; ++t) {
                // Item 0 belongs to the own speaker, items 2 and 4 to group 1, and items 1 and 3
                // to nobody, so the list holds items with and without an owner.
                std::optional<sorvenda::minutes::TaskOwner> who;
                if (t % 2 == 0)
                    who = sorvenda::minutes::TaskOwner::of_speaker(t == 0 ? Speaker::own()
                                                                          : Speaker::group(1));
                content.tasks.push_back(
                    {fmt::format("ToDo {} の {} 番目", m, t), who,
                     t == 1 ? std::optional<std::string>("金曜") : std::nullopt});
            }
            if (!complete(*made, m, lines, content))
                return nullptr;
            // Comes after complete(), as the mark names its item by meeting and text. Item 0 is
            // the one marked here; the benchmark changes item 1 of meeting 1.
            if (!store::write_task_done(made->store, m, fmt::format("ToDo {} の 0 番目", m), true,
                                        kNow))
                return nullptr;
        }
        return made;
    }();
    return core;
}

std::shared_ptr<app::CoreState> many_tasks_core() {
    static const auto core = []() -> std::shared_ptr<app::CoreState> {
        auto made = empty_core("many_tasks.sqlite3");
        if (!made || !add_processing_meeting(*made, 1, kNow - 20'000, "online"))
            return nullptr;
        const std::vector<sorvenda::transcript::TranscriptLine> lines = {
            {0, 2'000, Speaker::own(), "始めます", std::nullopt}};
        sorvenda::minutes::MinutesContent content;
        // The texts repeat every 600 items, so each is shared by 100: items 1, 601 and so on to
        // 59,401 all read the same as the one the benchmark marks.
        for (int t = 0; t < kTasksInOneMeeting; ++t)
            content.tasks.push_back(
                {fmt::format("資料 {} を送る", t % 600), std::nullopt, std::nullopt});
        if (!complete(*made, 1, lines, content))
            return nullptr;
        return made;
    }();
    return core;
}

void BM_GetTranscript(benchmark::State& state) {
    // No neighbour is given, so once the view has been built the later reads are answered by the
    // one the store keeps.
    sorvenda::bench::time_get_transcript(state, transcript_core(), 1);
}

// The ToDo list's reply from a filled store, as the page asks for it. With `meeting` and `what`,
// that item's done mark is flipped before each reply, untimed, so that the list is built anew
// rather than read from what the core kept; without, the list read again with nothing changed.
void time_task_list(benchmark::State& state, const std::shared_ptr<app::CoreState>& core,
                    std::int64_t meeting = 0, const std::string& what = {}) {
    if (!core) {
        state.SkipWithError("the store could not be filled");
        return;
    }
    std::size_t bytes = 0;
    bool done = false;
    for (auto _ : state) {
        // Meeting ids start at 1 in these stores, which leaves the default 0 free to mean that
        // nothing is changed between replies.
        if (meeting > 0) {
            state.PauseTiming();
            done = !done;
            const auto flipped = store::write_task_done(core->store, meeting, what, done, kNow);
            // Resumed before the result is checked, so that the pause is matched on the way out
            // through the error as well.
            state.ResumeTiming();
            if (!flipped || !*flipped) {
                state.SkipWithError("the done mark could not be written");
                return;
            }
        }
        auto list = sorvenda::commands::task_list(*core);
        bytes = list ? list->text->size() : 0;
        benchmark::DoNotOptimize(bytes);
    }
    state.counters["reply_bytes"] = static_cast<double>(bytes);
}

void BM_TaskList(benchmark::State& state) {
    time_task_list(state, task_core(), 1, "ToDo 1 の 1 番目");
}

void BM_TaskListUnchanged(benchmark::State& state) {
    // Shares its core with BM_TaskList, and so reads the list with whatever done marks that one
    // left.
    time_task_list(state, task_core());
}

void BM_TaskListOneMeetingOf60000(benchmark::State& state) {
    time_task_list(state, many_tasks_core(), 1, "資料 1 を送る");
}

void BM_TaskListOneMeetingOf60000Unchanged(benchmark::State& state) {
    time_task_list(state, many_tasks_core());
}

// Registration fills nothing: a run filtered to one benchmark makes only the store that benchmark
// asks for.
BENCHMARK(BM_GetTranscript)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TaskList)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TaskListUnchanged)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TaskListOneMeetingOf60000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TaskListOneMeetingOf60000Unchanged)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
