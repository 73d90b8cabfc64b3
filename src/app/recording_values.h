#pragma once
// What the page's status poll learns about the running recording, and the pure rules behind it:
// whether a voice is heard, how many minutes the free space still holds, and the notices the
// supervisor keeps in the recording. Pure; the functions that read a recording are the app's.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace sorvenda::app {

enum class VoiceHealth {
    Waiting,  // nothing heard yet
    Heard,    // sound was heard recently
    Silent,   // no sound for the voice's silence window
};

// "waiting", "heard", "silent".
std::string_view voice_health_text(VoiceHealth health);

inline constexpr std::uint64_t kOwnSilenceWindowUs = 30'000'000;
inline constexpr std::uint64_t kRemoteSilenceWindowUs = 120'000'000;
// Disk space a second of recording takes, both voices together.
inline constexpr std::uint64_t kRecordingBytesPerSecond = 67'200;
// 60 s to 600 s of recording left: the status reports the minutes.
inline constexpr std::uint64_t kLowDiskReportFromBytes = 4'032'000;
inline constexpr std::uint64_t kLowDiskReportBelowBytes = 40'320'000;
// Less than 60 s of recording left: the supervisor stops the recording.
inline constexpr std::uint64_t kLowDiskStopAtOrBelowBytes = 4'031'999;
// Elapsed seconds beyond which the supervisor stops the recording (4 hours reached).
inline constexpr std::int64_t kTimeLimitAfterSeconds = 14'399;

inline constexpr std::string_view kOwnDeviceChangedNotice =
    "マイクが変わったので、いまの既定のマイクへ切り替えて録音を続けています。";
inline constexpr std::string_view kRemoteDeviceChangedNotice =
    "音の出口が変わったので、いまの既定の出口へ切り替えて、相手の声の録音を続けています。";
inline constexpr std::string_view kBookmarkKeyNotice =
    "Ctrl+Alt+B はほかのアプリが使っています。しおりはボタンで付けられます。";

// A voice's health `elapsed_us` after the start, its latest heard chunk at capture clock
// `heard_us` (none: never heard). Both clocks count from about the same moment, to a second.
VoiceHealth voice_health(std::uint64_t elapsed_us, std::optional<std::uint64_t> heard_us,
                         std::uint64_t silence_window_us);

// About how many minutes of recording `free_bytes` still hold (1 to 10), only while it is getting
// low; none otherwise and before the first reading.
std::optional<std::int64_t> low_disk_minutes(std::optional<std::uint64_t> free_bytes);

struct RecordingStatus {
    std::int64_t meeting_id = 0;
    std::string title;
    bool title_is_provisional = true;
    std::int64_t started_at = 0;
    std::int64_t elapsed_seconds = 0;
    bool stopping = false;
    float own_voice_level = 0;  // 0 to 1, since the previous reading
    float remote_voice_level = 0;
    std::optional<std::string> error;  // the files' first write failure
    VoiceHealth own_voice_health = VoiceHealth::Waiting;
    VoiceHealth remote_voice_health = VoiceHealth::Waiting;
    std::vector<std::string> device_notices;  // the own voice's first
    std::optional<std::int64_t> low_disk_minutes;
    std::uint64_t bookmark_count = 0;
    std::optional<std::uint64_t> last_bookmark_ms;
    std::optional<std::string> bookmark_key_notice;
    std::optional<std::string> bookmark_refusal;

    bool operator==(const RecordingStatus&) const = default;
};

}  // namespace sorvenda::app
