#include "commands/task_pool.h"

#include <pthread.h>

#include <exception>
#include <optional>
#include <system_error>
#include <utility>

#include "base/log.h"

namespace sorvenda::commands {
namespace {

constexpr base::Logger kLog{"commands"};

}  // namespace

std::string TaskPoolError::message() const {
    switch (kind_) {
        case Kind::NoWorker:
            return "いまはこの操作を始められません。少し待ってから、もう一度試してください";
    }
    return {};
}

TaskPool::TaskPool(std::size_t max_threads, std::string thread_name, StartThread start_thread)
    : max_threads_(max_threads == 0 ? 1 : max_threads),
      thread_name_(thread_name.substr(0, 15)),
      start_thread_(start_thread ? std::move(start_thread)
                                 : [](std::move_only_function<void()> body) {
                                       return std::thread(std::move(body));
                                   }) {
    threads_.reserve(max_threads_);
}

TaskPool::~TaskPool() {
    std::vector<std::thread> threads;
    {
        std::scoped_lock lock(mutex_);
        stopping_ = true;
        threads = std::move(threads_);
    }
    wake_.notify_all();
    for (auto& thread : threads)
        thread.join();
}

std::expected<void, TaskPoolError> TaskPool::submit(Task task) {
    {
        std::scoped_lock lock(mutex_);
        // Every idle worker already has a queued task waiting for it: start one more. A worker
        // counts as idle from its start, so that a burst of tasks starts one worker per task.
        if (!stopping_ && queue_.size() + 1 > idle_ && threads_.size() < max_threads_) {
            // The worker waits for the lock held here, so it cannot miss the task.
            std::optional<base::IoError> refused;
            try {
                // No reallocation here (reserved up front): a started thread is always kept.
                threads_.push_back(start_thread_([this] { work(); }));
            } catch (const std::system_error& e) {
                refused = base::IoError::from_error_code(e.code());
            } catch (const std::exception& e) {
                refused = base::IoError::other(e.what());
            }
            if (refused) {
                kLog.error("作業スレッドを始められません: {}", refused->text());
                return std::unexpected(TaskPoolError::no_worker(std::move(*refused)));
            }
            ++idle_;
        }
        queue_.push_back(std::move(task));
    }
    wake_.notify_one();
    return {};
}

std::size_t TaskPool::thread_count() const {
    std::scoped_lock lock(mutex_);
    return threads_.size();
}

void TaskPool::work() {
    pthread_setname_np(pthread_self(), thread_name_.c_str());
    std::unique_lock lock(mutex_);
    for (;;) {
        wake_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
        if (queue_.empty())
            return;
        --idle_;
        Task task = std::move(queue_.front());
        queue_.pop_front();
        lock.unlock();
        try {
            task();
        } catch (const std::exception& e) {
            kLog.error("command task failed: {}", e.what());
        } catch (...) {
            kLog.error("command task failed: unknown exception");
        }
        task = nullptr;
        lock.lock();
        ++idle_;
    }
}

}  // namespace sorvenda::commands
