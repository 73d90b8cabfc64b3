#pragma once
// The audio layer as the capture sees it, and the choice of a device for each voice.
//
// The layer itself lives in platform/ (PulseAudio); tests bring their own. A host is used by one
// capture thread at a time; its streams deliver data and errors on the layer's own threads.

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "ports/voice.h"

namespace sorvenda::capture {

enum class SampleFormat { I8, I16, I24, I32, I64, U8, U16, U32, U64, F32, F64 };

// "I8" … "F64", as the audio layer names them.
std::string_view sample_format_name(SampleFormat format);

struct StreamFormat {
    std::uint16_t channels = 0;
    std::uint32_t sample_rate_hz = 0;
    SampleFormat format = SampleFormat::F32;

    bool operator==(const StreamFormat&) const = default;
};

enum class DeviceDirection { Input, Output };

struct AudioDevice {
    // What the layer knows the device by; two devices with the same id are the same device.
    std::string id;
    // For people; none when the layer cannot read it.
    std::optional<std::string> name;
    DeviceDirection direction = DeviceDirection::Input;
};

// One buffer of interleaved samples in the stream's own format.
using InputBuffer = std::variant<std::span<const std::int16_t>, std::span<const std::uint16_t>,
                                 std::span<const float>>;
using InputCallback = std::function<void(const InputBuffer&)>;
// Receives the layer's text of a stream error.
using StreamErrorCallback = std::function<void(std::string_view)>;

// A started stream. Destroying it stops it; once the destructor has returned, none of its
// callbacks runs any more.
class AudioStream {
  public:
    virtual ~AudioStream() = default;
};

class AudioHost {
  public:
    virtual ~AudioHost() = default;

    virtual std::optional<AudioDevice> default_input_device() = 0;
    virtual std::optional<AudioDevice> default_output_device() = 0;
    // Every device that can capture (microphones, never the loopback of an output); fails when the
    // layer cannot enumerate them.
    virtual std::expected<std::vector<AudioDevice>, std::string> input_devices() = 0;

    // The device's own formats; an output device has no input format. Failures carry the layer's
    // text.
    virtual std::expected<StreamFormat, std::string> default_input_format(
        const AudioDevice& device) = 0;
    virtual std::expected<StreamFormat, std::string> default_output_format(
        const AudioDevice& device) = 0;

    // Builds and starts an input stream with the layer's default buffering. On an output device it
    // records what that device plays (loopback). Callbacks are called on the layer's threads, one
    // at a time per stream, and must not block.
    virtual std::expected<std::unique_ptr<AudioStream>, std::string> start_input_stream(
        const AudioDevice& device, const StreamFormat& format, InputCallback on_data,
        StreamErrorCallback on_error) = 0;

    // Makes every later wait for the layer's server give up soon once `stop_requested` answers
    // true, failing the call that waited, so that a hung server cannot hold a stop. Called once,
    // before any other call; `stop_requested` is called on the layer's threads and must stay
    // callable for the host's life. A layer without long waits ignores it.
    virtual void stop_waiting_when(std::function<bool()> stop_requested) { (void)stop_requested; }
};

// The device each voice records from now: the default output device for the remote voice; for the
// own voice the first input device named exactly `microphone` (byte for byte), else the default
// input device. A device whose name cannot be read comes back with the empty name.
std::optional<AudioDevice> choose_device(AudioHost& host, ports::Voice voice,
                                         const std::optional<std::string>& microphone);

// The input devices whose names can be read, in the layer's order; fails when the enumeration
// fails.
std::expected<std::vector<AudioDevice>, std::string> named_capture_devices(AudioHost& host);

// The names of the input devices for the settings page: sorted by their UTF-8 bytes, each once.
// Empty when the layer cannot enumerate them.
std::vector<std::string> list_microphones(AudioHost& host);

}  // namespace sorvenda::capture
