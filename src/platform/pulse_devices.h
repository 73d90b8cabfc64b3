#pragma once
// What the PulseAudio server knows about its devices and recording clients. Each query waits for
// the server's answer (at most `timeout`); call without holding the connection's loop lock.

#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include <pulse/channelmap.h>
#include <pulse/sample.h>

#include "platform/pulse_connection.h"

namespace sorvenda::platform {

struct PulseServerDefaults {
    std::optional<std::string> sink;    // name of the default sink
    std::optional<std::string> source;  // name of the default source (may be a monitor)
};

struct PulseSource {
    std::uint32_t index = 0;
    std::string name;
    std::optional<std::string> description;
    pa_sample_spec sample_spec{};
    pa_channel_map channel_map{};
    // The monitor of a sink: what that sink plays, not a microphone.
    bool is_monitor = false;
};

struct PulseSink {
    std::uint32_t index = 0;
    std::string name;
    std::optional<std::string> description;
    std::string monitor_source;
    pa_sample_spec sample_spec{};
    pa_channel_map channel_map{};
};

// A recording stream of some client.
struct PulseSourceOutput {
    std::uint32_t index = 0;
    std::uint32_t source = 0;  // index of the source it records
    bool corked = false;
    // The client's "application.process.id" property, unparsed.
    std::optional<std::string> process_id;
};

std::expected<PulseServerDefaults, std::string> query_server_defaults(
    PulseConnection& connection, std::chrono::milliseconds timeout = kPulseTimeout);

std::expected<std::vector<PulseSource>, std::string> list_sources(
    PulseConnection& connection, std::chrono::milliseconds timeout = kPulseTimeout);
// None when the server has no source of that name.
std::expected<std::optional<PulseSource>, std::string> find_source(
    PulseConnection& connection, const std::string& name,
    std::chrono::milliseconds timeout = kPulseTimeout);

std::expected<std::vector<PulseSink>, std::string> list_sinks(
    PulseConnection& connection, std::chrono::milliseconds timeout = kPulseTimeout);
std::expected<std::optional<PulseSink>, std::string> find_sink(
    PulseConnection& connection, const std::string& name,
    std::chrono::milliseconds timeout = kPulseTimeout);

std::expected<std::vector<PulseSourceOutput>, std::string> list_source_outputs(
    PulseConnection& connection, std::chrono::milliseconds timeout = kPulseTimeout);

}  // namespace sorvenda::platform
