#pragma once
// Port 3: removing the remote voice's echo from the microphone track.

#include <expected>
#include <filesystem>
#include <span>

#include "ports/stage_reporter.h"
#include "ports/timing_record.h"
#include "ports/work_error.h"

namespace sorvenda::ports {

class EchoRemover {
  public:
    virtual ~EchoRemover() = default;
    // Writes the echo-cleaned own voice to `output`; the input files are never changed.
    virtual std::expected<void, WorkError> remove_echo(const std::filesystem::path& own_wav,
                                                       const std::filesystem::path& remote_wav,
                                                       std::span<const TimingRecord> own_timing,
                                                       std::span<const TimingRecord> remote_timing,
                                                       const std::filesystem::path& output,
                                                       StageReporter& reporter) = 0;
};

}  // namespace sorvenda::ports
