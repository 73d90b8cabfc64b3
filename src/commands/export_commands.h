#pragma once
// The command functions of the export panel: its state, copy, save-as, the retry of automatic
// saving and the choice of its folder. Copy, save-as and the folder choice block their task
// while the clipboard or a dialog is busy.

#include <cstdint>

#include "app/core_state.h"
#include "commands/command_result.h"
#include "meeting_core/export/vocabulary.h"

namespace sorvenda::commands {

CommandResult get_export_state(const app::CoreState& core, std::int64_t meeting_id);
// Null on success.
CommandResult copy_export(const app::CoreState& core, std::int64_t meeting_id,
                          exports::ExportKind kind);
// Null when the user cancels the dialog.
CommandResult save_export_as(const app::CoreState& core, std::int64_t meeting_id,
                             exports::ExportKind kind);
CommandResult retry_auto_save(const app::CoreState& core, std::int64_t meeting_id);
// Null when the user cancels the dialog; nothing is stored then.
CommandResult choose_auto_save_folder(const app::CoreState& core);

}  // namespace sorvenda::commands
