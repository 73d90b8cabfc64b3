#pragma once
// Every GTK and WebKit call happens on the thread that runs the default main context. Other
// threads hand such work over with these and, where they need the answer, wait for it.

#include <functional>
#include <future>
#include <memory>
#include <type_traits>

namespace sorvenda::shell {

// Makes the calling thread the main thread; called once, before GTK is initialised.
void claim_main_thread();
// True on the thread that claimed it.
bool on_main_thread();

// Queues `job` for the main loop and returns at once; it always runs on the main thread, never
// on the caller's, even while nothing iterates the loop.
void post_to_main(std::function<void()> job);

// Whether a job posted with post_to_main has neither run nor been dropped yet.
bool posted_jobs_waiting();

// Runs `job` on the main thread and returns its result: at once when called there, else once the
// main loop has run it. The main loop must be running (or be iterated by the caller's peer).
template <class Job>
auto run_on_main(Job job) -> std::invoke_result_t<Job&> {
    using Result = std::invoke_result_t<Job&>;
    if (on_main_thread())
        return job();
    auto promise = std::make_shared<std::promise<Result>>();
    auto answer = promise->get_future();
    post_to_main([promise, job = std::move(job)]() mutable {
        if constexpr (std::is_void_v<Result>) {
            job();
            promise->set_value();
        } else {
            promise->set_value(job());
        }
    });
    return answer.get();
}

// Main thread only. Runs `work` on a thread of its own and serves the main loop until it has
// ended: for work that waits on threads which may themselves wait for the main thread. Without a
// thread to run it on, `work` runs here.
void run_while_serving_main(std::function<void()> work);

}  // namespace sorvenda::shell
