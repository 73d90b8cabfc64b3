#pragma once
// The end of a processing run: everything that makes a meeting completed lands in one
// transaction, and only while the meeting is still processing.

#include <cstdint>
#include <expected>
#include <optional>
#include <vector>

#include "store/minutes_rows.h"
#include "store/store.h"
#include "store/transcript_lines.h"

namespace sorvenda::store {

// Processing → completed at `completed_at` (Unix seconds): the stage caches, the old lines and
// the merge records go, `lines` are stored at positions 0 … n − 1 (their `original_text` is not
// written), and with `minutes` the minutes row, the proposed title and the tidied texts are
// written. False, with nothing written, when the meeting is not processing or does not exist.
// On any error the whole transaction rolls back: the meeting stays processing as it was.
std::expected<bool, StoreError> complete_processing(
    const MeetingStore& store, std::int64_t meeting_id,
    const std::vector<transcript::TranscriptLine>& lines,
    const std::optional<BuiltMinutes>& minutes, std::int64_t completed_at);

}  // namespace sorvenda::store
