#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>

#include "commands/task_pool.h"

namespace sorvenda::commands {
namespace {

using namespace std::chrono_literals;

TEST(TaskPool, BlockedTaskDoesNotHoldUpAnother) {
    TaskPool pool;
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::promise<void> second_ran;
    pool.submit([released] { released.wait(); });
    pool.submit([&second_ran] { second_ran.set_value(); });
    EXPECT_EQ(second_ran.get_future().wait_for(10s), std::future_status::ready);
    release.set_value();
}

TEST(TaskPool, EveryTaskOfABurstRunsAtTheSameTime) {
    constexpr int kTasks = 12;
    std::mutex mutex;
    std::condition_variable all_in;
    int started = 0;
    std::atomic<int> met{0};
    std::size_t threads = 0;
    {
        TaskPool pool;
        for (int i = 0; i < kTasks; ++i) {
            pool.submit([&] {
                std::unique_lock lock(mutex);
                ++started;
                all_in.notify_all();
                // Each waits for all the others: only possible when none waits behind another.
                if (all_in.wait_for(lock, 10s, [&] { return started == kTasks; }))
                    ++met;
            });
        }
        threads = pool.thread_count();
    }  // runs every submitted task to its end
    EXPECT_EQ(met.load(), kTasks);
    EXPECT_LE(threads, static_cast<std::size_t>(kTasks));
}

TEST(TaskPool, ReusesIdleWorkersAndRunsQueuedTasksBeforeItEnds) {
    std::atomic<int> ran{0};
    {
        TaskPool pool(1);
        for (int i = 0; i < 50; ++i)
            pool.submit([&ran] { ++ran; });
        EXPECT_EQ(pool.thread_count(), 1u);
    }
    EXPECT_EQ(ran.load(), 50);
}

TEST(TaskPool, ThrowingTaskLeavesItsWorkerRunning) {
    TaskPool pool(1);
    pool.submit([] { throw std::runtime_error("boom"); });
    std::promise<void> next;
    pool.submit([&next] { next.set_value(); });
    EXPECT_EQ(next.get_future().wait_for(10s), std::future_status::ready);
}

}  // namespace
}  // namespace sorvenda::commands
