#pragma once
// The settings table: one text value per key, no row until the user first changes a setting.
//
// The store gives keys no meaning. Each reader interprets its own key by the rules below and
// falls back to the key's default for a missing or unrecognised value, never failing on it.
// Comparisons are exact (case-sensitive, untrimmed) unless a rule says white space is trimmed.
// Readers of the enumerated keys (`audio_retention`, `export_format`, `file_name_date_format`,
// `file_name_time_format`) belong with their enumerations.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "meeting_core/export/vocabulary.h"
#include "store/store.h"

namespace sorvenda::store {

namespace setting_keys {
inline constexpr std::string_view kAudioRetention = "audio_retention";
inline constexpr std::string_view kDefaultFinishTime = "default_finish_time";
inline constexpr std::string_view kMicrophone = "microphone";
inline constexpr std::string_view kMeetingPrompt = "meeting_prompt";
inline constexpr std::string_view kOnboardingDone = "onboarding_done";
inline constexpr std::string_view kExportFormat = "export_format";
inline constexpr std::string_view kAutoSaveEnabled = "auto_save_enabled";
inline constexpr std::string_view kAutoSaveFolder = "auto_save_folder";
inline constexpr std::string_view kFileNameForm = "file_name_form";
inline constexpr std::string_view kFileNameDateFormat = "file_name_date_format";
inline constexpr std::string_view kFileNameTimeFormat = "file_name_time_format";
}  // namespace setting_keys

// Inserts the key or replaces its value; one statement.
std::expected<void, StoreError> write_setting(const MeetingStore& store, std::string_view key,
                                              std::string_view value);
// None when the key has no row. A value that is not text fails with the conversion error.
std::expected<std::optional<std::string>, StoreError> read_setting(const MeetingStore& store,
                                                                   std::string_view key);

// 22:00, as minutes after local midnight.
inline constexpr std::uint16_t kDefaultFinishTimeMinutes = 1320;
inline constexpr std::string_view kDefaultFileNameForm = exports::kDefaultFileNameForm;

// "HH:MM" exactly: two ASCII digits of hour 00-23, ":", two of minute 00-59 → minutes after
// midnight; anything else (7:30, 24:00, 12:60, 09:30:00) → none.
std::optional<std::uint16_t> parse_time_of_day(std::string_view text);

// The readers of the stored values, given what `read_setting` answered.
// `default_finish_time`: the time of day, 1,320 when missing or malformed.
std::uint16_t default_finish_time_from_setting(const std::optional<std::string>& value);
// `microphone`: the device name as stored (untrimmed); none, the default input device, when
// missing, empty or only white space.
std::optional<std::string> microphone_from_setting(const std::optional<std::string>& value);
// `meeting_prompt`: off only for exactly "off".
bool meeting_prompt_from_setting(const std::optional<std::string>& value);
// `onboarding_done`: finished only for exactly "1".
bool onboarding_done_from_setting(const std::optional<std::string>& value);
// `auto_save_enabled`: on only for exactly "1".
bool auto_save_enabled_from_setting(const std::optional<std::string>& value);
// `auto_save_folder`: none when missing or empty.
std::optional<std::string> auto_save_folder_from_setting(const std::optional<std::string>& value);
// `file_name_form`: the stored template, or the default when missing, empty or only white space.
std::string file_name_form_from_setting(const std::optional<std::string>& value);

}  // namespace sorvenda::store
