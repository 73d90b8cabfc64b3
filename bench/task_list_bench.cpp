// The ToDo list over real database files of completed meetings (1,000 of 300 lines of Japanese
// text, 10,000 and 50,000 of 30; minutes with 3 agenda items, 2 decisions and 3 ToDo items, one of
// them done in every third meeting), each beside the floor it stands on: the sqlite3 program
// printing the same minutes as JSON
// (`sqlite3 -json DB 'SELECT meeting_id, body FROM minutes'`, into /dev/null). Each round times
// the print, the list built anew after a done mark changed, and the list read again with nothing
// changed; the medians and their ratios to the print are printed. Last, the heap the core keeps
// per meeting once the meeting list, the ToDo list and a search have been read and a dictionary
// entry has counted its places.

#include <malloc.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "app/core_state.h"
#include "bench_support.h"
#include "commands/dictionary_commands.h"
#include "commands/meeting_commands.h"
#include "commands/minutes_commands.h"
#include "commands/search_commands.h"
#include "core_support.h"
#include "store/minutes_rows.h"
#include "store/store.h"
#include "testing/temp_dir.h"

namespace {

namespace app = sorvenda::app;
namespace store = sorvenda::store;
using sorvenda::bench::median;
using sorvenda::bench::seconds_since;
using sorvenda::minutes::TaskOwner;
using sorvenda::transcript::Speaker;

// Meetings and lines per meeting.
struct Shape {
    int meetings;
    int lines;
};
constexpr Shape kShapes[] = {{1'000, 300}, {10'000, 30}, {50'000, 30}};
constexpr int kRounds = 7;
constexpr const char* kSqlite = "/usr/bin/sqlite3";

std::shared_ptr<app::CoreState> fill_core(const sorvenda::testing::TempDir& dir, Shape shape) {
    auto core = sorvenda::bench::open_core(dir.path(), "tasks.sqlite3");
    if (!core)
        return nullptr;
    const char* speakers[] = {"own", "group:0", "group:1"};
    auto filled = core->store.transaction(
        [&](store::Transaction& tx) -> std::expected<void, store::StoreError> {
            for (int m = 1; m <= shape.meetings; ++m) {
                auto meeting = tx.conn().execute(
                    "INSERT INTO meetings (id, title, started_at, duration_seconds, status, form) "
                    "VALUES (?1, ?2, ?3, 1800, 'completed', ?4)",
                    m, fmt::format("定例の会議 {}", m), 1'500'000'000 + std::int64_t{m} * 86'400,
                    m % 3 == 0 ? "file" : "online");
                if (!meeting)
                    return std::unexpected(store::StoreError::sqlite(meeting.error()));
                for (int p = 0; p < shape.lines; ++p) {
                    auto line = tx.conn().execute(
                        "INSERT INTO transcript_lines (meeting_id, position, start_ms, end_ms, "
                        "speaker, text) VALUES (?1, ?2, ?3, ?4, ?5, ?6)",
                        m, p, p * 5'000, p * 5'000 + 4'000, speakers[p % 3],
                        fmt::format("来期の予算について、第 {} 案を検討しましょう", p));
                    if (!line)
                        return std::unexpected(store::StoreError::sqlite(line.error()));
                }
                store::BuiltMinutes minutes;
                minutes.content.agenda = {"予算の確認", "日程の調整", fmt::format("案件 {}", m)};
                minutes.content.decisions = {"来週までに見積もりを出す", "次回は木曜"};
                minutes.content.tasks = {
                    {fmt::format("見積もり {} を送る", m), TaskOwner::of_speaker(Speaker::own()),
                     "金曜"},
                    {fmt::format("資料 {} を直す", m), TaskOwner::of_speaker(Speaker::group(0)),
                     std::nullopt},
                    {fmt::format("日程 {} を決める", m), TaskOwner::of_text("田中"), "来週"}};
                if (auto written = store::write_minutes(tx, m, minutes); !written)
                    return written;
                if (m % 3 == 0) {
                    auto done = tx.conn().execute(
                        "INSERT INTO done (meeting_id, what, done_at) VALUES (?1, ?2, 0)", m,
                        fmt::format("見積もり {} を送る", m));
                    if (!done)
                        return std::unexpected(store::StoreError::sqlite(done.error()));
                }
            }
            return {};
        });
    return filled ? core : nullptr;
}

// The command's reply, its size and a digest of it to tell one build's answers from another's.
double time_task_list(const app::CoreState& core, std::size_t& bytes, std::size_t& digest) {
    const auto started = std::chrono::steady_clock::now();
    auto reply = sorvenda::commands::task_list(core);
    const double took = seconds_since(started);
    if (!reply)
        return -1.0;
    const std::string& text = *reply->text;
    bytes = text.size();
    digest = std::hash<std::string>{}(text);
    return took;
}

}  // namespace

// One store's rounds and their medians.
int run_shape(Shape shape) {
    sorvenda::testing::TempDir dir;
    const auto core = fill_core(dir, shape);
    if (!core) {
        std::fprintf(stderr, "the store could not be filled\n");
        return 1;
    }
    malloc_trim(0);
    const auto heap_before = static_cast<double>(mallinfo2().uordblks);
    const std::string db = (dir.path() / "tasks.sqlite3").string();
    std::vector<double> prints;
    std::vector<double> built;
    std::vector<double> kept;
    std::size_t bytes = 0;
    std::size_t digest = 0;
    for (int round = 0; round < kRounds; ++round) {
        const double print = sorvenda::bench::time_program(
            {kSqlite, "-json", db, "SELECT meeting_id, body FROM minutes"});
        if (print < 0) {
            std::fprintf(stderr, "%s failed\n", kSqlite);
            return 1;
        }
        prints.push_back(print);
        // A done mark set and taken back again: the store's data moved, the answer did not.
        if (!store::write_task_done(core->store, 1, "見積もり 1 を送る", round % 2 == 0, 0)) {
            std::fprintf(stderr, "the done mark could not be written\n");
            return 1;
        }
        const double fresh = time_task_list(*core, bytes, digest);
        const double again = time_task_list(*core, bytes, digest);
        if (fresh < 0 || again < 0) {
            std::fprintf(stderr, "the ToDo list failed\n");
            return 1;
        }
        built.push_back(fresh);
        kept.push_back(again);
    }
    const double print = median(prints);
    fmt::print("ToDo list of {} meetings of {} lines ({} items); medians of {} rounds\n",
               shape.meetings, shape.lines, shape.meetings * 3, kRounds);
    fmt::print("{:<28} {:>9.1f} ms\n", "sqlite3 -json of the minutes", print * 1e3);
    fmt::print("{:<28} {:>9.1f} ms  {:5.2f}x the print\n", "list after a change",
               median(built) * 1e3, median(built) / print);
    fmt::print("{:<28} {:>9.1f} ms  {:5.2f}x the print  (reply {} bytes, {:016x})\n",
               "list unchanged", median(kept) * 1e3, median(kept) / print, bytes, digest);
    // What stays kept once the page's reads of every meeting have been answered, and a dictionary
    // entry's count.
    if (!sorvenda::commands::list_meetings(*core) ||
        !sorvenda::commands::search_meetings(*core, "見積もり") ||
        !sorvenda::commands::task_list(*core) ||
        !sorvenda::commands::add_dictionary_entry(*core, {"見積もり", {"みつもり"}})) {
        std::fprintf(stderr, "a read failed\n");
        return 1;
    }
    malloc_trim(0);
    const double kept_bytes = static_cast<double>(mallinfo2().uordblks) - heap_before;
    fmt::print("{:<28} {:>9.2f} KiB per meeting (aim <= 6.5 KiB)\n", "heap kept",
               kept_bytes / 1024.0 / shape.meetings);
    return 0;
}

int main() {
    for (const Shape& shape : kShapes) {
        if (int failed = run_shape(shape))
            return failed;
    }
    return 0;
}
