/*
 * Turns the results of the app layer's export actions into command answers: a failure becomes its
 * message unchanged, a success becomes JSON or null. The functions share no state and can be
 * called in any order. The two that open a dialog receive an optional inside an expected, so they
 * test for failure first and for a cancelled dialog second.
 */
#include "commands/export_commands.h"

#include <nlohmann/json.hpp>

#include "app/export_actions.h"
#include "app/export_files.h"
#include "store/settings_json.h"

namespace sorvenda::commands {

CommandResult get_export_state(const app::CoreState& core, std::int64_t meeting_id) {
    auto state = app::gather_export_state(core, meeting_id);
    if (!state)
        return std::unexpected(state.error().message());
    return app::serialize_export_state(*state);
}

CommandResult copy_export(const app::CoreState& core, std::int64_t meeting_id,
                          exports::ExportKind kind) {
    if (auto copied = app::copy_export_text(core, meeting_id, kind); !copied)
        return std::unexpected(copied.error().message());
    return nullptr;
}

CommandResult save_export_as(const app::CoreState& core, std::int64_t meeting_id,
                             exports::ExportKind kind) {
    auto saved = app::save_export_with_dialog(core, meeting_id, kind);
    if (!saved)
        return std::unexpected(saved.error().message());
    // Cancelling is not an error: the outer value is there but the inner optional is empty, and
    // the page gets null.
    if (!*saved)
        return nullptr;
    // The first star opens the expected and the second the optional, so both checks above must
    // come first.
    return app::serialize_saved_export(**saved);
}

CommandResult retry_auto_save(const app::CoreState& core, std::int64_t meeting_id) {
    auto saved = app::retry_auto_save_files(core, meeting_id);
    if (!saved)
        return std::unexpected(saved.error().message());
    return app::serialize_auto_save_result(*saved);
}

CommandResult choose_auto_save_folder(const app::CoreState& core) {
    auto settings = app::choose_auto_save_folder_with_dialog(core);
    if (!settings)
        return std::unexpected(settings.error().message());
    if (!*settings)
        return nullptr;
    return store::serialize_export_settings(**settings);
}

}  // namespace sorvenda::commands
