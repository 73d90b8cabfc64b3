#pragma once
// The command functions of minutes, custom formats and the ToDo list. Each makes one call into the
// minutes side and answers its value or its refusal text.

#include <cstdint>
#include <string>

#include "app/core_state.h"
#include "commands/command_result.h"
#include "commands/minutes_arguments.h"
#include "meeting_core/minutes/edit.h"
#include "meeting_core/minutes/format.h"
#include "store/custom_formats.h"

namespace sorvenda::commands {

TextCommandResult get_minutes(const app::CoreState& core, std::int64_t meeting_id);
TextCommandResult rebuild_minutes(const app::CoreState& core, std::int64_t meeting_id,
                                  minutes::MinutesFormat format);
TextCommandResult rebuild_minutes_custom(const app::CoreState& core, std::int64_t meeting_id,
                                         std::int64_t format_id, minutes::MinutesFormat detail);
TextCommandResult rebuild_minutes_purpose(const app::CoreState& core, std::int64_t meeting_id,
                                          minutes::PurposeFormat purpose,
                                          minutes::MinutesFormat detail);
TextCommandResult edit_minutes(const app::CoreState& core, std::int64_t meeting_id,
                               minutes::MinutesEdit edit, std::int64_t revision);
TextCommandResult keep_minutes_as_is(const app::CoreState& core, std::int64_t meeting_id);
CommandResult list_custom_formats(const app::CoreState& core);
CommandResult save_custom_format(const app::CoreState& core, store::CustomFormatInput input);
CommandResult delete_custom_format(const app::CoreState& core, std::int64_t id);
// Runs off the window thread: it reads every completed meeting.
TextCommandResult task_list(const app::CoreState& core);
CommandResult set_task_done(const app::CoreState& core, std::int64_t meeting_id, std::string what,
                            bool done);
CommandResult edit_task(const app::CoreState& core, std::int64_t meeting_id,
                        minutes::TaskTarget target, minutes::TaskChange change);
CommandResult delete_task(const app::CoreState& core, std::int64_t meeting_id,
                          minutes::TaskTarget target);

}  // namespace sorvenda::commands
