/*
 * Answers questions about audio devices and starts input streams by querying PulseAudio over a
 * connection made on first use, which connection() keeps in current_ and replaces once it is no
 * longer ready. What the server reports is copied into AudioDevice and StreamFormat values, with
 * the PulseAudio name as the id by which a device is found again later. Starting a stream looks
 * the device up afresh, picks the source to record and opens it with a callback that turns raw
 * bytes into typed samples.
 */
#include "platform/pulse_audio_host.h"

#include <cstring>

#include <fmt/format.h>
#include <pulse/error.h>

#include "base/log.h"
#include "capture/capture_thread.h"
#include "platform/pulse_connection.h"
#include "platform/pulse_devices.h"
#include "platform/pulse_stream.h"

namespace sorvenda::platform {

using capture::AudioDevice;
using capture::DeviceDirection;
using capture::SampleFormat;
using capture::StreamFormat;

namespace {

constexpr base::Logger kLog{"platform"};

AudioDevice input_device(const PulseSource& source) {
    return AudioDevice{source.name, source.description, DeviceDirection::Input};
}

AudioDevice output_device(const PulseSink& sink) {
    return AudioDevice{sink.name, sink.description, DeviceDirection::Output};
}

// A two-channel 16-bit source at 48000 Hz gives {2, 48000, F32}: channels and rate are the
// device's own, its sample type is dropped.
StreamFormat format_of(const pa_sample_spec& spec) {
    // The server converts to what the stream asks for; floats lose nothing of any device format.
    return StreamFormat{spec.channels, spec.rate, SampleFormat::F32};
}

// For a lookup that worked but found no device of that name, such as one unplugged since it was
// listed; a failed lookup passes on its own text.
std::string no_such_device_text() {
    return pa_strerror(PA_ERR_NOENTITY);
}

class PulseInputStream final : public capture::AudioStream {
  public:
    explicit PulseInputStream(std::unique_ptr<PulseRecordStream> stream)
        : stream_(std::move(stream)) {}

