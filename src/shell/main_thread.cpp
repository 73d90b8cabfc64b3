#include "shell/main_thread.h"

#include <glib.h>

#include <atomic>
#include <system_error>
#include <thread>

namespace sorvenda::shell {
namespace {
std::atomic<std::thread::id> main_thread_id{};
std::atomic<int> posted_waiting{0};
}  // namespace

void claim_main_thread() {
    main_thread_id.store(std::this_thread::get_id());
}

bool on_main_thread() {
    return main_thread_id.load() == std::this_thread::get_id();
}

void post_to_main(std::function<void()> job) {
    // An idle source, not g_main_context_invoke: that one runs the job on the calling thread
    // whenever it can acquire the context, which a test iterating the loop by hand allows.
    GSource* source = g_idle_source_new();
    g_source_set_priority(source, G_PRIORITY_DEFAULT);
    g_source_set_callback(
        source,
        [](gpointer data) -> gboolean {
            (*static_cast<std::function<void()>*>(data))();
            return G_SOURCE_REMOVE;
        },
        new std::function<void()>(std::move(job)),
        [](gpointer data) {
            delete static_cast<std::function<void()>*>(data);
            posted_waiting.fetch_sub(1);
        });
    posted_waiting.fetch_add(1);
    g_source_attach(source, nullptr);
    g_source_unref(source);
}

bool posted_jobs_waiting() {
    return posted_waiting.load() > 0;
}

void run_while_serving_main(std::function<void()> work) {
    std::atomic<bool> done{false};
    std::thread worker;
    try {
        worker = std::thread([&work, &done] {
            work();
            done.store(true);
            // Ends the loop's wait below, or the next one when it is not waiting yet.
            g_main_context_wakeup(nullptr);
        });
    } catch (const std::system_error&) {
        work();
        return;
    }
    while (!done.load())
        g_main_context_iteration(nullptr, TRUE);
    worker.join();
}

}  // namespace sorvenda::shell
