#include "processing/job_runner.h"

#include <pthread.h>

#include <cerrno>
#include <system_error>
#include <utility>

#include "base/check.h"

namespace sorvenda::processing {

namespace {

std::expected<std::thread, base::IoError> launch_real_thread(std::function<void()> body) {
    try {
        return std::thread([body = std::move(body)] {
            pthread_setname_np(pthread_self(), kProcessingThreadName);
            body();
        });
    } catch (const std::system_error& e) {
        return std::unexpected(base::IoError::from_error_code(e.code()));
    }
}

}  // namespace

JobRunner::JobRunner(ThreadLauncher launch) : launch_(std::move(launch)) {}

JobRunner::~JobRunner() {
    stop();
}

std::expected<void, base::IoError> JobRunner::submit(std::function<void()> work) {
    std::scoped_lock lock(mutex_);
    if (stopping_)
        return std::unexpected(base::IoError::from_errno(ECANCELED));
    if (!thread_.joinable()) {
        auto body = [this] { run(); };
        auto thread = launch_ ? launch_(body) : launch_real_thread(body);
        if (!thread)
            return std::unexpected(thread.error());
        thread_ = std::move(*thread);
    }
    // The slot admits one job until it has ended, so a second work never comes while one waits.
    if (!SORVENDA_CHECK(!next_, "処理のスレッドに、待っている仕事があるのに次の仕事が渡されました"))
        return std::unexpected(base::IoError::from_errno(EBUSY));
    next_ = std::move(work);
    wake_.notify_one();
    return {};
}

void JobRunner::begin_stop() {
    {
        std::scoped_lock lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_one();
}

bool JobRunner::stopping() const {
    std::scoped_lock lock(mutex_);
    return stopping_;
}

bool JobRunner::idle() const {
    std::scoped_lock lock(mutex_);
    return !next_ && !running_;
}

void JobRunner::stop() {
    begin_stop();
    std::thread thread;
    {
        std::scoped_lock lock(mutex_);
        thread = std::move(thread_);
    }
    if (thread.joinable())
        thread.join();
    // A work still held (the last one run, or one handed over that the thread never took) holds
    // its job's context, and the context holds this runner: the runner owns itself until the works
    // go. Here they go, taken out under the lock and destroyed after it is released, since their
    // destructors may release what takes other locks.
    std::function<void()> pending;
    std::function<void()> finished;
    {
        std::scoped_lock lock(mutex_);
        pending = std::move(next_);
        finished = std::move(finished_);
    }
    pending = nullptr;
    finished = nullptr;
}

void JobRunner::run() {
    std::unique_lock lock(mutex_);
    for (;;) {
        wake_.wait(lock, [&] { return next_ || stopping_; });
        // A job handed over before the stop still runs, to wind down and mark itself ended.
        if (!next_)
            return;
        std::function<void()> work = std::move(next_);
        next_ = nullptr;
        running_ = true;
        // The work before is let go only now, while this one holds what it held: so this thread
        // never drops the last hold of the core that owns it.
        std::function<void()> earlier = std::move(finished_);
        finished_ = nullptr;
        lock.unlock();
        earlier = nullptr;
        work();
        lock.lock();
        finished_ = std::move(work);
        running_ = false;
    }
}

}  // namespace sorvenda::processing
