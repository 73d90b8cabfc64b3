#include "commands/task_pool.h"

#include <pthread.h>

#include <cstdio>
#include <exception>
#include <utility>

namespace sorvenda::commands {

TaskPool::TaskPool(std::size_t max_threads, std::string thread_name)
    : max_threads_(max_threads == 0 ? 1 : max_threads), thread_name_(thread_name.substr(0, 15)) {}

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

void TaskPool::submit(Task task) {
    {
        std::scoped_lock lock(mutex_);
        queue_.push_back(std::move(task));
        // Every idle worker already has a queued task waiting for it: start one more. A worker
        // counts as idle from its start, so that a burst of tasks starts one worker per task.
        if (!stopping_ && queue_.size() > idle_ && threads_.size() < max_threads_) {
            ++idle_;
            threads_.emplace_back([this] { work(); });
        }
    }
    wake_.notify_one();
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
            std::fprintf(stderr, "command task failed: %s\n", e.what());
        } catch (...) {
            std::fprintf(stderr, "command task failed: unknown exception\n");
        }
        task = nullptr;
        lock.lock();
        ++idle_;
    }
}

}  // namespace sorvenda::commands
