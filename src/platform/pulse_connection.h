#pragma once
// One connection to the PulseAudio server (or PipeWire's PulseAudio server): a threaded main loop
// and its context, with bounded waits for the server's answers.
//
// Threads: the loop has a thread of its own, which runs every callback of the context, of its
// operations and of its streams with the loop lock held. Everything else that touches the context
// holds the loop lock (PulseLock) and is never called on the loop's thread. Share a connection
// with std::shared_ptr: a stream keeps the connection it was made on alive.

#include <chrono>
#include <expected>
#include <functional>
#include <memory>
#include <string>

#include <pulse/context.h>
#include <pulse/operation.h>
#include <pulse/proplist.h>
#include <pulse/stream.h>
#include <pulse/thread-mainloop.h>

namespace sorvenda::platform {

// The longest wait for one answer of the server.
inline constexpr std::chrono::milliseconds kPulseTimeout{5000};
// How often a wait looks whether it is asked to stop.
inline constexpr std::chrono::milliseconds kStopPoll{20};

struct PaThreadedMainloopDeleter {
    void operator()(pa_threaded_mainloop* loop) const;  // stops the loop's thread, then frees it
};
struct PaContextDeleter {
    void operator()(pa_context* context) const;  // disconnects; call with the loop locked
};
struct PaOperationDeleter {
    void operator()(pa_operation* operation) const { pa_operation_unref(operation); }
};
struct PaStreamDeleter {
    void operator()(pa_stream* stream) const;  // disconnects; call with the loop locked
};
struct PaProplistDeleter {
    void operator()(pa_proplist* proplist) const { pa_proplist_free(proplist); }
};

using PaOperationPtr = std::unique_ptr<pa_operation, PaOperationDeleter>;

class PulseConnection {
  public:
    // Connects to the server named by PULSE_SERVER, else the session's default; never starts a
    // server. Fails with the library's text, or when the server does not answer within `timeout`.
    // Once `stop_requested` (when given) answers true, this and every later wait of the
    // connection ends within about kStopPoll as if its time were up; it is called with the loop
    // lock held and must neither block nor take that lock.
    static std::expected<std::shared_ptr<PulseConnection>, std::string> connect(
        std::chrono::milliseconds timeout = kPulseTimeout,
        std::function<bool()> stop_requested = {});

    PulseConnection(const PulseConnection&) = delete;
    PulseConnection& operator=(const PulseConnection&) = delete;
    // Disconnects and stops the loop's thread. Destroy every stream of the connection first.
    ~PulseConnection();

    pa_threaded_mainloop* loop() const { return loop_.get(); }
    pa_context* context() const { return context_.get(); }

    // The rest needs the loop lock.

    // False once the context has failed or was terminated (the server went away).
    bool is_ready() const;
    // The library's text of the context's last error.
    std::string error_text() const;
    // Waits, letting the loop run, until `done()` holds, `timeout` has passed or a stop was
    // asked for; answers `done()`.
    bool wait(const std::function<bool()>& done, std::chrono::milliseconds timeout);
    // Waits until `operation` (taken over; null means the request failed) has completed. Fails
    // with the library's text, or when no answer came within `timeout` (the operation is then
    // cancelled, so none of its callbacks runs later).
    std::expected<void, std::string> await(pa_operation* operation,
                                           std::chrono::milliseconds timeout);

  private:
    PulseConnection() = default;

    bool stop_requested() const { return stop_requested_ && stop_requested_(); }

    std::unique_ptr<pa_threaded_mainloop, PaThreadedMainloopDeleter> loop_;
    std::unique_ptr<pa_context, PaContextDeleter> context_;
    std::function<bool()> stop_requested_;
};

// Holds the loop lock of a connection.
class PulseLock {
  public:
    explicit PulseLock(const PulseConnection& connection) : loop_(connection.loop()) {
        pa_threaded_mainloop_lock(loop_);
    }
    PulseLock(const PulseLock&) = delete;
    PulseLock& operator=(const PulseLock&) = delete;
    ~PulseLock() { pa_threaded_mainloop_unlock(loop_); }

  private:
    pa_threaded_mainloop* loop_;
};

// The text for a server that did not answer in time.
std::string pulse_timeout_text();

}  // namespace sorvenda::platform
