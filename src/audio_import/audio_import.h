#pragma once
// Importing an audio file as a new meeting: the chosen file is sniffed, decoded, down-mixed and
// resampled to 16 kHz block by block into a temporary file in the meetings folder, and only when
// the audio is complete does the meeting row appear, with its folder, an empty remote voice and
// the temporary file renamed to own_voice.wav. A failed import leaves nothing behind.
//
// Runs on the calling thread for the length of the file; imports may run side by side. The
// callers own the application state: they pass the store, the clock and the recording check here
// as plain values.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "audio_import/import_error.h"
#include "audio_import/import_files.h"
#include "store/meetings.h"
#include "store/store.h"

namespace sorvenda::audio_import {

struct ImportContext {
    std::filesystem::path data_dir;
    store::MeetingStore store;
    std::function<std::int64_t()> now;         // Unix seconds
    std::function<std::int32_t()> utc_offset;  // seconds east of UTC
    // True while a recording occupies the recording slot. Asked as the import begins and before
    // every packet; it must take the slot's lock only to look.
    std::function<bool()> recording_in_progress;
    std::uint64_t sample_limit = kImportSampleLimit;
    AppendBytes append = append_all;
};

// Imports `source` and answers the new meeting (status recorded, form file, schedule label set).
// After the meeting is complete, only a failure to read it back is reported; the meeting stays.
std::expected<store::MeetingRecord, ImportError> import_audio_file(
    const ImportContext& context, const std::filesystem::path& source);

// (samples + 8000) ÷ 16000: whole seconds, half a second and more rounding up.
std::int64_t import_duration_seconds(std::uint64_t samples);

// The file's modification time minus the duration, so that the meeting ends when the file was
// last written; `now` when that time is unknown, in the future, or not after the duration.
std::int64_t imported_started_at(std::optional<std::int64_t> modified_at,
                                 std::int64_t duration_seconds, std::int64_t now);

// The file's stem, trimmed and cut to 100 characters, or the automatic title of `started_at`.
std::string imported_meeting_title(const std::filesystem::path& source, std::int64_t started_at,
                                   std::int32_t utc_offset_seconds);

// The last component of `path` as text (invalid UTF-8 replaced by U+FFFD); empty when there is
// none.
std::string audio_file_display_name(const std::filesystem::path& path);

}  // namespace sorvenda::audio_import
