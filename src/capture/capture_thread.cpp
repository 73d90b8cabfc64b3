/*
 * Runs the capture of both voices on a thread of its own, from opening the devices to writing the
 * last chunk. Audio callbacks resample their buffers and push chunks into a ChunkChannel; the
 * capture thread drains it into the sink, so file writing stays out of the callbacks. Between
 * drains it checks the devices and reopens a voice whose stream failed or whose device changed.
 * start_capture waits for a one-time ready report before it returns a handle, and destroying that
 * handle closes the commands and joins the thread.
 */
#include "capture/capture_thread.h"

#include <exception>
#include <thread>
#include <utility>

#include <fmt/format.h>

#include "base/log.h"

namespace sorvenda::capture {

using ports::CaptureChunk;
using ports::Voice;
using ports::WorkError;
using Clock = std::chrono::steady_clock;

// Answers false once the receiver is closed, and the chunk is then discarded. The queue has no
// limit, so a sender never waits for room.
bool ChunkChannel::send(CaptureChunk chunk) {
    std::scoped_lock lock(mutex_);
    if (receiver_closed_)
        return false;
    queue_.push_back(std::move(chunk));
    return true;
}

std::vector<CaptureChunk> ChunkChannel::take_all() {
    std::deque<CaptureChunk> taken;
    {
        // Only the swap needs the lock; moving the chunks into the vector happens after it is
        // released, so senders are held up briefly.
        std::scoped_lock lock(mutex_);
        taken.swap(queue_);
    }
    return {std::make_move_iterator(taken.begin()), std::make_move_iterator(taken.end())};
}

void ChunkChannel::close_receiver() {
    // Declared before the lock, so it is destroyed after the unlock and the dropped chunks are
    // freed without blocking a sender.
    std::deque<CaptureChunk> dropped;
    std::scoped_lock lock(mutex_);
    receiver_closed_ = true;
    dropped.swap(queue_);
}

void CaptureCommands::close() {
    {
        // Set under the mutex so that a waiter cannot miss the change between testing the flag and
        // going to sleep.
        std::scoped_lock lock(mutex_);
        closed_ = true;
    }
    changed_.notify_all();
}

bool CaptureCommands::is_closed() {
    std::scoped_lock lock(mutex_);
    return closed_;
}

bool CaptureCommands::wait_closed_for(std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    // The predicate makes an already closed state return true at once and ignores spurious
    // wake-ups; false means the time ran out.
    return changed_.wait_for(lock, timeout, [this] { return closed_; });
}

void handle_capture_input(CaptureInput& input, std::span<const float> interleaved) {
    std::vector<std::int16_t> out;
    downmix_and_resample(input.resampler, interleaved, out);
    // A short buffer may complete no output sample; its input stays in the resampler for the next
    // call, and no empty chunk is sent.
    if (out.empty())
        return;
    // Read after the resampling, so the clock marks when the chunk was ready, not when its first
    // sample was recorded.
    const std::uint64_t clock_us = capture_clock_us(Clock::now() - input.capture_start);
    // The answer is ignored: once the receiver has closed, nobody wants the chunk.
    input.sender->send(CaptureChunk{std::move(out), clock_us, input.voice});
}

void handle_capture_buffer(CaptureInput& input, const InputBuffer& buffer) {
    if (const auto* f32 = std::get_if<std::span<const float>>(&buffer)) {
        handle_capture_input(input, *f32);
        return;
    }
    // Clearing keeps the vector's capacity, so later buffers of the same size convert without a
    // new allocation.
    input.converted.clear();
    if (const auto* i16 = std::get_if<std::span<const std::int16_t>>(&buffer))
        append_i16_as_f32(*i16, input.converted);
    else if (const auto* u16 = std::get_if<std::span<const std::uint16_t>>(&buffer))
        append_u16_as_f32(*u16, input.converted);
    handle_capture_input(input, input.converted);
}

std::string device_not_found_text(ports::Voice voice) {
    if (voice == ports::Voice::Own) {
        return "マイクが見つかりません。マイクをつないで、サウンドの設定で入力に選ばれているかを確かめてください";
    }
    return "スピーカー（音の出口）が見つかりません。サウンドの設定で出力が選ばれているかを確かめてください";
}

std::string give_up_text(ports::Voice voice, std::string_view cause) {
    if (voice == ports::Voice::Own)
        return fmt::format("マイクが使えなくなり、移れる既定のマイクもありませんでした。（{}）",
                           cause);
    return fmt::format(
        "相手の声を録る音の出口が使えなくなり、移れる既定の出口もありませんでした。（{}）", cause);
}

namespace {

constexpr base::Logger kLog{"capture"};

std::string cannot_open_text(std::string_view cause) {
    return fmt::format("音声の入力を開けません: {}", cause);
}

std::string_view stream_label(ports::Voice voice) {
    return ports::voice_file_base_name(voice);
}

}  // namespace

std::expected<std::unique_ptr<AudioStream>, std::string> open_input_stream(
    AudioHost& host, ports::Voice voice, const AudioDevice& device, Clock::time_point capture_start,
    std::shared_ptr<ChunkChannel> sender, std::shared_ptr<std::atomic<bool>> error_flag) {
    auto format = host.default_input_format(device);
    if (!format) {
        // A device without an input format, such as an output whose sound is to be recorded, is
        // opened with its output format. If both queries fail, the second error is the one
        // reported.
        format = host.default_output_format(device);
        if (!format)
            return std::unexpected(cannot_open_text(format.error()));
    }
    auto resampler = make_resampler(format->channels, format->sample_rate_hz);
    if (!resampler)
        return std::unexpected(std::move(resampler.error()));
    // handle_capture_buffer reads just these three formats, so others are refused here, before a
    // stream starts.
    if (format->format != SampleFormat::I16 && format->format != SampleFormat::U16 &&
        format->format != SampleFormat::F32) {
        return std::unexpected(cannot_open_text(
            fmt::format("未対応のサンプル形式: {}", sample_format_name(format->format))));
    }

    // The data callback holds this shared pointer, so the resampler state lives as long as the
    // callback does. Each opening starts with a fresh resampler, which fits a new device's rate
    // and channel count.
    auto input = std::make_shared<CaptureInput>();
    input->sender = std::move(sender);
    input->resampler = std::move(*resampler);
    input->capture_start = capture_start;
    input->voice = voice;
    InputCallback on_data = [input](const InputBuffer& buffer) {
        handle_capture_buffer(*input, buffer);
    };
    // Does no more than log and raise the flag; the reopening is left to check_side on the capture
    // thread.
    StreamErrorCallback on_error = [label = stream_label(voice),
                                    flag = std::move(error_flag)](std::string_view text) {
        kLog.warning("録音ストリームのエラー（{}）: {}", label, text);
        flag->store(true);
    };

    auto stream = host.start_input_stream(device, *format, std::move(on_data), std::move(on_error));
    if (!stream)
        return std::unexpected(cannot_open_text(stream.error()));
    return std::move(*stream);
}

std::expected<std::vector<std::unique_ptr<AudioStream>>, std::string> open_side_stream(
    AudioHost& host, ports::Voice voice, const AudioDevice& device, Clock::time_point capture_start,
    std::shared_ptr<ChunkChannel> sender, std::shared_ptr<std::atomic<bool>> error_flag) {
    auto stream = open_input_stream(host, voice, device, capture_start, std::move(sender),
                                    std::move(error_flag));
    if (!stream)
        return std::unexpected(std::move(stream.error()));
    std::vector<std::unique_ptr<AudioStream>> streams;
    streams.push_back(std::move(*stream));
    return streams;
}

std::expected<CaptureSide, std::string> open_capture_side(OpenerContext& context,
                                                          ports::Voice voice) {
    // Shared between the side and the error callback of its stream. A reopening passes the same
    // flag on, so the side can keep looking at one place.
    auto error_flag = std::make_shared<std::atomic<bool>>(false);
    auto device = choose_device(context.host, voice, context.microphone);
    if (!device)
        return std::unexpected(device_not_found_text(voice));
    // The opener gets a copy of the flag pointer, and the device is still whole here; its name and
    // id are moved out only after the stream is open.
    auto streams = context.opener(voice, *device, error_flag);
    if (!streams)
        return std::unexpected(std::move(streams.error()));
    CaptureSide side;
    side.streams = std::move(*streams);
    side.device_name = std::move(device->name);
    side.device_id = std::move(device->id);
    side.error_flag = std::move(error_flag);
    return side;
}

namespace {

// take_all has released the channel's lock before the first write, so a slow disk does not hold up
// the audio callbacks.
void write_waiting_chunks(ChunkChannel& channel, ports::ChunkSink& chunks) {
    for (const CaptureChunk& chunk : channel.take_all())
        chunks.write_chunk(chunk);
}

// One voice's part of the device check: reopens the voice when it is closed, its stream reported
// an error, or its device is no longer the one to use.
std::optional<ports::DeviceEvent> check_side(OpenerContext& context, CaptureSide& side,
                                             ports::Voice voice) {
    // Giving up is final for this recording; the voice is not tried again even if a device comes
    // back.
    if (side.given_up)
        return std::nullopt;
    const auto found = choose_device(context.host, voice, context.microphone);
    // Finding no device is by itself no reason to reopen: a stream that reports no error is left
    // running.
    const bool needs_reopening =
        !side.device_id || side.error_flag->load() || (found && found->id != *side.device_id);
    if (!needs_reopening)
        return std::nullopt;

    // The old stream is closed before a new one is opened. With the id emptied, a failed attempt
    // leaves the side marked as closed, so the next check tries again.
    side.streams.clear();
    side.device_name.reset();
    side.device_id.reset();
    // Cleared before opening, so that an error of the new stream is never lost.
    side.error_flag->store(false);

    std::string failure;
    // Chosen again after the old stream is closed, so the opening uses the choice as it stands
    // now, not the one that started the reopening.
    if (auto device = choose_device(context.host, voice, context.microphone)) {
        auto streams = context.opener(voice, *device, side.error_flag);
        if (streams) {
            side.streams = std::move(*streams);
            side.device_name = std::move(device->name);
            side.device_id = std::move(device->id);
            // Only failures in a row count towards giving up; one success starts the count again.
            side.failed_reopens = 0;
            return ports::DeviceSwitched{voice};
        }
        failure = std::move(streams.error());
    } else {
        failure = device_not_found_text(voice);
    }

    side.failed_reopens += 1;
    // The event is returned once, because `given_up` ends every later check at its first line.
    // Failures below the limit return nothing and stay silent.
    if (side.failed_reopens >= kFailedReopensToGiveUp) {
        side.given_up = true;
        return ports::DeviceGaveUp{voice, give_up_text(voice, failure)};
    }
    return std::nullopt;
}

}  // namespace

void run_capture_thread(AudioHost& host, CaptureCommands& commands,
                        std::promise<ReadyReport>& ready, ports::ChunkSink& chunks,
                        ports::DeviceEventSink& events,
                        const std::optional<std::string>& microphone, const CaptureTiming& timing) {
    // One start for both voices and for every reopened stream, so all chunk clocks can be compared
    // and a device change does not restart them.
    const auto capture_start = Clock::now();
    auto channel = std::make_shared<ChunkChannel>();
    OpenerContext context{
        host, microphone,
        [&host, capture_start, channel](ports::Voice voice, const AudioDevice& device,
                                        std::shared_ptr<std::atomic<bool>> error_flag) {
            return open_side_stream(host, voice, device, capture_start, channel,
                                    std::move(error_flag));
        }};

    auto own = open_capture_side(context, ports::Voice::Own);
    if (!own) {
        // Each way through the opening sets the promise exactly once; a second set_value would
        // throw.
        ready.set_value(std::unexpected(WorkError::failed(std::move(own.error()))));
        channel->close_receiver();
        return;
    }
    auto remote = open_capture_side(context, ports::Voice::Remote);
    if (!remote) {
        // The own voice is already recording here, so its stream is stopped before the failure is
        // reported.
        own->streams.clear();
        ready.set_value(std::unexpected(WorkError::failed(std::move(remote.error()))));
        channel->close_receiver();
        return;
    }
    // Lets start_capture return. Failures after this point can no longer reach its caller and go
    // to the sink instead.
    ready.set_value({});

    // From here the recording looks alive to everyone else: an end by failure must reach its
    // files' error, or the stop would report a short recording as a good one.
    try {
        auto last_check = Clock::now();
        // The wait is also the pause between drains: it ends early when the commands are closed,
        // and otherwise each timeout writes what has queued up.
        while (!commands.wait_closed_for(timing.command_poll)) {
            write_waiting_chunks(*channel, chunks);
            if (Clock::now() - last_check < timing.device_check_interval)
                continue;
            // Taken before the checks, so the interval runs from the start of one check to the
            // start of the next, however long reopening takes.
            last_check = Clock::now();
            auto own_outcome = check_side(context, *own, ports::Voice::Own);
            auto remote_outcome = check_side(context, *remote, ports::Voice::Remote);
            // A check cut short by the stop says nothing about the devices.
            if (commands.is_closed())
                break;
            if (own_outcome)
                events.push_device_event(std::move(*own_outcome));
            if (remote_outcome)
                events.push_device_event(std::move(*remote_outcome));
        }

        // The order keeps the end of the recording: streams stop first, then their last chunks are
        // written, and only then the channel closes. Draining first would lose what the callbacks
        // sent in between.
        own->streams.clear();
        remote->streams.clear();
        write_waiting_chunks(*channel, chunks);
        channel->close_receiver();
    } catch (const std::exception& e) {
        // The sink learns of the failure first; the exception then goes on to capture_thread_main,
        // which logs it.
        chunks.capture_failed(e.what());
        throw;
    } catch (...) {
        chunks.capture_failed("不明なエラー");
        throw;
    }
}

void capture_thread_main(std::shared_ptr<CaptureCommands> commands, std::promise<ReadyReport> ready,
                         std::shared_ptr<ports::ChunkSink> chunks,
                         std::shared_ptr<ports::DeviceEventSink> events,
                         std::optional<std::string> microphone, AudioHostFactory make_host,
                         CaptureTiming timing) {
    // An exception leaving a thread's function would end the whole process, so everything is
    // caught here.
    try {
        // The host is made, used and destroyed on this thread. If the factory throws or gives
        // null, `ready` is destroyed unset, which start_capture sees as a broken promise.
        std::unique_ptr<AudioHost> host = make_host();
        if (host) {
            // The host can ask this to cut a wait short when the recording is being stopped. The
            // lambda shares ownership of the commands, so it stays valid after the handle is gone.
            host->stop_waiting_when([commands] { return commands->is_closed(); });
            run_capture_thread(*host, *commands, ready, *chunks, *events, microphone, timing);
        }
    } catch (const std::exception& e) {
        kLog.error("録音のスレッドが止まりました: {}", e.what());
    } catch (...) {
        kLog.error("録音のスレッドが止まりました");
    }
}

namespace {

class ThreadCaptureHandle final : public ports::CaptureHandle {
  public:
    ThreadCaptureHandle(std::shared_ptr<CaptureCommands> commands, std::thread thread)
        : commands_(std::move(commands)), thread_(std::move(thread)) {}
    ThreadCaptureHandle(const ThreadCaptureHandle&) = delete;
    ThreadCaptureHandle& operator=(const ThreadCaptureHandle&) = delete;
    ~ThreadCaptureHandle() override {
        // Closing must come before the join, or the thread would go on recording and the join
        // would never return. The destructor therefore blocks until the last chunks are written.
        commands_->close();
        if (thread_.joinable())
            thread_.join();
    }

