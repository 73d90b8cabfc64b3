/*
 * Runs a child program and turns its output lines into progress reports and one final result. A
 * reader thread splits the pipe into lines and queues them in a LineChannelState shared by both
 * channel ends; the calling thread takes them out, parses them into a RunState and looks at cancel
 * and pause between lines. Shutdown has a fixed order: the output ends or cancel comes, the
 * child's exit is awaited, its group is closed, the receiver is dropped and the reader joined.
 * Only then is the outcome chosen from the RunState and the exit code.
 */
#include "recognition/sidecar_run.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <utility>

#include <fmt/format.h>

#include "base/errors.h"
#include "base/log.h"
#include "base/unicode.h"
#include "recognition/line_protocol.h"

namespace sorvenda::recognition {

using ports::WorkError;

// Owned jointly by both ends, so whichever end goes last frees it, and the event descriptor stays
// open for as long as the sender may poll it.
struct LineChannelState {
    std::mutex mutex;
    std::condition_variable changed;
    std::deque<std::string> lines;  // guarded by mutex
    bool sender_gone = false;       // guarded by mutex
    bool receiver_gone = false;     // guarded by mutex
    base::UniqueFd receiver_gone_event;
};

// A moved-from sender has no state and must not close the channel that its successor still uses.
LineSender::~LineSender() {
    if (!state_)
        return;
    {
        std::scoped_lock lock(state_->mutex);
        // Set under the mutex so that a receiver between testing its condition and going to sleep
        // cannot miss the change.
        state_->sender_gone = true;
    }
    state_->changed.notify_all();
}

bool LineSender::send(std::string line) {
    {
        std::scoped_lock lock(state_->mutex);
        if (state_->receiver_gone)
            return false;
        state_->lines.push_back(std::move(line));
    }
    state_->changed.notify_all();
    return true;
}

int LineSender::receiver_gone_fd() const {
    return state_->receiver_gone_event.get();
}

LineReceiver::~LineReceiver() {
    if (!state_)
        return;
    {
        std::scoped_lock lock(state_->mutex);
        state_->receiver_gone = true;
        // Nobody can take the queued lines any more, so their memory is released now and not when
        // the reader thread ends.
        state_->lines.clear();
    }
    if (state_->receiver_gone_event) {
        // An eventfd takes exactly eight bytes per write. The counter is not read back here, so
        // the descriptor stays readable and every later poll of the sender sees it too.
        const std::uint64_t one = 1;
        (void)!::write(state_->receiver_gone_event.get(), &one, sizeof one);
    }
}

LineReceiver::Received LineReceiver::receive(std::chrono::milliseconds timeout, std::string& line) {
    std::unique_lock lock(state_->mutex);
    state_->changed.wait_for(lock, timeout,
                             [&] { return !state_->lines.empty() || state_->sender_gone; });
    // Lines are looked at before sender_gone: what was queued before the sender went is still
    // handed out, and closed is reported only when the queue is empty.
    if (!state_->lines.empty()) {
        line = std::move(state_->lines.front());
        state_->lines.pop_front();
        return Received::line;
    }
    return state_->sender_gone ? Received::closed : Received::timed_out;
}

LineChannel make_line_channel() {
    auto state = std::make_shared<LineChannelState>();
    state->receiver_gone_event.reset(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    return LineChannel{LineSender(state), LineReceiver(state)};
}

namespace {

enum class ReadEnd { data, end, receiver_gone };

// Waits until the pipe has something (data or its end) or the receiver is gone.
ReadEnd wait_readable(int pipe, int gone_fd) {
    // Without an event there is nothing to wait for besides the pipe, so the caller goes straight
    // to its blocking read.
    if (gone_fd < 0)
        return ReadEnd::data;
    for (;;) {
        std::array<pollfd, 2> items{pollfd{.fd = pipe, .events = POLLIN, .revents = 0},
                                    pollfd{.fd = gone_fd, .events = POLLIN, .revents = 0}};
        if (::poll(items.data(), items.size(), -1) < 0) {
            if (errno == EINTR)
                continue;
            return ReadEnd::end;
        }
        // The receiver is tested first: once it is gone, data still in the pipe is of no use. Any
        // other wake-up, a hang-up of the pipe included, counts as data, and the following read
        // then finds the end.
        if (items[1].revents != 0)
            return ReadEnd::receiver_gone;
        return ReadEnd::data;
    }
}

}  // namespace

void sidecar_stdout_reader_main(LineSender sender, base::UniqueFd pipe) {
    // Returning drops the sender, so the run sees a closed channel at once.
    if (!pipe)
        return;
    std::array<char, kReaderBufferBytes> buffer;
    std::string pending;
    bool at_end = false;
    for (;;) {
        if (wait_readable(pipe.get(), sender.receiver_gone_fd()) != ReadEnd::data)
            break;
        const ssize_t n = ::read(pipe.get(), buffer.data(), buffer.size());
        if (n < 0 && errno == EINTR)
            continue;
        if (n == 0)
            at_end = true;
        if (n <= 0)
            break;
        // Bytes kept from earlier reads hold no line feed, so the search starts at the new ones
        // and a long line is not rescanned at every read. With "ab" pending and "c\r\nde" read,
        // the search starts at 2 and finds the line feed at 4; "abc" is sent and "de" stays.
        const std::size_t scanned = pending.size();
        pending.append(buffer.data(), static_cast<std::size_t>(n));
        std::size_t begin = 0;
        bool stop = false;
        for (std::size_t lf = pending.find('\n', scanned); lf != std::string::npos;
             lf = pending.find('\n', begin)) {
            std::size_t end = lf;
            if (end > begin && pending[end - 1] == '\r')
                --end;
            if (end - begin > kMaxLineBytes) {
                stop = true;
                break;
            }
            std::string line = pending.substr(begin, end - begin);
            begin = lf + 1;
            if (!base::is_valid_utf8(line) || !sender.send(std::move(line))) {
                stop = true;
                break;
            }
        }
        if (stop)
            break;
        // The sent lines are removed in one go after the loop, which spares moving the rest of the
        // buffer for each line.
        pending.erase(0, begin);
        // The rest has no line feed yet; a carriage return may still come off its end.
        if (pending.size() > kMaxLineBytes + 1)
            break;
    }
    // An unfinished last line is sent only after a true end of output. After a failed read or a
    // stop it may be cut off, so it is dropped.
    if (at_end && !pending.empty() && pending.size() <= kMaxLineBytes &&
        base::is_valid_utf8(pending))
        sender.send(std::move(pending));
    // Closed before the channel: a later write of the program fails instead of blocking.
    pipe.reset();
}

namespace {

constexpr base::Logger kLog{"recognition"};

// What the run has learned so far. A later result or error replaces an earlier one, and paused
// holds the state last asked of the child, not a confirmed one.
struct RunState {
    std::optional<RunOutput> last_result;
    bool done = false;
    std::optional<std::string> last_error;
    bool paused = false;
    bool cancelled = false;
};

void take_line(std::string_view line, RunState& state, ports::StageReporter& reporter) {
    std::visit(
        [&](auto&& event) {
            using Event = std::decay_t<decltype(event)>;
            if constexpr (std::is_same_v<Event, LineProgress>) {
                // A total of zero or less gives no fraction and is not reported. The clamp keeps
                // the report within 0 and 1: 30 of 120 seconds gives 0.25, 130 of 120 gives 1.0.
                if (event.total_seconds > 0) {
                    const double fraction =
                        std::clamp(event.done_seconds / event.total_seconds, 0.0, 1.0);
                    reporter.report(static_cast<float>(fraction));
                }
            } else if constexpr (std::is_same_v<Event, LineTextSegments>) {
                state.last_result = RunOutput(std::move(event.segments));
            } else if constexpr (std::is_same_v<Event, LineVoiceSpans>) {
                state.last_result = RunOutput(std::move(event.spans));
            } else if constexpr (std::is_same_v<Event, LineDone>) {
                state.done = true;
            } else if constexpr (std::is_same_v<Event, LineError>) {
                state.last_error = std::move(event.message);
            }
        },
        parse_sidecar_line(line));
}

void follow_pause(ports::ChildProcess& child, RunState& state, ports::StageReporter& reporter,
                  std::string_view label) {
    const bool paused = reporter.paused();
    if (paused == state.paused)
        return;
    if (auto changed = child.set_paused(paused); !changed)
        kLog.warning("{}を止める・戻すことができません: {}", label, changed.error().text());
    // Stored even when the change failed, so the same request is neither repeated nor logged again
    // at every check; the next attempt comes when the reporter's answer changes.
    state.paused = paused;
}

// Cancel ends the run whatever it has seen so far: the group is killed at once.
bool follow_cancel(ports::ChildProcess& child, RunState& state, ports::StageReporter& reporter) {
    // True only on the call that does the cancelling. Later calls return false, so callers that
    // need to know whether the run is cancelled must look at state.cancelled.
    if (state.cancelled || !reporter.cancel_requested())
        return false;
    child.close_group();
    state.cancelled = true;
    return true;
}

}  // namespace

std::expected<RunOutput, WorkError> run_sidecar(ports::ChildStarter& starter,
                                                const CommandLine& command,
                                                ports::StageReporter& reporter,
                                                std::string_view label, RunIntervals intervals) {
    auto started = starter.start(ports::ChildCommand{command.program, command.arguments},
                                 ports::ChildOutput::pipe);
    if (!started) {
        return std::unexpected(WorkError::failed(
            base::with_io_detail(fmt::format("{}を起動できません", label), started.error())));
    }
    ports::ChildProcess& child = **started;

    auto channel = make_line_channel();
    std::optional<LineReceiver> receiver(std::move(channel.receiver));
    std::thread reader;
    try {
        reader =
            std::thread(sidecar_stdout_reader_main, std::move(channel.sender), child.take_output());
    } catch (const std::system_error& error) {
        // The child already runs but nobody would read its output, so its group is ended before
        // the failure is returned.
        child.close_group();
        return std::unexpected(WorkError::failed(
            base::with_io_detail(fmt::format("{}を起動できません", label),
                                 base::IoError::from_errno(error.code().value()))));
    }

    RunState state;
    std::string line;
    for (;;) {
        // The timeout bounds how late cancel and pause are noticed while the program is silent;
        // with the default interval that is about 150 ms.
        const auto received = receiver->receive(intervals.check, line);
        if (received == LineReceiver::Received::closed)
            break;
        if (received == LineReceiver::Received::line)
            take_line(line, state, reporter);
        // Takes the child's news without waiting: should it have lost its keeper, its processes
        // are ended, and with them the output.
        (void)child.wait_for_exit(std::chrono::milliseconds::zero());
        if (follow_cancel(child, state, reporter))
            break;
        follow_pause(child, state, reporter, label);
    }

    // A program that closed its output may run on: the wait keeps following cancel and pause.
    std::expected<std::optional<ports::ChildExitCode>, base::IoError> exit;
    for (;;) {
        exit = child.wait_for_exit(intervals.check);
        if (!exit || exit->has_value())
            break;
        // After a cancel the loop goes on only to collect the exit of the killed child. The extra
        // test of state.cancelled keeps pause requests away from it, since follow_cancel returns
        // false from the second call on.
        if (!follow_cancel(child, state, reporter) && !state.cancelled)
            follow_pause(child, state, reporter, label);
    }

    // Processes the program left behind, which may still hold the pipe, go with the group.
    child.close_group();
    // Without its receiver the reader stops even if a process outside the group holds the pipe.
    receiver.reset();
    // Destroying a thread that is still joinable would end the whole process, so the returns below
    // all come after this join.
    reader.join();

    // Cancel outranks everything else, even a complete result that arrived just before it.
    if (state.cancelled)
        return std::unexpected(WorkError::cancelled());
    // A result counts only with the done event and exit code 0 as well; a program that sent
    // segments and then crashed has failed. The inner optional is filled here, because the wait
    // loop ends only with an error or an exit code.
    if (exit && state.done && state.last_result && **exit == 0)
        return std::move(*state.last_result);
    // The program's own message says more than an exit code, so it is preferred to both failures
    // below.
    if (state.last_error) {
        return std::unexpected(WorkError::failed(base::with_text_detail(
            fmt::format("{}がエラーを返しました", label), *state.last_error)));
    }
    if (!exit) {
        return std::unexpected(WorkError::failed(base::with_io_detail(
            fmt::format("{}の終わりを確かめられません", label), exit.error())));
    }
    return std::unexpected(
        WorkError::failed(fmt::format("{}が途中で終わりました（終了コード {}）", label, **exit)));
}

}  // namespace sorvenda::recognition
