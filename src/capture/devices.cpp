/*
 * Picks the device a voice records from and lists the microphone names, asking the host afresh on
 * each call. Both the choice by name and the list start from the enumeration reduced to devices
 * with a readable name, so they dereference names unchecked. A failed enumeration is an error only
 * there: the choice then falls back to the default input, and the list is empty.
 */
#include "capture/devices.h"

#include <algorithm>

namespace sorvenda::capture {

std::string_view sample_format_name(SampleFormat format) {
    switch (format) {
        case SampleFormat::I8:
            return "I8";
        case SampleFormat::I16:
            return "I16";
        case SampleFormat::I24:
            return "I24";
        case SampleFormat::I32:
            return "I32";
        case SampleFormat::I64:
            return "I64";
        case SampleFormat::U8:
            return "U8";
        case SampleFormat::U16:
            return "U16";
        case SampleFormat::U32:
            return "U32";
        case SampleFormat::U64:
            return "U64";
        case SampleFormat::F32:
            return "F32";
        case SampleFormat::F64:
            return "F64";
    }
    return "?";
}

std::expected<std::vector<AudioDevice>, std::string> named_capture_devices(AudioHost& host) {
    auto devices = host.input_devices();
    if (!devices)
        return std::unexpected(std::move(devices.error()));
    std::erase_if(*devices, [](const AudioDevice& d) { return !d.name.has_value(); });
    // The move is spelled out because `*devices` is part of a local, not a local itself, and would
    // otherwise be copied.
    return std::move(*devices);
}

std::optional<AudioDevice> choose_device(AudioHost& host, ports::Voice voice,
                                         const std::optional<std::string>& microphone) {
    std::optional<AudioDevice> found;
    if (voice == ports::Voice::Remote) {
        found = host.default_output_device();
    } else {
        if (microphone) {
            if (auto devices = named_capture_devices(host)) {
                const auto it = std::ranges::find_if(
                    *devices, [&](const AudioDevice& d) { return *d.name == *microphone; });
                if (it != devices->end())
                    found = std::move(*it);
            }
        }
        if (!found)
            found = host.default_input_device();
    }
    // Only a default device can lack a name here, as the named search has dropped such devices.
    if (found && !found->name)
        found->name = std::string();
    return found;
}

std::vector<std::string> list_microphones(AudioHost& host) {
    std::vector<std::string> names;
    auto devices = named_capture_devices(host);
    if (!devices)
        return names;
    for (auto& d : *devices)
        names.push_back(std::move(*d.name));
    std::ranges::sort(names);
    // unique drops only neighbouring repeats, so the sort must come first: B, A, B becomes A, B,
    // B, then A, B.
    const auto [first, last] = std::ranges::unique(names);
    names.erase(first, last);
    return names;
}

}  // namespace sorvenda::capture
