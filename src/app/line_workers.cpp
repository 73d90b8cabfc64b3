#include "app/line_workers.h"

#include <algorithm>

#include <pthread.h>
#include <sched.h>

#include "base/log.h"
#include "store/db.h"

namespace sorvenda::app {
namespace {

constexpr base::Logger kLog{"app"};

constexpr std::size_t kMinLineThreads = 2;
constexpr std::size_t kMaxLineThreads = 3;

}  // namespace

std::thread start_search_thread(std::function<void()> body) {
    return std::thread(std::move(body));
}

std::size_t line_search_threads() {
    // The cores this process may run on, which taskset or a container may make fewer than the
    // machine's.
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    const std::size_t cores = sched_getaffinity(0, sizeof allowed, &allowed) == 0
                                  ? static_cast<std::size_t>(CPU_COUNT(&allowed))
                                  : std::thread::hardware_concurrency();
    // Measured on two cores kept busy by two other processes, 10,000 meetings of 30 lines: with
    // two threads of its own the search answered in 382 ms, with three in 364, with one in 419 and
    // with none in 718, at 380 to 400 ms of CPU each; a thread or two of its own holds a larger
    // share of the cores against whatever else runs there.
    return cores > 1 ? std::clamp(cores - 1, kMinLineThreads, kMaxLineThreads) : 0;
}

LineWorkers::LineWorkers(const search::LineSearch& search, const LineTextsReaders& readers,
                         std::size_t threads, const StartSearchThread& start_thread)
    : search_(search), readers_(readers) {
    threads_.reserve(threads);
    for (std::size_t t = 0; t < threads; ++t) {
        try {
            threads_.push_back(start_thread([this, budget = store::LockWaitScope::current()] {
                pthread_setname_np(pthread_self(), "search-lines");
                // Its waits for another program's lock count with the search's own.
                const store::LockWaitScope lock_waits(budget);
                run();
            }));
        } catch (const std::exception& e) {
            kLog.warning("検索のスレッドを起動できません（{} 本で続けます）: {}", t, e.what());
            break;
        }
    }
}

}  // namespace sorvenda::app
