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
#include <expected>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/errors.h"

namespace sorvenda::commands {

// Why a task was not taken.
class TaskPoolError {
  public:
    enum class Kind {
        NoWorker,  // every worker was busy and the system refused another thread
    };

    static TaskPoolError no_worker(base::IoError cause) {
        return TaskPoolError(Kind::NoWorker, std::move(cause));
    }

    Kind kind() const { return kind_; }
    const base::IoError& cause() const { return cause_; }
    std::string message() const;

  private:
    TaskPoolError(Kind kind, base::IoError cause) : kind_(kind), cause_(std::move(cause)) {}
    Kind kind_;
    base::IoError cause_;
};

class TaskPool {
  public:
    using Task = std::move_only_function<void()>;
    // Starts a thread running the body; throws std::system_error when the system refuses, as
    // std::thread does. Tests put in one that fails.
    using StartThread = std::function<std::thread(std::move_only_function<void()> body)>;

    static constexpr std::size_t kDefaultMaxThreads = 64;

    // `thread_name` is given to every worker (at most 15 bytes are kept). An empty
    // `start_thread` starts std::thread.
    explicit TaskPool(std::size_t max_threads = kDefaultMaxThreads,
                      std::string thread_name = "command-task", StartThread start_thread = {});
    TaskPool(const TaskPool&) = delete;
    TaskPool& operator=(const TaskPool&) = delete;
    ~TaskPool();

    // Queues the task and returns at once. When the task needs a new worker and the thread cannot
    // be started, the task is dropped unrun and NoWorker answered (the cause also goes to
    // standard error). A task that throws is written to standard error and its worker goes on.
    std::expected<void, TaskPoolError> submit(Task task);

    // Workers started so far.
    std::size_t thread_count() const;

  private:
    void work();

    const std::size_t max_threads_;
    const std::string thread_name_;
    const StartThread start_thread_;
    mutable std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<Task> queue_;            // guarded by mutex_
    std::vector<std::thread> threads_;  // guarded by mutex_
    std::size_t idle_ = 0;              // workers waiting for a task; guarded by mutex_
    bool stopping_ = false;             // guarded by mutex_
};

}  // namespace sorvenda::commands
