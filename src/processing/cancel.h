#pragma once
// Cancelling a queued or running meeting, and the failure record of a failed one.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "processing/command_error.h"
#include "processing/job.h"
#include "processing/status.h"
#include "store/meetings.h"

namespace sorvenda::processing {

// A running job is asked to stop and waited for (off the window thread); a queued meeting is
// taken out of the queue. Answers the meeting as read afterwards.
std::expected<store::MeetingRecord, ProcessingCommandError> cancel_meeting_processing(
    const ProcessingContext& context, std::int64_t meeting_id);

struct ProcessingFailure {
    std::int64_t meeting_id = 0;
    ProcessingStage stage = ProcessingStage::Transcription;
    std::string reason;
    bool transcript_saved = false;
    // The meeting's recording is still in its folder: a retry has something to start from.
    bool recording_kept = true;
    std::vector<StageProgress> stages;

    bool operator==(const ProcessingFailure&) const = default;
};

// None for a meeting that is missing or not failed; a failure kept in `kept` counts as stored.
std::expected<std::optional<ProcessingFailure>, store::StoreError> processing_failure_record(
    const store::MeetingStore& store, std::int64_t meeting_id,
    store::UnwrittenMoves* kept = nullptr);

// Whether the meeting's own voice, which every meeting has, is still a file in its folder below
// `data_dir`, and the data folder still where it was, `named` (gone_data_folder): a retry has
// something to start from.
bool meeting_recording_kept(const std::filesystem::path& data_dir,
                            const std::filesystem::path& named, std::int64_t meeting_id);

nlohmann::ordered_json serialize_processing_failure(const ProcessingFailure& failure);

}  // namespace sorvenda::processing
