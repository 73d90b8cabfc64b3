/*
 * Finds which programs are recording from a microphone by joining two server lists. list_mic_users
 * gathers the indexes of the sources that are not monitors, keeps the source outputs that point at
 * one of them, and describes each as a CaptureSession with a process id and, where it matters, an
 * executable path read from /proc. mic_user_paths makes the final list from those sessions.
 */
#include "platform/pulse_mic_users.h"

#include <unistd.h>

#include <charconv>
#include <optional>
#include <string_view>
#include <unordered_set>

#include <fmt/format.h>

#include "mic_users/mic_user_paths.h"
#include "platform/pulse_connection.h"
#include "platform/pulse_devices.h"

namespace sorvenda::platform {

namespace {

// A process id as a client writes it: decimal digits only.
std::optional<std::uint32_t> parse_process_id(const std::optional<std::string>& text) {
    if (!text || text->empty())
        return std::nullopt;
    std::uint32_t value = 0;
    const char* end = text->data() + text->size();
    const auto [ptr, ec] = std::from_chars(text->data(), end, value);
    // The whole text must be a number that fits: "12a" stops before the end and "4294967296" is
    // out of range, so both give none.
    if (ec != std::errc() || ptr != end)
        return std::nullopt;
    return value;
}

}  // namespace

std::string process_image_path(std::uint32_t process_id) {
    const std::string link = fmt::format("/proc/{}/exe", process_id);
    std::string path(4096, '\0');
    const ssize_t length = ::readlink(link.c_str(), path.data(), path.size());
    // readlink adds no terminating null and cuts a long target without saying so, so a result that
    // fills the buffer counts as unreadable.
    if (length <= 0 || static_cast<std::size_t>(length) >= path.size())
        return {};
    path.resize(static_cast<std::size_t>(length));
    constexpr std::string_view kDeleted = " (deleted)";
    if (path.ends_with(kDeleted))
        path.resize(path.size() - kDeleted.size());
    return path;
}

std::expected<std::vector<std::string>, std::string> list_mic_users() {
    auto connection = PulseConnection::connect();
    if (!connection)
        return std::unexpected(mic_users::mic_users_error_text(connection.error()));
    auto sources = list_sources(**connection);
    if (!sources)
        return std::unexpected(mic_users::mic_users_error_text(sources.error()));
    std::unordered_set<std::uint32_t> microphones;
    for (const PulseSource& source : *sources) {
        if (!source.is_monitor)
            microphones.insert(source.index);
    }
    // Kept apart from an empty result, which means that microphones exist but no other program was
    // found recording.
    if (microphones.empty())
        return std::unexpected(mic_users::mic_users_error_text(mic_users::kNoCaptureDeviceText));
    auto outputs = list_source_outputs(**connection);
    if (!outputs)
        return std::unexpected(mic_users::mic_users_error_text(outputs.error()));

    const auto own_process_id = static_cast<std::uint32_t>(::getpid());
    std::vector<mic_users::CaptureSession> sessions;
    for (const PulseSourceOutput& output : *outputs) {
        if (!microphones.contains(output.source))
            continue;
        mic_users::CaptureSession session;
        session.active = !output.corked;
        // 0 stands for an id that is missing or cannot be parsed; such a session is still passed
        // on, without a path.
        session.process_id = parse_process_id(output.process_id).value_or(0);
        // The link is read only for running streams of other processes; the rest keep an empty
        // path.
        if (session.active && session.process_id != 0 && session.process_id != own_process_id)
            session.image_path = process_image_path(session.process_id);
        sessions.push_back(std::move(session));
    }
    return mic_users::mic_user_paths(sessions, own_process_id);
}

std::expected<std::vector<std::string>, std::string> PulseMicUsers::list_mic_users() {
    // The qualifier is needed: a plain list_mic_users() would find this member first and call
    // itself without end.
    return platform::list_mic_users();
}

}  // namespace sorvenda::platform
