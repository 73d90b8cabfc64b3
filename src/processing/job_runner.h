#pragma once
// The one "processing" thread of a core, which runs one work after another. It knows nothing of
// jobs: the job's flow hands it a closure.

#include <condition_variable>
#include <expected>
#include <functional>
#include <mutex>
#include <thread>

#include "base/errors.h"

namespace sorvenda::processing {

inline constexpr const char* kProcessingThreadName = "processing";

// Starts `body` on a new thread; the system error when no thread can be made.
using ThreadLauncher =
    std::function<std::expected<std::thread, base::IoError>(std::function<void()> body)>;

// The one "processing" thread of a core: it waits for the next job and runs the jobs one after
// another, so that every job runs on a thread with an owner who joins it. The thread starts with
// the first job. Thread-safe. Its owner calls stop() at the end; the destructor stops it too.
class JobRunner {
  public:
    // Empty `launch`: a real thread named "processing".
    explicit JobRunner(ThreadLauncher launch = {});
    ~JobRunner();
    JobRunner(const JobRunner&) = delete;
    JobRunner& operator=(const JobRunner&) = delete;

    // Hands `work` to the thread, which runs it next. Fails when the thread cannot be made, or
    // (ECANCELED) once stopping. At most one work waits: the slot holds its job until it ended,
    // and a second one handed over while one waits is a broken rule (SORVENDA_CHECK), refused
    // with EBUSY where the check does not abort.
    std::expected<void, base::IoError> submit(std::function<void()> work);
    // From here on the work in hand only winds down and no new work is taken.
    void begin_stop();
    bool stopping() const;
    // begin_stop, then waits until the thread has run what it holds and ended. Not on the thread
    // itself.
    void stop();
    // No work waits or runs.
    bool idle() const;

  private:
    void run();

    ThreadLauncher launch_;
    mutable std::mutex mutex_;
    std::condition_variable wake_;
    // Each may hold the runner itself (a job's work holds its context, which shares the runner):
    // stop() lets both go and so breaks that ownership cycle.
    std::function<void()> next_;      // guarded by mutex_
    std::function<void()> finished_;  // guarded by mutex_; see run()
    bool running_ = false;            // guarded by mutex_
    bool stopping_ = false;           // guarded by mutex_
    std::thread thread_;              // started under mutex_, joined by stop()
};

}  // namespace sorvenda::processing
