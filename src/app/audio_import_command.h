#pragma once
// The core's side of importing an audio file: the workers of the commands "pick_recording_file"
// and "import_recording_file", which take the picked file, the recording slot, the store and the
// clock from the core state and leave the import itself to audio_import.
//
// Run on a worker thread each; the recording slot's lock is held only to look at the slot, the
// picked file's lock only to swap its value.

#include <expected>
#include <filesystem>
#include <optional>
#include <string>

#include "app/core_state.h"
#include "audio_import/audio_import.h"
#include "audio_import/import_error.h"
#include "store/meetings.h"

namespace sorvenda::app {

// Empties the picked file, refuses while a recording runs, asks the FileDialogs port and keeps the
// chosen path for the import. Answers the chosen file's name, or none when nothing was chosen.
std::expected<std::optional<std::string>, audio_import::ImportError> pick_audio_file_for_import(
    const CoreState& core);

// Takes the picked file (the slot is left empty) and imports it; NoFileChosen without one.
std::expected<store::MeetingRecord, audio_import::ImportError> import_picked_file(
    const CoreState& core);

// Imports `path` as a new meeting of the core's store and data folder.
std::expected<store::MeetingRecord, audio_import::ImportError> import_audio_file(
    const CoreState& core, const std::filesystem::path& path);

// The import's view of the core: its data folder, store and clock, and the recording slot.
audio_import::ImportContext import_context(const CoreState& core);

}  // namespace sorvenda::app