  private:
    std::unique_ptr<PulseRecordStream> stream_;
};

// Copies the bytes into samples of the stream's type (the server's buffers carry no alignment
// promise for them) and hands them on.
template <class Sample>
PulseRecordStream::DataCallback typed_data_callback(capture::InputCallback on_data) {
    // The vector lives in the closure, so its storage is reused from one call to the next.
    return [on_data = std::move(on_data),
            samples = std::vector<Sample>()](std::span<const std::byte> bytes) mutable {
        // Whole samples: 10 bytes read as floats give 2 samples, and the last 2 bytes are left
        // out.
        samples.resize(bytes.size() / sizeof(Sample));
        // An empty range may have a null data pointer, which memcpy must not be given even for
        // zero bytes.
        if (!samples.empty())
            std::memcpy(samples.data(), bytes.data(), samples.size() * sizeof(Sample));
        // The buffer is a view into `samples`, which the next call overwrites: a receiver that
        // needs the data longer has to copy it. An empty range is handed on too.
        on_data(capture::InputBuffer(std::span<const Sample>(samples)));
    };
}

}  // namespace

// The limit is handed whole to each step: starting a stream may connect, look up the device and
// open the stream, each with the full 5000 ms of the default.
PulseAudioHost::PulseAudioHost(std::chrono::milliseconds timeout) : timeout_(timeout) {}

PulseAudioHost::~PulseAudioHost() = default;

std::expected<std::shared_ptr<PulseConnection>, std::string> PulseAudioHost::connection() {
    if (current_) {
        // This scope ends before current_.reset() below, because dropping the last reference frees
        // the very loop that the lock still has to unlock.
        PulseLock lock(*current_);
        if (current_->is_ready())
            return current_;
    }
    // Streams on the old connection keep it alive until their owner drops them.
    current_.reset();
    // The connection gets a copy of the function. When connecting fails, current_ stays empty and
    // the next call tries again.
    auto connected = PulseConnection::connect(timeout_, stop_requested_);
    if (!connected)
        return std::unexpected(std::move(connected.error()));
    current_ = std::move(*connected);
    return current_;
}

void PulseAudioHost::stop_waiting_when(std::function<bool()> stop_requested) {
    stop_requested_ = std::move(stop_requested);
}

// For the default-device lookups, which cannot return an error text. Three failures in a row write
// one warning; a success clears the flag, so the next failure is written again.
std::shared_ptr<PulseConnection> PulseAudioHost::connection_or_log() {
    auto connected = connection();
    if (!connected) {
        if (!connect_failure_logged_) {
            connect_failure_logged_ = true;
            kLog.warning("PulseAudio に接続できません: {}", connected.error());
        }
        return nullptr;
    }
    connect_failure_logged_ = false;
    return std::move(*connected);
}

std::optional<AudioDevice> PulseAudioHost::default_input_device() {
    auto conn = connection_or_log();
    if (!conn)
        return std::nullopt;
    auto defaults = query_server_defaults(*conn, timeout_);
    if (!defaults || !defaults->source)
        return std::nullopt;
    auto source = find_source(*conn, *defaults->source, timeout_);
    // A failed lookup, a source that is gone and a monitor all read as no microphone.
    if (!source || !*source || (*source)->is_monitor)
        return std::nullopt;
    return input_device(**source);
}

std::optional<AudioDevice> PulseAudioHost::default_output_device() {
    auto conn = connection_or_log();
    if (!conn)
        return std::nullopt;
    auto defaults = query_server_defaults(*conn, timeout_);
    if (!defaults || !defaults->sink)
        return std::nullopt;
    auto sink = find_sink(*conn, *defaults->sink, timeout_);
    if (!sink || !*sink)
        return std::nullopt;
    return output_device(**sink);
}

std::expected<std::vector<AudioDevice>, std::string> PulseAudioHost::input_devices() {
    auto conn = connection();
    // Not connection_or_log(): the caller gets the text, so nothing is logged and the flag stays
    // as it was.
    if (!conn)
        return std::unexpected(std::move(conn.error()));
    auto sources = list_sources(**conn, timeout_);
    if (!sources)
        return std::unexpected(std::move(sources.error()));
    std::vector<AudioDevice> devices;
    for (const PulseSource& source : *sources) {
        if (!source.is_monitor)
            devices.push_back(input_device(source));
    }
    return devices;
}

std::expected<StreamFormat, std::string> PulseAudioHost::default_input_format(
    const AudioDevice& device) {
    if (device.direction != DeviceDirection::Input)
        return std::unexpected("出力の端末には入力の形式がありません");
    auto conn = connection();
    if (!conn)
        return std::unexpected(std::move(conn.error()));
    auto source = find_source(**conn, device.id, timeout_);
    if (!source)
        return std::unexpected(std::move(source.error()));
    if (!*source)
        return std::unexpected(no_such_device_text());
    return format_of((*source)->sample_spec);
}

std::expected<StreamFormat, std::string> PulseAudioHost::default_output_format(
    const AudioDevice& device) {
    if (device.direction != DeviceDirection::Output)
        return std::unexpected("入力の端末には出力の形式がありません");
    auto conn = connection();
    if (!conn)
        return std::unexpected(std::move(conn.error()));
    auto sink = find_sink(**conn, device.id, timeout_);
    if (!sink)
        return std::unexpected(std::move(sink.error()));
    if (!*sink)
        return std::unexpected(no_such_device_text());
    return format_of((*sink)->sample_spec);
}

std::expected<std::unique_ptr<capture::AudioStream>, std::string>
PulseAudioHost::start_input_stream(const AudioDevice& device, const StreamFormat& format,
                                   capture::InputCallback on_data,
                                   capture::StreamErrorCallback on_error) {
    pa_sample_spec spec{};
    PulseRecordStream::DataCallback data_callback;
    // The stream's format and the callback's sample type are chosen together and have to match,
    // since the callback copies bytes without converting them. The NE formats use the machine's
    // own byte order.
    switch (format.format) {
        case SampleFormat::F32:
            spec.format = PA_SAMPLE_FLOAT32NE;
            data_callback = typed_data_callback<float>(std::move(on_data));
            break;
        case SampleFormat::I16:
            spec.format = PA_SAMPLE_S16NE;
            data_callback = typed_data_callback<std::int16_t>(std::move(on_data));
            break;
        default:
            return std::unexpected(fmt::format("未対応のサンプル形式: {}",
                                               capture::sample_format_name(format.format)));
    }
    spec.rate = format.sample_rate_hz;
    spec.channels = static_cast<std::uint8_t>(format.channels);
    // Tests the count as given, not the narrowed one: 258 would have become 2 in spec.channels and
    // passed.
    if (format.channels > PA_CHANNELS_MAX)
        return std::unexpected(pa_strerror(PA_ERR_INVALID));

    auto conn = connection();
    if (!conn)
        return std::unexpected(std::move(conn.error()));
    std::string source_name;
    pa_channel_map map{};
    if (device.direction == DeviceDirection::Input) {
        auto source = find_source(**conn, device.id, timeout_);
        if (!source)
            return std::unexpected(std::move(source.error()));
        if (!*source)
            return std::unexpected(no_such_device_text());
        source_name = (*source)->name;
        map = (*source)->channel_map;
    } else {
        auto sink = find_sink(**conn, device.id, timeout_);
        if (!sink)
            return std::unexpected(std::move(sink.error()));
        if (!*sink)
            return std::unexpected(no_such_device_text());
        // A sink cannot be recorded itself; the server names the source that carries what it
        // plays.
        source_name = (*sink)->monitor_source;
        map = (*sink)->channel_map;
    }

    auto stream = PulseRecordStream::open(
        *conn, source_name, spec, map, std::move(data_callback),
        [on_error = std::move(on_error)](std::string_view text) { on_error(text); }, timeout_);
    if (!stream)
        return std::unexpected(std::move(stream.error()));
    return std::make_unique<PulseInputStream>(std::move(*stream));
}

std::shared_ptr<ports::CaptureLauncher> make_pulse_capture_launcher() {
    return std::make_shared<capture::AudioCaptureLauncher>(
        [] { return std::make_unique<PulseAudioHost>(); });
}

std::vector<std::string> list_microphones() {
    // The host lives for this one call, and its connection ends with it.
    PulseAudioHost host;
    return capture::list_microphones(host);
}

}  // namespace sorvenda::platform
