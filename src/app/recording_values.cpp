/*
 * Pure rules that turn raw times and byte counts into what the status shows.
 */
#include "app/recording_values.h"

namespace sorvenda::app {

std::string_view voice_health_text(VoiceHealth health) {
    switch (health) {
        case VoiceHealth::Waiting:
            return "waiting";
        case VoiceHealth::Heard:
            return "heard";
        case VoiceHealth::Silent:
            return "silent";
    }
    return "waiting";
}

VoiceHealth voice_health(std::uint64_t elapsed_us, std::optional<std::uint64_t> heard_us,
                         std::uint64_t silence_window_us) {
    const std::uint64_t last = heard_us.value_or(0);
    // The elapsed time is in whole seconds, so a chunk heard at 5.4 s can be ahead of an elapsed 5
    // s; the gap is then 0 instead of wrapping. A voice never heard counts from 0 and turns Silent
    // after its window too.
    const std::uint64_t gap = elapsed_us > last ? elapsed_us - last : 0;
    if (gap >= silence_window_us)
        return VoiceHealth::Silent;
    return heard_us ? VoiceHealth::Heard : VoiceHealth::Waiting;
}

std::optional<std::int64_t> low_disk_minutes(std::optional<std::uint64_t> free_bytes) {
    if (!free_bytes || *free_bytes < kLowDiskReportFromBytes ||
        *free_bytes >= kLowDiskReportBelowBytes)
        return std::nullopt;
    const std::uint64_t seconds = *free_bytes / kRecordingBytesPerSecond;
    // Rounds up: 4,032,000 bytes are 60 s, giving 1; 40,319,999 bytes are 599 s, giving 10.
    return static_cast<std::int64_t>((seconds + 59) / 60);
}

}  // namespace sorvenda::app
