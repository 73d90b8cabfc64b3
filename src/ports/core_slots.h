#pragma once
// The values of the core state's processing slots. They live here, below every module that
// processes meetings, so that the job runner, the queue and the purge can all hold the slots.

#include <cstdint>
#include <memory>
#include <string>

namespace sorvenda::processing {
class ProcessingJob;
}

namespace sorvenda::ports {

// The one job that runs now: a full processing run or a minutes rebuild.
struct RunningJob {
    // The meeting the job works on (the job's own meeting id, readable without the job's type).
    std::int64_t meeting_id = 0;
    // Shared with the "processing" thread and the readers of its progress.
    std::shared_ptr<processing::ProcessingJob> job;
};

// The last minutes rebuild that failed, kept for the minutes page.
struct RebuildFailure {
    std::int64_t meeting_id = 0;
    std::string reason;

    bool operator==(const RebuildFailure&) const = default;
};

}  // namespace sorvenda::ports
