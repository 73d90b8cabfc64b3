/*
 * Opens a record stream on one PulseAudio source and feeds its audio to the owner's callback. open
 * creates and connects the stream under the loop lock and waits until it is ready or has failed;
 * after that on_read and on_state work on the loop's thread, with the object as their userdata.
 * running_ divides the failures: before it is set open returns them, afterwards on_state reports
 * them. The destructor releases the stream under the same lock.
 */
#include "platform/pulse_stream.h"

#include <pulse/error.h>
#include <pulse/stream.h>
#include <pulse/timeval.h>

namespace sorvenda::platform {

std::expected<std::unique_ptr<PulseRecordStream>, std::string> PulseRecordStream::open(
    std::shared_ptr<PulseConnection> connection, const std::string& source,
    const pa_sample_spec& spec, const pa_channel_map& map, DataCallback on_data,
    ErrorCallback on_error, std::chrono::milliseconds timeout) {
    if (!pa_sample_spec_valid(&spec))
        return std::unexpected(pa_strerror(PA_ERR_INVALID));
    std::unique_ptr<PulseRecordStream> self(new PulseRecordStream());
    self->connection_ = std::move(connection);
    self->on_data_ = std::move(on_data);
    self->on_error_ = std::move(on_error);

    PulseConnection& conn = *self->connection_;
    // Declared after self, so on an early return the lock is released first and the destructor of
    // self then takes it afresh.
    PulseLock lock(conn);
    if (!conn.is_ready())
        return std::unexpected(conn.error_text());
    const pa_channel_map* channel_map =
        pa_channel_map_compatible(&map, &spec) ? &map : nullptr;  // else the default for the count
    self->stream_.reset(pa_stream_new(conn.context(), "録音", &spec, channel_map));
    if (!self->stream_)
        return std::unexpected(conn.error_text());
    pa_stream* stream = self->stream_.get();
    pa_stream_set_state_callback(stream, on_state, self.get());
    pa_stream_set_read_callback(stream, on_read, self.get());

    pa_buffer_attr attributes;
    // All ones leaves a value to the server. Of these fields only maxlength and fragsize matter
    // for recording.
    attributes.maxlength = static_cast<std::uint32_t>(-1);
    attributes.tlength = static_cast<std::uint32_t>(-1);
    attributes.prebuf = static_cast<std::uint32_t>(-1);
    attributes.minreq = static_cast<std::uint32_t>(-1);
    // For 48000 Hz, stereo, 16 bit, 20 ms are 960 frames of 4 bytes, so 3840 bytes.
    attributes.fragsize = static_cast<std::uint32_t>(pa_usec_to_bytes(
        static_cast<pa_usec_t>(kRecordFragment.count()) * PA_USEC_PER_MSEC, &spec));
    const auto flags =
        static_cast<pa_stream_flags_t>(PA_STREAM_DONT_MOVE | PA_STREAM_ADJUST_LATENCY);
    if (pa_stream_connect_record(stream, source.c_str(), &attributes, flags) < 0)
        return std::unexpected(conn.error_text());

    // A failed state ends the wait as well, so a refused stream does not use up the whole
    // time-out. on_state's signal wakes this wait.
    const bool settled = conn.wait(
        [stream] {
            const pa_stream_state_t state = pa_stream_get_state(stream);
            return state == PA_STREAM_READY || !PA_STREAM_IS_GOOD(state);
        },
        timeout);
    if (!settled)
        return std::unexpected(pulse_timeout_text());
    if (pa_stream_get_state(stream) != PA_STREAM_READY)
        return std::unexpected(conn.error_text());
    // Still under the lock, so a failure is either seen by the check above or reported by
    // on_state; none falls in between.
    self->running_ = true;
    return self;
}

PulseRecordStream::~PulseRecordStream() {
    if (stream_) {
        PulseLock lock(*connection_);
        stream_.reset();
    }
}

void PulseRecordStream::on_state(pa_stream* stream, void* userdata) {
    auto* self = static_cast<PulseRecordStream*>(userdata);
    const pa_stream_state_t state = pa_stream_get_state(stream);
    if (self->running_ && !self->error_reported_ &&
        (state == PA_STREAM_FAILED || state == PA_STREAM_TERMINATED)) {
        self->error_reported_ = true;
        const int code = pa_context_errno(pa_stream_get_context(stream));
        // When the server ends the stream itself the context may hold no error, and PA_ERR_KILLED
        // stands in for it.
        self->on_error_(pa_strerror(code != PA_OK ? code : PA_ERR_KILLED));
    }
    pa_threaded_mainloop_signal(self->connection_->loop(), 0);
}

void PulseRecordStream::on_read(pa_stream* stream, std::size_t, void* userdata) {
    auto* self = static_cast<PulseRecordStream*>(userdata);
    while (pa_stream_readable_size(stream) > 0) {
        const void* data = nullptr;
        std::size_t bytes = 0;
        // Zero bytes means the buffer is empty, and then there is nothing to drop.
        if (pa_stream_peek(stream, &data, &bytes) < 0 || bytes == 0)
            return;
        // A hole (no data, only a length) carries nothing to record.
        if (data)
            self->on_data_(std::span(static_cast<const std::byte*>(data), bytes));
        // Needed for holes too: peek returns the same fragment until it is dropped, so the loop
        // would not move on. It comes after the callback because dropping ends the life of the
        // data.
        pa_stream_drop(stream);
    }
}

}  // namespace sorvenda::platform
