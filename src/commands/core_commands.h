#pragma once
// The command functions of the application's settings and of the outside pages. Each reads or
// writes one setting, or hands one address to the desktop, and answers the owner's error message
// unchanged.

#include <optional>
#include <string>

#include "app/audio_retention.h"
#include "app/core_state.h"
#include "app/settings_view.h"
#include "commands/command_result.h"

namespace sorvenda::commands {

// {"done":…}: done only when the stored value is exactly "1".
CommandResult get_onboarding(const app::CoreState& core);
// Null; nothing clears it again.
CommandResult finish_onboarding(const app::CoreState& core);
// The number of completed meetings whose audio the choice would delete now; deletes nothing.
CommandResult audio_retention_preview(const app::CoreState& core, app::AudioRetention retention);
// Stores the choice and purges by it; the number of meetings whose audio went.
CommandResult set_audio_retention(const app::CoreState& core, app::AudioRetention retention);
// Null once the time is stored; "時刻は「22:00」の形で入れてください" for anything but HH:MM.
CommandResult set_default_finish_time(const app::CoreState& core, std::string time);
// Null once the trimmed name (empty for none: the default input) is stored.
CommandResult set_microphone(const app::CoreState& core, std::optional<std::string> name);

// Null once the address has been handed to the desktop; else open_externally's text.
CommandResult open_legal_document(app::LegalDocument document);
CommandResult open_support_page();
CommandResult open_sound_settings();
CommandResult open_storage_settings();

}  // namespace sorvenda::commands