  private:
    std::shared_ptr<CaptureCommands> commands_;
    std::thread thread_;
};

}  // namespace

AudioCaptureLauncher::AudioCaptureLauncher(AudioHostFactory make_host, CaptureTiming timing)
    : make_host_(std::move(make_host)), timing_(timing) {}

std::expected<std::unique_ptr<ports::CaptureHandle>, WorkError> AudioCaptureLauncher::start_capture(
    std::shared_ptr<ports::ChunkSink> chunks, std::shared_ptr<ports::DeviceEventSink> events,
    std::optional<std::string> microphone) {
    auto commands = std::make_shared<CaptureCommands>();
    std::promise<ReadyReport> ready;
    // Taken before the promise is moved into the thread, as afterwards `ready` no longer has a
    // state to give.
    std::future<ReadyReport> report = ready.get_future();
    std::thread thread;
    try {
        // The factory and the timing are copied, not moved, so the launcher can start another
        // recording later.
        thread = std::thread(capture_thread_main, commands, std::move(ready), std::move(chunks),
                             std::move(events), std::move(microphone), make_host_, timing_);
    } catch (const std::exception& e) {
        return std::unexpected(
            WorkError::failed(fmt::format("録音のスレッドを作れません: {}", e.what())));
    }

    ReadyReport outcome;
    try {
        // Blocks until both voices are open or one has failed. A promise destroyed without a value
        // makes get throw std::future_error, so an early end of the thread does not leave the
        // caller waiting.
        outcome = report.get();
    } catch (const std::future_error&) {
        thread.join();
        return std::unexpected(WorkError::failed("録音のスレッドが始まる前に終了しました"));
    }
    if (!outcome) {
        // The thread is ending by itself after a failed report, but it must be joined: destroying
        // a joinable std::thread calls std::terminate.
        thread.join();
        return std::unexpected(std::move(outcome.error()));
    }
    return std::make_unique<ThreadCaptureHandle>(std::move(commands), std::move(thread));
}

}  // namespace sorvenda::capture
