#pragma once
// A record stream on one PulseAudio source.
//
// It is opened with PA_STREAM_DONT_MOVE: when its source goes away the server ends the stream
// instead of moving it elsewhere, and a change of the default device leaves it where it is, so
// that its owner sees the change and reopens it on the device that is right now.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include <pulse/channelmap.h>
#include <pulse/sample.h>

#include "platform/pulse_connection.h"

namespace sorvenda::platform {

// How much audio the server hands over at once. Without it a quiet null sink's monitor delivers
// in two-second pieces.
inline constexpr std::chrono::milliseconds kRecordFragment{20};

class PulseRecordStream {
  public:
    // Whole frames of the stream's sample spec; the bytes are only valid during the call.
    using DataCallback = std::function<void(std::span<const std::byte>)>;
    // The library's text, called at most once, when the stream failed or was ended by the server.
    using ErrorCallback = std::function<void(std::string_view)>;

    // Connects a record stream to `source` and waits until it runs. Both callbacks are called on
    // the connection's loop thread and must neither block nor throw.
    static std::expected<std::unique_ptr<PulseRecordStream>, std::string> open(
        std::shared_ptr<PulseConnection> connection, const std::string& source,
        const pa_sample_spec& spec, const pa_channel_map& map, DataCallback on_data,
        ErrorCallback on_error, std::chrono::milliseconds timeout = kPulseTimeout);

    PulseRecordStream(const PulseRecordStream&) = delete;
    PulseRecordStream& operator=(const PulseRecordStream&) = delete;
    // Disconnects; once it has returned no callback runs any more.
    ~PulseRecordStream();

  private:
    PulseRecordStream() = default;
    static void on_state(pa_stream* stream, void* userdata);
    static void on_read(pa_stream* stream, std::size_t bytes, void* userdata);

    std::shared_ptr<PulseConnection> connection_;
    std::unique_ptr<pa_stream, PaStreamDeleter> stream_;
    DataCallback on_data_;
    ErrorCallback on_error_;
    // Both touched only with the loop lock held.
    bool running_ = false;  // the error callback is called only once the stream ran
    bool error_reported_ = false;
};

}  // namespace sorvenda::platform
