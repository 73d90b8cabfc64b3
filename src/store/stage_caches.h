#pragma once
// The caches of the two recognition stages (transcription, voice grouping), kept per meeting from
// the end of a stage until the meeting completes, so that a retry does not run recognition again.
//
// A cache counts only while its flag on `meetings` (`transcribed`, `voice_grouped`) is 1; every
// write changes flag and rows in one transaction. A new transcription and a changed number of
// people both drop the voice-grouping cache. Times are milliseconds from the start of that voice's
// own recording file. Every failure is `StoreError` `Sqlite`.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "meeting_core/transcript/stage.h"
#include "store/store.h"

namespace sorvenda::store {

// Replaces the transcription cache and drops the voice-grouping cache. False (nothing written)
// when the meeting is not processing: the run was cancelled or moved on meanwhile.
std::expected<bool, StoreError> save_transcription_stage(
    const MeetingStore& store, std::int64_t meeting_id,
    const std::vector<transcript::StageSegment>& own,
    const std::vector<transcript::StageSegment>& remote);

// None when the meeting has no finished transcription result or does not exist. Read leniently:
// negative times as 0, a voice text other than exactly "own" as the remote voice.
std::expected<std::optional<transcript::TranscriptionStage>, StoreError> read_transcription_stage(
    const MeetingStore& store, std::int64_t meeting_id);

// Replaces the voice-grouping cache; the transcription cache is left alone. False (nothing
// written) when the meeting is not processing.
std::expected<bool, StoreError> save_voice_group_stage(
    const MeetingStore& store, std::int64_t meeting_id,
    const std::vector<transcript::VoiceSpan>& spans);

// None when the meeting has no finished voice-grouping result or does not exist. Negative times
// read as 0, a group number outside 32 bits as 0.
std::expected<std::optional<std::vector<transcript::VoiceSpan>>, StoreError> read_voice_group_stage(
    const MeetingStore& store, std::int64_t meeting_id);

// The number of people for voice grouping (none: found automatically), in any status. A value
// that differs from the stored one drops the voice-grouping cache; the same value keeps it.
std::expected<void, StoreError> write_voice_people(const MeetingStore& store,
                                                   std::int64_t meeting_id,
                                                   std::optional<std::uint8_t> people);

}  // namespace sorvenda::store
