#include "commands/core_commands.h"

#include <string_view>
#include <utility>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/unicode.h"
#include "store/settings.h"

namespace sorvenda::commands {

using Json = nlohmann::ordered_json;

namespace {

constexpr std::string_view kTimeOfDayRefusal = "時刻は「22:00」の形で入れてください";

CommandResult null_or_error(const std::expected<void, store::StoreError>& written) {
    if (!written)
        return std::unexpected(written.error().message());
    return Json(nullptr);
}

CommandResult opened(const std::expected<void, app::OpenError>& result) {
    if (!result)
        return std::unexpected(result.error().message());
    return Json(nullptr);
}

}  // namespace

CommandResult get_onboarding(const app::CoreState& core) {
    auto stored = store::read_setting(core.store, store::setting_keys::kOnboardingDone);
    if (!stored)
        return std::unexpected(stored.error().message());
    // The core's own serialiser keeps the record's form in one place; its text always parses.
    return Json::parse(app::serialize_onboarding_state(
                           app::OnboardingState{store::onboarding_done_from_setting(*stored)}),
                       nullptr, false);
}

CommandResult finish_onboarding(const app::CoreState& core) {
    return null_or_error(
        store::write_setting(core.store, store::setting_keys::kOnboardingDone, "1"));
}

CommandResult audio_retention_preview(const app::CoreState& core, app::AudioRetention retention) {
    auto count = app::count_audio_to_purge(core, retention);
    if (!count)
        return std::unexpected(count.error().message());
    return Json(*count);
}

CommandResult set_audio_retention(const app::CoreState& core, app::AudioRetention retention) {
    auto count = app::apply_audio_retention(core, retention);
    if (!count)
        return std::unexpected(count.error().message());
    return Json(*count);
}

CommandResult set_default_finish_time(const app::CoreState& core, std::string time) {
    const auto minutes = store::parse_time_of_day(time);
    if (!minutes)
        return std::unexpected(std::string(kTimeOfDayRefusal));
    return null_or_error(store::write_setting(core.store, store::setting_keys::kDefaultFinishTime,
                                              app::time_of_day_text(*minutes)));
}

CommandResult set_microphone(const app::CoreState& core, std::optional<std::string> name) {
    // An empty std::string, not a null view: the store would bind a null view as SQL NULL.
    const std::string stored = name ? std::string(base::trim_unicode(*name)) : std::string();
    return null_or_error(
        store::write_setting(core.store, store::setting_keys::kMicrophone, stored));
}

CommandResult open_legal_document(app::LegalDocument document) {
    return opened(app::open_externally(app::legal_document_address(document),
                                       app::kLegalDocumentOpenFailureText));
}

CommandResult open_support_page() {
    return opened(app::open_externally(app::kSupportPageAddress, app::kSupportPageOpenFailureText));
}

CommandResult open_sound_settings() {
    return opened(app::open_sound_settings());
}

CommandResult open_storage_settings() {
    return opened(app::open_storage_settings());
}

}  // namespace sorvenda::commands
