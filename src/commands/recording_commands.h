#pragma once
// The command functions of the running recording, the import of an audio file, playback and the
// meeting prompt's question. Each makes one call into the recording side of the core and answers
// its value as JSON, or the owner's error message unchanged.

#include <cstdint>
#include <string>

#include "app/core_state.h"
#include "commands/command_result.h"

namespace sorvenda::commands {

// The status of the running (or stopping) recording, or null when nothing records.
CommandResult recording_status(app::CoreState& core);
// The notice the last stop left, handed out once; null when there is none.
CommandResult take_stopped(const app::CoreState& core);
// Null once the title of the running recording is stored.
CommandResult set_recording_title(app::CoreState& core, std::string title);
// {"at_ms":…,"count":…}, or null when the meeting's bookmarks are full (the refusal then shows in
// the status); an error when nothing records, the recording is stopping or the store failed.
CommandResult add_bookmark(app::CoreState& core);
// The names of the audio input devices, sorted, each once; possibly empty.
CommandResult list_microphones();
// The chosen file's name, or null when the dialog was closed without a choice.
CommandResult pick_recording_file(const app::CoreState& core);
// The meeting made from the picked file.
CommandResult import_recording_file(const app::CoreState& core);
// {"own_ms":…,"remote_ms":…}: where the remote voice sounds at `own_ms` of the own voice.
CommandResult playback_start(const app::CoreState& core, std::int64_t meeting_id,
                             std::uint64_t own_ms);
// "started", "ended", or null when no prompt is up.
CommandResult meeting_prompt(const app::CoreState& core);

}  // namespace sorvenda::commands
