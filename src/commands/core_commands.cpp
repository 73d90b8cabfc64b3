/*
 * Wraps functions of the app layer one by one and folds each answer into a CommandResult: a value
 * becomes JSON, plain success becomes JSON null, a failure becomes text. Nothing is kept between
 * calls; the core state is only passed through. Failure text is either the error's own message or,
 * for finishing onboarding and for storing the retention choice or the microphone, what
 * store_refusal_text makes of the error.
 */
#include "commands/core_commands.h"

#include <nlohmann/json.hpp>

#include "app/settings_edits.h"
#include "store/store_error.h"

namespace sorvenda::commands {

using Json = nlohmann::ordered_json;

namespace {

// Accepts any error type with a message(), so the setting and desktop calls below can share it.
template <class Error>
CommandResult null_or_error(const std::expected<void, Error>& done) {
    if (!done)
        return std::unexpected(done.error().message());
    return Json(nullptr);
}

}  // namespace

// Serialises the state and parses it back. The parse has exceptions off, so unreadable text would
// give a discarded value, not a throw.
CommandResult get_onboarding(const app::CoreState& core) {
    auto state = app::read_onboarding_state(core);
    if (!state)
        return std::unexpected(state.error().message());
    // The core's own serialiser keeps the record's form in one place; its text always parses.
    return Json::parse(app::serialize_onboarding_state(*state), nullptr, false);
}

CommandResult finish_onboarding(const app::CoreState& core) {
    if (auto done = app::finish_onboarding(core); !done)
        return std::unexpected(store::store_refusal_text(done.error()));
    return Json(nullptr);
}

CommandResult audio_retention_preview(const app::CoreState& core, app::AudioRetention retention) {
    auto count = app::count_audio_to_purge(core, retention);
    if (!count)
        return std::unexpected(count.error().message());
    return Json(*count);
}

// The count comes from the purge itself, not from an earlier audio_retention_preview.
CommandResult set_audio_retention(const app::CoreState& core, app::AudioRetention retention) {
    auto count = app::apply_audio_retention(core, retention);
    if (!count)
        return std::unexpected(store::store_refusal_text(count.error()));
    return Json(*count);
}

CommandResult set_default_finish_time(const app::CoreState& core, std::string time) {
    return null_or_error(app::save_default_finish_time(core, time));
}

CommandResult set_microphone(const app::CoreState& core, std::optional<std::string> name) {
    if (auto saved = app::save_microphone(core, name); !saved)
        return std::unexpected(store::store_refusal_text(saved.error()));
    return Json(nullptr);
}

CommandResult open_legal_document(app::LegalDocument document) {
    return null_or_error(app::open_legal_document(document));
}

CommandResult open_support_page() {
    return null_or_error(app::open_support_page());
}

CommandResult open_sound_settings() {
    return null_or_error(app::open_sound_settings());
}

CommandResult open_storage_settings() {
    return null_or_error(app::open_storage_settings());
}

}  // namespace sorvenda::commands
