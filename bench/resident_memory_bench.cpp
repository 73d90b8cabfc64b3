// The memory the machine sees a core hold over an archive of 10,000 meetings of 30 lines: 30
// rounds of a rename, the ToDo list and a search, the three sent at once through the command
// table, so that the task pool's threads build the large answers as the page's calls make them.
// Printed: resident memory (VmRSS) per meeting beside its aim, less what was resident before the
// store was opened, and the heap in use for comparison. The archive is filled by a child process,
// so that nothing of its filling stays resident here.

#include <malloc.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "archive_shapes.h"
#include "bench_support.h"
#include "commands/call_helpers.h"
#include "commands/dispatch.h"
#include "commands/states.h"
#include "commands/task_pool.h"
#include "core_support.h"
#include "platform/process_heap.h"
#include "testing/limits.h"
#include "testing/temp_dir.h"

namespace {

namespace bench = sorvenda::bench;
namespace commands = sorvenda::commands;
namespace store = sorvenda::store;

constexpr bench::ArchiveShape kShape{10'000, 30};
constexpr int kRounds = 30;
constexpr double kAimKib = 8.0;
constexpr const char* kFile = "archive.sqlite3";

bool fill_in_child(const std::filesystem::path& file) {
    const pid_t child = ::fork();
    if (child < 0)
        return false;
    if (child == 0) {
        auto conn = store::open_store(file);
        const bool filled = conn && store::MeetingStore(std::move(*conn))
                                        .transaction([](store::Transaction& tx) {
                                            return bench::archive_detail::fill(tx, kShape);
                                        })
                                        .has_value();
        ::_exit(filled ? 0 : 1);
    }
    int status = 0;
    return ::waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// What the heap hands out now, blocks mapped on their own included.
double heap_in_use_kib() {
    const struct mallinfo2 info = mallinfo2();
    return static_cast<double>(info.uordblks + info.hblkhd) / 1024.0;
}

// The round's calls, sent together; the bytes of the answers, or -1 when one was refused or late.
long long run_round(const commands::CommandHost& host, int round) {
    const nlohmann::json rename = {{"meetingId", round + 1},
                                   {"title", fmt::format("定例 {} の見直し", round + 1)}};
    const nlohmann::json search = {{"query", round % 2 == 0 ? "かい" : "予定"}};
    std::vector<commands::testing::CaughtCall> calls;
    calls.push_back(commands::testing::make_call("rename_meeting", rename.dump()));
    calls.push_back(commands::testing::make_call("task_list"));
    calls.push_back(commands::testing::make_call("search_meetings", search.dump()));
    for (auto& call : calls) {
        if (!commands::dispatch_command(host, std::move(call.call)))
            return -1;
    }
    long long bytes = 0;
    for (auto& call : calls) {
        auto answer = call.wait(sorvenda::testing::limits::processing_wait());
        if (!answer || !answer->resolved)
            return -1;
        bytes += static_cast<long long>(answer->json_text().size());
    }
    return bytes;
}

}  // namespace

int main() {
    // As the desktop program and the harness start.
    sorvenda::platform::set_up_process_heap();
    sorvenda::testing::TempDir dir;
    if (!fill_in_child(dir.path() / kFile)) {
        std::fprintf(stderr, "the archive could not be filled\n");
        return 1;
    }
    const double before_kib = bench::status_kib("VmRSS");
    const double heap_before_kib = heap_in_use_kib();
    auto core = bench::open_core(dir.path(), kFile);
    if (!core) {
        std::fprintf(stderr, "the archive could not be opened\n");
        return 1;
    }
    auto states = std::make_shared<commands::StateRegistry>();
    states->put(core);
    const commands::CommandHost host{states, std::make_shared<commands::TaskPool>()};

    fmt::print("{} rounds of a rename, the ToDo list and a search over {} meetings of {} lines\n",
               kRounds, kShape.meetings, kShape.lines);
    const auto per_meeting = [](double kib) { return kib / kShape.meetings; };
    std::vector<double> took;
    for (int round = 0; round < kRounds; ++round) {
        const auto started = std::chrono::steady_clock::now();
        const long long bytes = run_round(host, round);
        took.push_back(bench::seconds_since(started));
        if (bytes < 0) {
            std::fprintf(stderr, "round %d: a call was refused or not answered\n", round + 1);
            return 1;
        }
        if (round == 0 || (round + 1) % 10 == 0) {
            fmt::print("after round {:>2}: {:6.2f} KiB resident per meeting ({} bytes answered)\n",
                       round + 1, per_meeting(bench::status_kib("VmRSS") - before_kib), bytes);
        }
    }
    const double heap_kib = heap_in_use_kib() - heap_before_kib;
    fmt::print(
        "resident per kept meeting: {:.2f} KiB (aim <= {:.1f} KiB); heap in use {:.2f} KiB "
        "per meeting; {} task threads; a round {:.0f} ms (median)\n",
        per_meeting(bench::status_kib("VmRSS") - before_kib), kAimKib, per_meeting(heap_kib),
        host.tasks->thread_count(), bench::median(took) * 1e3);
    return 0;
}
