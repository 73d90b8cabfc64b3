/*
 * Writes single settings into the store on the page's behalf. Input is brought into one stored
 * form first, so readers of the finish time and microphone meet no spelling variants. Only the
 * finish time can be refused before the store is reached, which is why it has its own error type
 * wrapping the store's.
 */
#include "app/settings_edits.h"

#include "app/settings_view.h"
#include "base/unicode.h"
#include "processing/command_error.h"
#include "store/settings.h"
#include "store/store_error.h"

namespace sorvenda::app {

namespace keys = store::setting_keys;

std::string SettingError::message() const {
    switch (kind_) {
        case Kind::TimeOfDayMalformed:
            return std::string(processing::kTimeOfDayRefusalText);
        case Kind::Store:
            // Kind::Store must come with a StoreError, as SettingError::store builds it; std::get
            // throws for any other payload.
            return store::store_refusal_text(std::get<store::StoreError>(payload_));
    }
    return {};
}

std::expected<void, store::StoreError> finish_onboarding(const CoreState& core) {
    return store::write_setting(core.store, keys::kOnboardingDone, "1");
}

std::expected<void, SettingError> save_default_finish_time(const CoreState& core,
                                                           std::string_view time) {
    const auto minutes = store::parse_time_of_day(time);
    if (!minutes)
        return std::unexpected(SettingError::of(SettingError::Kind::TimeOfDayMalformed));
    // Stores the text rebuilt from the parsed minutes, not the caller's, so it matches what the
    // settings view shows.
    auto written =
        store::write_setting(core.store, keys::kDefaultFinishTime, time_of_day_text(*minutes));
    if (!written)
        return std::unexpected(SettingError::store(std::move(written.error())));
    return {};
}

std::expected<void, store::StoreError> save_microphone(const CoreState& core,
                                                       const std::optional<std::string>& name) {
    // An empty std::string, not a null view: the store would bind a null view as SQL NULL.
    const std::string stored = name ? std::string(base::trim_unicode(*name)) : std::string();
    return store::write_setting(core.store, keys::kMicrophone, stored);
}

}  // namespace sorvenda::app
