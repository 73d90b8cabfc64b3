#pragma once
// The command functions of a meeting's transcript tab: read it, correct and restore a line, name,
// merge and unmerge speakers. Each answers the transcript view after the change, written as text.

#include <cstdint>
#include <string>

#include "app/core_state.h"
#include "commands/command_result.h"
#include "meeting_core/transcript/speaker.h"

namespace sorvenda::commands {

TextCommandResult get_transcript(const app::CoreState& core, std::int64_t meeting_id);
TextCommandResult edit_transcript_line(const app::CoreState& core, std::int64_t meeting_id,
                                       std::uint64_t position, std::string text);
TextCommandResult restore_transcript_line(const app::CoreState& core, std::int64_t meeting_id,
                                          std::uint64_t position);
TextCommandResult set_speaker_name(const app::CoreState& core, std::int64_t meeting_id,
                                   transcript::Speaker speaker, std::string name);
TextCommandResult merge_speakers(const app::CoreState& core, std::int64_t meeting_id,
                                 transcript::Speaker from, transcript::Speaker into);
TextCommandResult unmerge_speakers(const app::CoreState& core, std::int64_t meeting_id);

}  // namespace sorvenda::commands
