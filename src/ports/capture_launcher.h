#pragma once
// Port 1: starting the capture thread of a recording, and what it reports back.

#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include "ports/capture_chunk.h"
#include "ports/voice.h"
#include "ports/work_error.h"

namespace sorvenda::ports {

// The voice was reopened on the current default device and records again.
struct DeviceSwitched {
    Voice voice = Voice::Own;

    bool operator==(const DeviceSwitched&) const = default;
};

// The voice could not be reopened and is no longer recorded; `text` says why.
struct DeviceGaveUp {
    Voice voice = Voice::Own;
    std::string text;

    bool operator==(const DeviceGaveUp&) const = default;
};

using DeviceEvent = std::variant<DeviceSwitched, DeviceGaveUp>;

// Where the capture thread reports device changes. Called from the capture thread only; an
// implementation never blocks on the recording slot and never fails.
class DeviceEventSink {
  public:
    virtual ~DeviceEventSink() = default;
    virtual void push_device_event(DeviceEvent event) = 0;
};

// A running capture thread. It has no operations: destroying the handle ends the capture and waits
// for the thread, so whoever drops it must hold no lock the capture thread takes.
class CaptureHandle {
  public:
    virtual ~CaptureHandle() = default;
};

class CaptureLauncher {
  public:
    virtual ~CaptureLauncher() = default;
    // Starts the capture thread on the chosen microphone (none: the default input device) and the
    // output loopback; returns once the thread has opened its devices or has failed. Both sinks are
    // shared with the thread until it ends.
    virtual std::expected<std::unique_ptr<CaptureHandle>, WorkError> start_capture(
        std::shared_ptr<ChunkSink> chunks, std::shared_ptr<DeviceEventSink> events,
        std::optional<std::string> microphone) = 0;
};

}  // namespace sorvenda::ports
