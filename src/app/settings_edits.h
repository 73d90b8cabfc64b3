#pragma once
// The settings the page writes one at a time: the end of the first-start guide, the default
// finish time and the microphone.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "app/core_state.h"
#include "store/store_error.h"

namespace sorvenda::app {

class SettingError {
  public:
    enum class Kind {
        TimeOfDayMalformed,
        Store,
    };

    static SettingError of(Kind kind) { return SettingError(kind, std::monostate{}); }
    static SettingError store(store::StoreError error) {
        return SettingError(Kind::Store, std::move(error));
    }

    Kind kind() const { return kind_; }
    // "時刻は「22:00」の形で入れてください", or store::store_refusal_text of the store error.
    std::string message() const;

    bool operator==(const SettingError&) const = default;

  private:
    SettingError(Kind kind, std::variant<std::monostate, store::StoreError> payload)
        : kind_(kind), payload_(std::move(payload)) {}
    Kind kind_;
    std::variant<std::monostate, store::StoreError> payload_;
};

// Nothing clears it again.
std::expected<void, store::StoreError> finish_onboarding(const CoreState& core);
// "HH:MM" exactly (store::parse_time_of_day), stored as written back from its minutes.
std::expected<void, SettingError> save_default_finish_time(const CoreState& core,
                                                           std::string_view time);
// The trimmed name; none or only white space stores the empty text, the default input.
std::expected<void, store::StoreError> save_microphone(const CoreState& core,
                                                       const std::optional<std::string>& name);

}  // namespace sorvenda::app
