/*
 * Serves byte ranges of a meeting's WAV files as HTTP-like replies and works out where playback of
 * the remote voice must start to match the own voice. A request path is parsed into meeting and
 * voice, the meeting folder and then the file inside it are opened, and the size read from that
 * open descriptor decides which bytes the range text selects. What cannot be found gives 404, a
 * range outside the file 416 and a failed read 500. The start positions come separately, from the
 * timing records of both voices.
 */
#include "recording_files/playback.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <limits>
#include <system_error>

#include <fmt/format.h>

#include "base/unicode.h"
#include "base/unique_fd.h"
#include "recording_files/recording_files.h"

namespace sorvenda::recording_files {

namespace {

// Stands for "up to the last byte". It needs no special case later, because requested_bytes() cuts
// every end down to the file size.
constexpr std::uint64_t kOpenEnd = std::numeric_limits<std::uint64_t>::max();

bool is_ascii_digit(char c) {
    return c >= '0' && c <= '9';
}

// One or more ASCII digits, at most `limit`.
std::optional<std::uint64_t> parse_digits(std::string_view text, std::uint64_t limit) {
    if (text.empty())
        return std::nullopt;
    std::uint64_t value = 0;
    for (const char c : text) {
        if (!is_ascii_digit(c))
            return std::nullopt;
        const auto digit = static_cast<std::uint64_t>(c - '0');
        // Tests for overflow before multiplying. With a limit of 255, "255" passes its last digit
        // since 25 is not above (255 - 5) / 10 = 25, while "256" fails since 25 is above (255 - 6)
        // / 10 = 24. The limit must be at least 9, or the subtraction would wrap.
        if (value > (limit - digit) / 10)
            return std::nullopt;
        value = value * 10 + digit;
    }
    return value;
}

// An optional "+" and then only ASCII digits.
std::optional<std::uint64_t> parse_range_number(std::string_view text) {
    if (!text.empty() && text.front() == '+')
        text.remove_prefix(1);
    return parse_digits(text, std::numeric_limits<std::uint64_t>::max());
}

struct ByteRange {
    std::uint64_t start = 0;
    std::uint64_t end = kOpenEnd;  // inclusive
};

// Text that cannot be read as one single range, a list with commas included, selects the whole
// file instead of an error. A readable range is returned unchecked: one that is reversed or starts
// past the end is refused later by requested_bytes().
ByteRange select_range(std::string_view range_text, std::uint64_t size) {
    const ByteRange whole;
    std::string_view text = base::trim_unicode(range_text);
    constexpr std::string_view kPrefix = "bytes=";
    if (!text.starts_with(kPrefix))
        return whole;
    text.remove_prefix(kPrefix.size());
    if (text.find(',') != std::string_view::npos)
        return whole;
    const auto dash = text.find('-');
    if (dash == std::string_view::npos)
        return whole;
    const std::string_view first = base::trim_unicode(text.substr(0, dash));
    const std::string_view second = base::trim_unicode(text.substr(dash + 1));

    if (!first.empty()) {
        const auto start = parse_range_number(first);
        if (!start)
            return whole;
        if (second.empty())
            return ByteRange{*start, kOpenEnd};
        const auto end = parse_range_number(second);
        if (!end)
            return whole;
        return ByteRange{*start, *end};
    }
    if (second.empty())
        return whole;
    const auto suffix = parse_range_number(second);
    if (!suffix)
        return whole;
    // "bytes=-500" asks for the last 500 bytes: for a size of 2000 the start is 1500. A suffix
    // longer than the file means all of it, and a suffix of 0 starts at the size and so selects
    // nothing.
    return ByteRange{*suffix > size ? 0 : size - *suffix, kOpenEnd};
}

AudioReply not_found() {
    return AudioReply{.status = 404, .body = {}, .content_range = std::nullopt};
}

AudioReply read_failed() {
    return AudioReply{.status = 500, .body = {}, .content_range = std::nullopt};
}

bool read_exactly_at(int fd, std::string& out, std::uint64_t offset) {
    auto got =
        base::pread_up_to(fd, std::as_writable_bytes(std::span(out.data(), out.size())), offset);
    return got && *got == out.size();  // fewer: the file got shorter
}

// Links are not followed: a file or meeting folder that is one counts as absent.
bool longer_than_header(const std::filesystem::path& path) {
    // A WAV file with a header and no samples has nothing to play, so the size must exceed the
    // header and not just be above zero.
    struct stat st {};
    if (path.has_parent_path() &&
        (::lstat(path.parent_path().c_str(), &st) != 0 || !S_ISDIR(st.st_mode)))
        return false;
    return ::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
           static_cast<std::uint64_t>(st.st_size) > kWavHeaderBytes;
}

// Serves the file already opened as `opened`: only a regular file that is not empty.
AudioReply serve_opened(const std::expected<base::UniqueFd, base::IoError>& opened,
                        std::optional<std::string_view> range_text) {
    if (!opened)
        return not_found();
    struct stat st {};
    // Asked of the open descriptor, not the path, so type and size belong to the very file that is
    // read afterwards.
    if (::fstat(opened->get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size <= 0)
        return not_found();
    return serve_open_wav_range(opened->get(), static_cast<std::uint64_t>(st.st_size), range_text);
}

// Non-blocking so that a FIFO cannot hang the request; a link is not followed (its target unread).
constexpr int kServeFlags = O_RDONLY | O_NONBLOCK | O_NOFOLLOW;

}  // namespace

std::optional<AudioRequest> parse_audio_request(std::string_view path) {
    if (path.starts_with('/'))
        path.remove_prefix(1);
    const auto dash = path.find('-');
    if (dash == std::string_view::npos)
        return std::nullopt;
    // The limit makes the later cast to a signed id lossless. A path that begins with a dash
    // leaves no digits before it and is refused, so negative ids cannot occur.
    const auto id = parse_digits(
        path.substr(0, dash), static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()));
    if (!id)
        return std::nullopt;
    const std::string_view voice_text = path.substr(dash + 1);
    for (const Voice voice : {Voice::Own, Voice::Remote}) {
        // The text after the first dash must match in full; anything extra behind the voice makes
        // the request invalid.
        if (voice_text == voice_request_text(voice))
            return AudioRequest{static_cast<std::int64_t>(*id), voice};
    }
    return std::nullopt;
}

std::optional<std::string> usable_range_text(std::string_view header_value) {
    for (const char c : header_value) {
        // Without the cast, bytes from 0x80 up could be negative where char is signed. Only a tab
        // and the characters 0x20 to 0x7E pass; an empty value passes as an empty string.
        const auto u = static_cast<unsigned char>(c);
        if (!(u == '\t' || (u >= 0x20 && u <= 0x7E)))
            return std::nullopt;
    }
    return std::string(header_value);
}

AudioReply serve_wav_range(const std::filesystem::path& file,
                           std::optional<std::string_view> range_text) {
    return serve_opened(base::open_fd(file, kServeFlags), range_text);
}

std::optional<RequestedBytes> requested_bytes(std::optional<std::string_view> range_text,
                                              std::uint64_t size_bytes) {
    ByteRange range;
    if (range_text)
        range = select_range(*range_text, size_bytes);
    // For a size of 0 every start is refused here, so size_bytes - 1 below cannot wrap. With 1000
    // bytes, "bytes=900-5000" gives 900 to 999, and "bytes=1000-" gives nothing.
    if (range.start >= size_bytes || range.end < range.start)
        return std::nullopt;
    return RequestedBytes{range.start, std::min(range.end, size_bytes - 1)};
}

AudioReply serve_open_wav_range(int fd, std::uint64_t size,
                                std::optional<std::string_view> range_text) {
    // Handled before the range, which would otherwise turn an empty file into a 416.
    if (size == 0)
        return not_found();

    const auto range = requested_bytes(range_text, size);
    if (!range)
        return AudioReply{
            .status = 416, .body = {}, .content_range = fmt::format("bytes */{}", size)};

    // Limits the memory one reply can take. A longer range is answered in part, and Content-Range
    // names the end really sent, so the client can ask for the rest. A request without a range
    // also gets such a 206.
    const std::uint64_t end = std::min(range->end, range->start + (kMaxAudioReplyBytes - 1));
    AudioReply reply{.status = 206,
                     .body = std::string(static_cast<std::size_t>(end - range->start + 1), '\0'),
                     .content_range = fmt::format("bytes {}-{}/{}", range->start, end, size)};
    // The body was filled with zeros beforehand, so a short read must discard the reply or the
    // zeros would pass for audio.
    if (!read_exactly_at(fd, reply.body, range->start))
        return read_failed();
    return reply;
}

AudioReply answer_audio_request(const std::filesystem::path& data_dir, std::string_view path,
                                std::optional<std::string_view> range_text) {
    const auto request = parse_audio_request(path);
    if (!request)
        return not_found();
    // The folder too is opened without following a link: one that is a link is missing.
    const auto folder = open_meeting_folder(meeting_folder(data_dir, request->meeting_id));
    if (!folder)
        return not_found();
    // Opened relative to the held folder, so renaming or replacing the folder's path in the
    // meantime does not lead to another file.
    return serve_opened(
        base::open_fd_at(folder->get(), voice_wav_file_name(request->voice), kServeFlags),
        range_text);
}

std::vector<std::pair<std::string, std::string>> audio_response_headers(const AudioReply& reply) {
    std::vector<std::pair<std::string, std::string>> headers{
        {"Content-Type", "audio/wav"},
        {"Accept-Ranges", "bytes"},
        {"Content-Length", std::to_string(reply.body.size())},
    };
    if (reply.content_range)
        headers.emplace_back("Content-Range", *reply.content_range);
    return headers;
}

bool has_recorded_audio(const std::filesystem::path& own_wav,
                        const std::filesystem::path& remote_wav) {
    return longer_than_header(own_wav) || longer_than_header(remote_wav);
}

PlaybackPositions playback_start(const std::filesystem::path& data_dir, std::int64_t meeting_id,
                                 std::uint64_t own_ms) {
    std::vector<TimingRecord> own;
    std::vector<TimingRecord> remote;
    // A missing folder, or one that is a link, has no timing files.
    if (auto folder = open_meeting_folder(meeting_folder(data_dir, meeting_id)); folder) {
        auto own_read = read_timing_file_at(folder->get(), Voice::Own);
        auto remote_read = read_timing_file_at(folder->get(), Voice::Remote);
        // Timing counts only as a pair: if one file cannot be read, both lists stay empty.
        if (own_read && remote_read) {
            own = std::move(*own_read);
            remote = std::move(*remote_read);
        }
    }

    // Saturates instead of wrapping, as a wrapped product would look up a time near the beginning.
    const std::uint64_t t_us = own_ms > std::numeric_limits<std::uint64_t>::max() / 1000
                                   ? std::numeric_limits<std::uint64_t>::max()
                                   : own_ms * 1000;
    const auto remote_clock = clock_at_sample_zero(remote, t_us);
    const auto own_clock = clock_at_sample_zero(own, t_us);
    std::int64_t shift_ms = 0;
    // The clocks are in microseconds: 5,000,000 for own and 3,500,000 for remote give a shift of
    // 1500 ms, so own position 10,000 pairs with remote position 11,500. Without both clocks the
    // shift stays 0 and the positions are equal.
    if (remote_clock && own_clock)
        shift_ms = static_cast<std::int64_t>(*own_clock - *remote_clock) / 1000;

    // Wide enough for any own_ms: the result stays within [0, 2^64 − 1].
    std::uint64_t remote_ms;
    if (shift_ms >= 0) {
        const auto up = static_cast<std::uint64_t>(shift_ms);
        remote_ms = own_ms > std::numeric_limits<std::uint64_t>::max() - up
                        ? std::numeric_limits<std::uint64_t>::max()
                        : own_ms + up;
    } else {
        // The division by 1000 keeps shift_ms far from the smallest 64-bit value, so negating it
        // cannot overflow. A shift of -1500 at own position 1000 would fall before the start and
        // gives 0.
        const auto down = static_cast<std::uint64_t>(-shift_ms);
        remote_ms = own_ms > down ? own_ms - down : 0;
    }
    return PlaybackPositions{.own_ms = own_ms, .remote_ms = remote_ms};
}

std::string serialize_playback_positions(const PlaybackPositions& positions) {
    // Doubled braces are fmt's escape for literal ones; the result reads like
    // {"own_ms":1000,"remote_ms":2500}.
    return fmt::format(R"({{"own_ms":{},"remote_ms":{}}})", positions.own_ms, positions.remote_ms);
}

}  // namespace sorvenda::recording_files
