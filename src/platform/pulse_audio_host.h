#pragma once
// The capture's audio layer on PulseAudio.
//
// Input devices are the sources that are not monitors; the default input device is the default
// source unless that is a monitor (PulseAudio falls back to one when no microphone is left, and
// recording it would take the loudspeaker for the microphone). Output devices are the sinks; an
// input stream on a sink records its monitor (the loopback). Devices are told apart by their
// PulseAudio names; their descriptions are the names people see.

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "capture/devices.h"
#include "ports/capture_launcher.h"

namespace sorvenda::platform {

class PulseConnection;

// Used by one thread at a time. It connects on first use and connects again after the server
// went away; a failure to connect reads as "no device" and is written to standard error once per
// run of failures.
class PulseAudioHost final : public capture::AudioHost {
  public:
    explicit PulseAudioHost(std::chrono::milliseconds timeout = std::chrono::milliseconds(5000));
    ~PulseAudioHost() override;

    std::optional<capture::AudioDevice> default_input_device() override;
    std::optional<capture::AudioDevice> default_output_device() override;
    std::expected<std::vector<capture::AudioDevice>, std::string> input_devices() override;
    std::expected<capture::StreamFormat, std::string> default_input_format(
        const capture::AudioDevice& device) override;
    std::expected<capture::StreamFormat, std::string> default_output_format(
        const capture::AudioDevice& device) override;
    // Formats I16 and F32; the server converts from the device's own format.
    std::expected<std::unique_ptr<capture::AudioStream>, std::string> start_input_stream(
        const capture::AudioDevice& device, const capture::StreamFormat& format,
        capture::InputCallback on_data, capture::StreamErrorCallback on_error) override;
    // Every connection made afterwards ends its waits once `stop_requested` holds.
    void stop_waiting_when(std::function<bool()> stop_requested) override;

  private:
    std::expected<std::shared_ptr<PulseConnection>, std::string> connection();
    std::shared_ptr<PulseConnection> connection_or_log();

    std::chrono::milliseconds timeout_;
    std::function<bool()> stop_requested_;
    std::shared_ptr<PulseConnection> current_;
    bool connect_failure_logged_ = false;
};

// The CaptureLauncher port on PulseAudio: each capture thread gets a host of its own.
std::shared_ptr<ports::CaptureLauncher> make_pulse_capture_launcher();

// The command list_microphones: the names of the microphones, sorted, each once; empty when the
// server cannot be reached.
std::vector<std::string> list_microphones();

}  // namespace sorvenda::platform
