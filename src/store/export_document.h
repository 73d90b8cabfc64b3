#pragma once
// Gathering what one meeting's exported documents need, in one snapshot: each read takes the
// store lock for itself, so a document gathered while the meeting changes may mix both states.

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <vector>

#include "meeting_core/export/document.h"
#include "meeting_core/transcript/line.h"
#include "ports/system.h"
#include "store/export_error.h"
#include "store/store.h"
#include "store/store_error.h"

namespace sorvenda::store {

// A meeting's transcript lines as its readers see them.
using LineReader = std::function<std::expected<std::vector<transcript::TranscriptLine>, StoreError>(
    std::int64_t meeting_id)>;

// Takes the meeting's lines over and corrects them with the dictionary; the title, minutes and
// speaker names are taken as stored. None when the store has no such meeting.
std::expected<std::optional<exports::ExportDocument>, StoreError> gather_export_document(
    const MeetingStore& store, ports::Clock& clock, std::int64_t meeting_id,
    std::vector<transcript::TranscriptLine> lines);

// The meeting's lines as its readers see them, then the gathering; MeetingNotFound for an
// unknown id, Store for any failing read.
std::expected<exports::ExportDocument, ExportError> load_export_document(
    const MeetingStore& store, ports::Clock& clock, std::int64_t meeting_id,
    const LineReader& read_lines);

}  // namespace sorvenda::store
