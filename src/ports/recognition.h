#pragma once
// Ports 2 and 4: the outside speech-recognition program, as transcription and as voice grouping.
// Both are called on a processing thread and block until the run has ended.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <vector>

#include "meeting_core/transcript/stage.h"
#include "ports/stage_reporter.h"
#include "ports/work_error.h"

namespace sorvenda::ports {

class Transcriber {
  public:
    virtual ~Transcriber() = default;
    // The recognised segments of one 16 kHz mono WAV file, times in milliseconds of that file.
    virtual std::expected<std::vector<transcript::StageSegment>, WorkError> transcribe(
        const std::filesystem::path& wav, StageReporter& reporter) = 0;
};

class VoiceGrouper {
  public:
    virtual ~VoiceGrouper() = default;
    // Spans of one WAV file grouped by speaker; `people` none lets the program find the number.
    virtual std::expected<std::vector<transcript::VoiceSpan>, WorkError> group_voices(
        const std::filesystem::path& wav, std::optional<std::uint8_t> people,
        StageReporter& reporter) = 0;
};

}  // namespace sorvenda::ports
