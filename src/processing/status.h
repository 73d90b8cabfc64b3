#pragma once
// The snapshot of the running job that the page polls every second, with its remaining-time
// estimate. No store access: locks are held only for the copy.

#include <cstdint>
#include <optional>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "processing/job.h"

namespace sorvenda::processing {

enum class StageState { Done, Running, Pending, Failed };

struct StageProgress {
    ProcessingStage stage = ProcessingStage::Transcription;
    StageState state = StageState::Pending;
    float progress = 0;

    bool operator==(const StageProgress&) const = default;
};

struct RemainingTime {
    std::int64_t low_seconds = 0;
    std::int64_t high_seconds = 0;

    bool operator==(const RemainingTime&) const = default;
};

struct ProcessingStatus {
    std::int64_t meeting_id = 0;
    std::vector<StageProgress> stages;
    std::int64_t elapsed_seconds = 0;
    std::optional<RemainingTime> remaining;
    bool cancelling = false;
    bool paused = false;

    bool operator==(const ProcessingStatus&) const = default;
};

// The estimate from the job's fields; `elapsed` is before clamping at zero.
std::optional<RemainingTime> remaining_time(ProcessingStage stage, float p0, float p1, float p2,
                                            std::int64_t audio_seconds, bool minutes_expected,
                                            bool speakers_expected, std::int64_t elapsed,
                                            std::int64_t elapsed_seconds);

// None when no job runs or the job is a minutes rebuild. `now` is read before any lock.
std::optional<ProcessingStatus> processing_status(ProcessingSlot& slot, std::int64_t now);

// Whether a recording runs or a full processing job does; asked before an application update.
bool processing_busy(const ProcessingContext& context);

// "done", "running", "pending", "failed".
std::string_view stage_state_text(StageState state);

nlohmann::ordered_json serialize_stage_progress(const StageProgress& progress);
nlohmann::ordered_json serialize_processing_status(const ProcessingStatus& status);

}  // namespace sorvenda::processing
