/*
 * Checks how the task pool shares out work: a blocked task does not delay others, idle workers are
 * reused, a throwing task does not end its worker, and a thread that cannot start leads to a
 * refusal. Tasks signal through promises, a condition variable or atomics, and the waits for them
 * have a time limit. The pool's destructor runs submitted tasks to their end, so totals are read
 * after its scope has closed.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>

#include "commands/task_pool.h"
#include "testing/limits.h"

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
    EXPECT_EQ(second_ran.get_future().wait_for(sorvenda::testing::limits::wait()),
              std::future_status::ready);
    // Has to come before the pool goes out of scope, because its destructor waits for the blocked
    // task.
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
                // wait_for gives up the lock while it sleeps, which lets the other tasks in to
                // raise started. With only eleven threads the twelfth task could not start while
                // the rest wait, and met would fall short of 12.
                std::unique_lock lock(mutex);
                ++started;
                all_in.notify_all();
                // Each waits for all the others: only possible when none waits behind another.
                if (all_in.wait_for(lock, sorvenda::testing::limits::wait(),
                                    [&] { return started == kTasks; }))
                    ++met;
            });
        }
        // Read inside the scope, because the pool is gone after it.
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
    // Tasks may still be queued when the loop ends, so the total is certain only after the
    // destructor has run.
    EXPECT_EQ(ran.load(), 50);
}

TEST(TaskPool, ThrowingTaskLeavesItsWorkerRunning) {
    TaskPool pool(1);
    // An exception that left the thread's function would end the process through std::terminate,
    // so the worker has to catch it. With a single worker, the next task runs only if that worker
    // lives on.
    pool.submit([] { throw std::runtime_error("boom"); });
    std::promise<void> next;
    pool.submit([&next] { next.set_value(); });
    EXPECT_EQ(next.get_future().wait_for(sorvenda::testing::limits::wait()),
              std::future_status::ready);
}

// Starts threads like std::thread until told to refuse, then throws as std::thread does when the
// system has no thread to give.
struct RefusingStarter {
    // Shared, so that a copy of the starter held by the pool follows the switch the test flips.
    std::shared_ptr<std::atomic<bool>> refuse = std::make_shared<std::atomic<bool>>(false);

    std::thread operator()(std::move_only_function<void()> body) const {
        if (refuse->load())
            throw std::system_error(EAGAIN, std::generic_category());
        return std::thread(std::move(body));
    }
};

TEST(TaskPool, ATaskWhoseWorkerCannotStartIsRefusedUnrunAndTheCountStaysRight) {
    RefusingStarter starter;
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::atomic<bool> refused_ran{false};
    {
        TaskPool pool(8, "test-task", starter);
        // Keeps the first worker busy until release, so the next submit needs a new thread.
        ASSERT_TRUE(pool.submit([released] { released.wait(); }));

        *starter.refuse = true;
        ::testing::internal::CaptureStderr();
        auto refused = pool.submit([&refused_ran] { refused_ran = true; });
        // Fetching the text also ends the capture, so it is done before an assertion can leave the
        // test.
        const std::string err = ::testing::internal::GetCapturedStderr();
        ASSERT_FALSE(refused);
        EXPECT_EQ(refused.error().kind(), TaskPoolError::Kind::NoWorker);
        EXPECT_EQ(refused.error().message(),
                  "いまはこの操作を始められません。少し待ってから、もう一度試してください");
        EXPECT_EQ(err,
                  "作業スレッドを始められません: Resource temporarily unavailable (os error 11)\n");
        EXPECT_EQ(pool.thread_count(), 1u);

        // Counted right, the pool still sees that the one worker is busy and starts another.
        *starter.refuse = false;
        std::promise<void> next_ran;
        ASSERT_TRUE(pool.submit([&next_ran] { next_ran.set_value(); }));
        EXPECT_EQ(next_ran.get_future().wait_for(sorvenda::testing::limits::wait()),
                  std::future_status::ready);
        EXPECT_EQ(pool.thread_count(), 2u);
        // The pool's destructor waits for the first task, so it must be let go inside this scope.
        release.set_value();
    }
    // Checked after the pool has ended, when a refused task left in the queue by mistake would
    // have run.
    EXPECT_FALSE(refused_ran.load());
}

}  // namespace
}  // namespace sorvenda::commands
