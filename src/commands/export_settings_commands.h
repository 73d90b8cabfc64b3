#pragma once
// The command functions of the export and file-name settings. Each setter writes its key, then
// reads the settings back; a check that fails stores nothing.

#include <string>

#include "app/core_state.h"
#include "commands/command_result.h"
#include "store/export_settings.h"
#include "store/file_name_settings.h"

namespace sorvenda::commands {

CommandResult set_export_format(const app::CoreState& core, store::ExportFormat format);
// Switching on needs a chosen folder; switching off always works.
CommandResult set_auto_save(const app::CoreState& core, bool enabled);
// Stores the template trimmed, 1 to 100 characters.
CommandResult set_file_name_form(const app::CoreState& core, std::string form);
CommandResult set_file_name_date_format(const app::CoreState& core, store::DateFormat format);
CommandResult set_file_name_time_format(const app::CoreState& core, store::TimeFormat format);
// The sample name as a JSON string.
CommandResult get_file_name_sample(const app::CoreState& core);

}  // namespace sorvenda::commands
