#pragma once
// The worker pool on which "task" commands run. A task that blocks (a dialog, the disk, the
// network) holds only its own worker: when every worker is busy the pool starts another, up to
// `max_threads`, so that later tasks never wait behind a slow one until that bound is reached.
// Workers are kept for the pool's lifetime.
//
// Thread-safety: submit from any thread. The destructor runs every task already submitted, then
// joins the workers; it must not run on a worker of the same pool.

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace sorvenda::commands {

class TaskPool {
  public:
    using Task = std::move_only_function<void()>;

    static constexpr std::size_t kDefaultMaxThreads = 64;

    // `thread_name` is given to every worker (at most 15 bytes are kept).
    explicit TaskPool(std::size_t max_threads = kDefaultMaxThreads,
                      std::string thread_name = "command-task");
    TaskPool(const TaskPool&) = delete;
    TaskPool& operator=(const TaskPool&) = delete;
    ~TaskPool();

    // Queues the task and returns at once. A task that throws is written to standard error and
    // its worker goes on.
    void submit(Task task);

    // Workers started so far.
    std::size_t thread_count() const;

  private:
    void work();

    const std::size_t max_threads_;
    const std::string thread_name_;
    mutable std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<Task> queue_;            // guarded by mutex_
    std::vector<std::thread> threads_;  // guarded by mutex_
    std::size_t idle_ = 0;              // workers waiting for a task; guarded by mutex_
    bool stopping_ = false;             // guarded by mutex_
};

}  // namespace sorvenda::commands
