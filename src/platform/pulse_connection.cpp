/*
 * Runs a PulseAudio context on a loop thread of its own and turns its asynchronous answers into
 * blocking calls with a limit. Callbacks on the loop's thread do little more than signal; a caller
 * that holds the loop lock sleeps in wait(), which gives the lock up while it sleeps and tests its
 * condition again after a signal. Both connect() and await() are built on wait().
 */
#include "platform/pulse_connection.h"

#include <pulse/error.h>
#include <pulse/rtclock.h>
#include <pulse/timeval.h>

namespace sorvenda::platform {

void PaThreadedMainloopDeleter::operator()(pa_threaded_mainloop* loop) const {
    // Stopping joins the loop's thread, so the caller must not hold the loop lock: the thread may
    // need it to finish.
    pa_threaded_mainloop_stop(loop);
    pa_threaded_mainloop_free(loop);
}

void PaContextDeleter::operator()(pa_context* context) const {
    // Cleared first, since disconnecting changes the state and would call signal_loop() in the
    // middle of the teardown.
    pa_context_set_state_callback(context, nullptr, nullptr);
    pa_context_disconnect(context);
    pa_context_unref(context);
}

void PaStreamDeleter::operator()(pa_stream* stream) const {
    pa_stream_set_state_callback(stream, nullptr, nullptr);
    pa_stream_set_read_callback(stream, nullptr, nullptr);
    if (pa_stream_get_state(stream) != PA_STREAM_UNCONNECTED)
        pa_stream_disconnect(stream);
    pa_stream_unref(stream);
}

std::string pulse_timeout_text() {
    return "PulseAudio のサーバーが応答しません";
}

namespace {

void signal_loop(pa_context*, void* loop) {
    pa_threaded_mainloop_signal(static_cast<pa_threaded_mainloop*>(loop), 0);
}

void signal_loop_for_operation(pa_operation*, void* loop) {
    pa_threaded_mainloop_signal(static_cast<pa_threaded_mainloop*>(loop), 0);
}

// Lives on the stack of wait(), which therefore frees the timer pointing to it before returning.
struct Deadline {
    pa_threaded_mainloop* loop;
    bool passed = false;
};

void deadline_passed(pa_mainloop_api*, pa_time_event*, const struct timeval*, void* userdata) {
    auto* deadline = static_cast<Deadline*>(userdata);
    deadline->passed = true;
    pa_threaded_mainloop_signal(deadline->loop, 0);
}

struct StopPoll {
    pa_threaded_mainloop* loop;
    pa_context* context;
};

constexpr pa_usec_t stop_poll_us() {
    return static_cast<pa_usec_t>(kStopPoll.count()) * PA_USEC_PER_MSEC;
}

// Wakes the waiter now and then, so that it sees a stop that nothing on the loop would signal.
void stop_poll_due(pa_mainloop_api*, pa_time_event* event, const struct timeval*, void* userdata) {
    auto* poll = static_cast<StopPoll*>(userdata);
    // A time event fires once, so it is armed again for the next poll.
    pa_context_rttime_restart(poll->context, event, pa_rtclock_now() + stop_poll_us());
    pa_threaded_mainloop_signal(poll->loop, 0);
}

}  // namespace

std::expected<std::shared_ptr<PulseConnection>, std::string> PulseConnection::connect(
    std::chrono::milliseconds timeout, std::function<bool()> stop_requested) {
    std::shared_ptr<PulseConnection> connection(new PulseConnection());
    connection->stop_requested_ = std::move(stop_requested);
    connection->loop_.reset(pa_threaded_mainloop_new());
    if (!connection->loop_)
        return std::unexpected(pa_strerror(PA_ERR_INTERNAL));

    std::unique_ptr<pa_proplist, PaProplistDeleter> properties(pa_proplist_new());
    pa_proplist_sets(properties.get(), PA_PROP_APPLICATION_NAME, "Sorvenda");
    pa_proplist_sets(properties.get(), PA_PROP_APPLICATION_ID, "jp.sorvenda.app");
    pa_mainloop_api* api = pa_threaded_mainloop_get_api(connection->loop());
    connection->context_.reset(pa_context_new_with_proplist(api, "Sorvenda", properties.get()));
    if (!connection->context_)
        return std::unexpected(pa_strerror(PA_ERR_INTERNAL));
    // Set before the loop starts and the context connects, so that no change of state goes
    // unsignalled.
    pa_context_set_state_callback(connection->context(), signal_loop, connection->loop());

    if (pa_threaded_mainloop_start(connection->loop()) < 0)
        return std::unexpected(pa_strerror(PA_ERR_INTERNAL));

    // Declared after `connection`, so an early return unlocks before the connection is destroyed;
    // its destructor joins the loop's thread, which must not happen under the lock.
    PulseLock lock(*connection);
    if (pa_context_connect(connection->context(), nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0)
        return std::unexpected(connection->error_text());
    pa_context* context = connection->context();
    const bool settled = connection->wait(
        [context] {
            // States on the way, such as authorizing, keep the wait going; failed and terminated
            // end it just as ready does, and are sorted out below.
            const pa_context_state_t state = pa_context_get_state(context);
            return state == PA_CONTEXT_READY || !PA_CONTEXT_IS_GOOD(state);
        },
        timeout);
    if (!settled)
        return std::unexpected(pulse_timeout_text());
    if (pa_context_get_state(context) != PA_CONTEXT_READY)
        return std::unexpected(connection->error_text());
    return connection;
}

PulseConnection::~PulseConnection() {
    if (context_) {
        if (loop_) {
            // The context is freed under the lock, and this scope gives the lock back before
            // loop_.reset() stops the thread.
            PulseLock lock(*this);
            context_.reset();
        } else {
            context_.reset();
        }
    }
    loop_.reset();
}

bool PulseConnection::is_ready() const {
    return pa_context_get_state(context()) == PA_CONTEXT_READY;
}

std::string PulseConnection::error_text() const {
    return pa_strerror(pa_context_errno(context()));
}

bool PulseConnection::wait(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
    // An answer that is already there counts even if a stop was asked for.
    if (done())
        return true;
    if (stop_requested())
        return false;
    Deadline deadline{loop()};
    const auto timeout_us = static_cast<pa_usec_t>(timeout.count()) * PA_USEC_PER_MSEC;
    pa_time_event* timer =
        pa_context_rttime_new(context(), pa_rtclock_now() + timeout_us, deadline_passed, &deadline);
    // Without a timer nothing would bound the wait, so it does not begin.
    if (!timer)
        return done();
    StopPoll poll{loop(), context()};
    pa_time_event* poll_timer =
        stop_requested_ ? pa_context_rttime_new(context(), pa_rtclock_now() + stop_poll_us(),
                                                stop_poll_due, &poll)
                        : nullptr;
    // Anything on the loop may signal, so a wake-up proves nothing by itself and all three
    // conditions are tested again.
    while (!done() && !deadline.passed && !stop_requested())
        pa_threaded_mainloop_wait(loop());
    pa_mainloop_api* api = pa_threaded_mainloop_get_api(loop());
    api->time_free(timer);
    if (poll_timer)
        api->time_free(poll_timer);
    return done();
}

std::expected<void, std::string> PulseConnection::await(pa_operation* operation,
                                                        std::chrono::milliseconds timeout) {
    if (!operation)
        return std::unexpected(error_text());
    PaOperationPtr owned(operation);
    // Set after the request was issued, yet no answer is missed if the caller has held the lock
    // since then: the loop cannot handle one before wait() sleeps.
    pa_operation_set_state_callback(operation, signal_loop_for_operation, loop());
    const bool completed = wait(
        [operation] { return pa_operation_get_state(operation) != PA_OPERATION_RUNNING; }, timeout);
    pa_operation_set_state_callback(operation, nullptr, nullptr);
    if (!completed) {
        pa_operation_cancel(operation);
        return std::unexpected(pulse_timeout_text());
    }
    // An operation also stops running when it is cancelled, as happens when the context is lost.
    if (pa_operation_get_state(operation) != PA_OPERATION_DONE)
        return std::unexpected(error_text());
    return {};
}

}  // namespace sorvenda::platform
