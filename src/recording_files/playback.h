#pragma once
// Serving a meeting's recorded voices to the page: byte ranges of the WAV files for the
// "meeting-audio" requests, the start position of the remote voice for a position of the own voice,
// and whether a meeting still has audio to play. Everything is derived from the data folder and the
// files; nothing here touches the database or keeps state between calls. Safe from any thread.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "recording_files/recording_files.h"

namespace sorvenda::recording_files {

// At most this much body per reply.
inline constexpr std::uint64_t kMaxAudioReplyBytes = 2'097'152;

// One request's answer before it becomes an HTTP response.
struct AudioReply {
    std::uint16_t status = 404;                // 206, 404, 416 or 500
    std::string body;                          // empty for every status but 206
    std::optional<std::string> content_range;  // for 206 and 416

    bool operator==(const AudioReply&) const = default;
};

struct AudioRequest {
    std::int64_t meeting_id = 0;
    Voice voice = Voice::Own;

    bool operator==(const AudioRequest&) const = default;
};

// "/12-own", "12-remote", "/007-own": one optional leading "/", decimal digits only (leading zeros
// allowed, no sign, within signed 64 bits), "-", then exactly "own" or "remote". No decoding.
std::optional<AudioRequest> parse_audio_request(std::string_view path);

// The value of a request's "range" header, when every byte is visible ASCII (0x20 to 0x7E) or a
// tab; otherwise the request counts as having no range.
std::optional<std::string> usable_range_text(std::string_view header_value);

// The bytes a request asks for in a file of `size_bytes` (more than 0): the start and the
// inclusive end, the end cut to the file but not to kMaxAudioReplyBytes (a missing or unusable
// range reads as the whole file); none when the range lies outside the file.
struct RequestedBytes {
    std::uint64_t start = 0;
    std::uint64_t end = 0;

    bool operator==(const RequestedBytes&) const = default;
};
std::optional<RequestedBytes> requested_bytes(std::optional<std::string_view> range_text,
                                              std::uint64_t size_bytes);

// Up to 2 MiB of the file from the requested range, always as 206 with a Content-Range (a missing
// or unusable range reads as "from byte 0"); 404 for a missing, unreadable, empty or non-regular
// file, a symbolic link included (never followed); 416 with "bytes */<size>" for a range outside
// the file; 500 when reading the chosen bytes fails. Only the reply's bytes are read.
AudioReply serve_wav_range(const std::filesystem::path& file,
                           std::optional<std::string_view> range_text);

// serve_wav_range on a file already open for reading whose size, as read when it was opened, is
// `size_bytes` (more than 0); a file that has since got shorter gives 500.
AudioReply serve_open_wav_range(int fd, std::uint64_t size_bytes,
                                std::optional<std::string_view> range_text);

// The reply for a request path: 404 for a path that does not match, otherwise serve_wav_range on
// the voice's WAV file in the meeting's folder (the meeting is not looked up: a missing one has no
// folder; a folder that is a symbolic link counts as missing).
AudioReply answer_audio_request(const std::filesystem::path& data_dir, std::string_view path,
                                std::optional<std::string_view> range_text);

// The reply's HTTP headers, in order: "Content-Type" "audio/wav", "Accept-Ranges" "bytes",
// "Content-Length", and "Content-Range" when the reply has one. Sent with every status.
std::vector<std::pair<std::string, std::string>> audio_response_headers(const AudioReply& reply);

// True when the own voice's file, or else the remote voice's, exists and is longer than its
// 44-byte header. A file whose size cannot be read counts as absent, and so does a file or a
// meeting folder that is a symbolic link.
bool has_recorded_audio(const std::filesystem::path& own_wav,
                        const std::filesystem::path& remote_wav);

struct PlaybackPositions {
    std::uint64_t own_ms = 0;
    std::uint64_t remote_ms = 0;

    bool operator==(const PlaybackPositions&) const = default;
};

// Where the remote voice starts when the own voice starts at `own_ms`: shifted by the difference of
// the two voices' capture clocks at that position of their files (truncated to whole milliseconds,
// never below 0). Unreadable or empty timing files give no shift, and so do links (not followed).
// Never fails.
PlaybackPositions playback_start(const std::filesystem::path& data_dir, std::int64_t meeting_id,
                                 std::uint64_t own_ms);

// {"own_ms":…,"remote_ms":…}
std::string serialize_playback_positions(const PlaybackPositions& positions);

}  // namespace sorvenda::recording_files
