#pragma once
// The capture thread of a recording: it opens the microphone (own voice) and the loopback of the
// default output device (remote voice), writes the chunks that the streams' callbacks send it to
// the chunk sink, and once a second follows device changes and losses, reporting them to the event
// sink.
//
// Threads: the capture thread alone writes to the chunk sink and the event sink; the audio layer's
// threads only convert, resample and send over the chunk channel. The capture thread never holds a
// lock of its own while calling a sink.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <expected>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "capture/capture_input.h"
#include "capture/devices.h"
#include "ports/capture_chunk.h"
#include "ports/capture_launcher.h"
#include "ports/voice.h"
#include "ports/work_error.h"

namespace sorvenda::capture {

// Sleeps and intervals of the capture thread; the defaults are the designed values, tests shorten
// them.
struct CaptureTiming {
    // Longest wait for a command before the waiting chunks are written.
    std::chrono::milliseconds command_poll{20};
    // Shortest time between two device checks.
    std::chrono::milliseconds device_check_interval{1000};
};

// Consecutive failed reopenings after which a voice is given up.
inline constexpr std::uint32_t kFailedReopensToGiveUp = 5;

// Unbounded channel from the data callbacks (many senders) to the capture thread (one receiver).
// The lock is held only to move a chunk in or the whole queue out.
class ChunkChannel {
  public:
    // False when the receiver has gone; the chunk is then dropped.
    bool send(ports::CaptureChunk chunk);
    // Everything waiting, in order of arrival; never waits.
    std::vector<ports::CaptureChunk> take_all();
    void close_receiver();

  private:
    std::mutex mutex_;
    // Both guarded by mutex_.
    std::deque<ports::CaptureChunk> queue_;
    bool receiver_closed_ = false;
};

// The command channel: the capture handle's end closes it (or sends a stop, which means the same),
// the capture thread waits on it.
class CaptureCommands {
  public:
    void close();
    // True once closed; waits at most `timeout` for it.
    bool wait_closed_for(std::chrono::milliseconds timeout);
    // True once closed; never waits for it. Safe from any thread.
    bool is_closed();

  private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool closed_ = false;  // guarded by mutex_
};

// What an input stream's data callback owns.
struct CaptureInput {
    std::shared_ptr<ChunkChannel> sender;
    Resampler resampler;
    std::chrono::steady_clock::time_point capture_start;
    ports::Voice voice = ports::Voice::Own;
    // Reused conversion buffer for integer formats.
    std::vector<float> converted;
};

// The shared part of every input data callback: down-mix and resample one buffer and, when that
// gives samples, send them stamped with the capture clock.
void handle_capture_input(CaptureInput& input, std::span<const float> interleaved);
// Converts a buffer of the stream's format to floats first.
void handle_capture_buffer(CaptureInput& input, const InputBuffer& buffer);

// The capture thread's state of one voice.
struct CaptureSide {
    // The voice's open streams; empty while it is closed.
    std::vector<std::unique_ptr<AudioStream>> streams;
    // Name and id of the device the streams run on; none while closed.
    std::optional<std::string> device_name;
    std::optional<std::string> device_id;
    // Set by the error callback of any of the voice's streams; kept across reopenings.
    std::shared_ptr<std::atomic<bool>> error_flag;
    std::uint32_t failed_reopens = 0;
    bool given_up = false;
};

// Opens the streams of a voice on a device; the capture thread's opener runs open_side_stream
// with its capture start, chunk channel and the side's error flag.
using SideOpener =
    std::function<std::expected<std::vector<std::unique_ptr<AudioStream>>, std::string>(
        ports::Voice, const AudioDevice&, std::shared_ptr<std::atomic<bool>>)>;

struct OpenerContext {
    AudioHost& host;
    std::optional<std::string> microphone;
    SideOpener opener;
};

// Chooses the voice's device and opens it with a new, clear error flag; fails with the voice's
// not-found text or the opener's text.
std::expected<CaptureSide, std::string> open_capture_side(OpenerContext& context,
                                                          ports::Voice voice);

// The streams of a voice on `device`. On PulseAudio the loopback of an output device (its monitor)
// gives data without anything playing, so the remote voice needs only its loopback input stream.
std::expected<std::vector<std::unique_ptr<AudioStream>>, std::string> open_side_stream(
    AudioHost& host, ports::Voice voice, const AudioDevice& device,
    std::chrono::steady_clock::time_point capture_start, std::shared_ptr<ChunkChannel> sender,
    std::shared_ptr<std::atomic<bool>> error_flag);

// One started input stream on `device`, in its default input format (an output device: its default
// output format, which gives the loopback).
std::expected<std::unique_ptr<AudioStream>, std::string> open_input_stream(
    AudioHost& host, ports::Voice voice, const AudioDevice& device,
    std::chrono::steady_clock::time_point capture_start, std::shared_ptr<ChunkChannel> sender,
    std::shared_ptr<std::atomic<bool>> error_flag);

// The texts of the voice that has no device, and of the voice given up with `cause`.
std::string device_not_found_text(ports::Voice voice);
std::string give_up_text(ports::Voice voice, std::string_view cause);

using ReadyReport = std::expected<void, ports::WorkError>;

// The body of the capture thread: opens both voices, sends exactly one ready report (success, or
// Failed with the first opening failure), then records until `commands` is closed; on leaving it
// drops the streams and writes every chunk still waiting. An exception after the ready report
// goes to `chunks.capture_failed` before it leaves.
void run_capture_thread(AudioHost& host, CaptureCommands& commands,
                        std::promise<ReadyReport>& ready, ports::ChunkSink& chunks,
                        ports::DeviceEventSink& events,
                        const std::optional<std::string>& microphone, const CaptureTiming& timing);

// Makes the audio layer for one capture thread; called on that thread.
using AudioHostFactory = std::function<std::unique_ptr<AudioHost>()>;

// The thread as start_capture starts it: makes the host, runs run_capture_thread and drops what it
// was given. Nothing escapes it; an unexpected failure before the ready report leaves the promise
// broken, which the launcher reports.
void capture_thread_main(std::shared_ptr<CaptureCommands> commands, std::promise<ReadyReport> ready,
                         std::shared_ptr<ports::ChunkSink> chunks,
                         std::shared_ptr<ports::DeviceEventSink> events,
                         std::optional<std::string> microphone, AudioHostFactory make_host,
                         CaptureTiming timing);

// The CaptureLauncher port over an audio layer: start_capture starts the capture thread and waits
// for its ready report. Safe to call from any thread.
class AudioCaptureLauncher final : public ports::CaptureLauncher {
  public:
    explicit AudioCaptureLauncher(AudioHostFactory make_host, CaptureTiming timing = {});

    std::expected<std::unique_ptr<ports::CaptureHandle>, ports::WorkError> start_capture(
        std::shared_ptr<ports::ChunkSink> chunks, std::shared_ptr<ports::DeviceEventSink> events,
        std::optional<std::string> microphone) override;

  private:
    AudioHostFactory make_host_;
    CaptureTiming timing_;
};

}  // namespace sorvenda::capture
