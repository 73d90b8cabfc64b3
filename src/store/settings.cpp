/*
 * Writes and reads text settings by key, and turns stored values into usable ones. The two
 * database functions run under the store's lock and pass on failures; the readers below them touch
 * no database and cannot fail, since they take the optional text that a read gives and put a
 * default in place of what they cannot use.
 */
#include "store/settings.h"

#include "base/unicode.h"

namespace sorvenda::store {
namespace {

bool is_ascii_digit(char c) {
    return c >= '0' && c <= '9';
}

bool is_blank(std::string_view text) {
    return base::trim_unicode(text).empty();
}

}  // namespace

std::expected<void, StoreError> write_setting(const MeetingStore& store, std::string_view key,
                                              std::string_view value) {
    return store.locked([&](Connection& conn) -> std::expected<void, StoreError> {
        // The upsert covers both a first write and a later change in one statement, so no separate
        // look for the row is needed.
        auto written = conn.execute(
            "INSERT INTO settings (key, value) VALUES (?1, ?2)\n"
            "             ON CONFLICT(key) DO UPDATE SET value = excluded.value",
            key, value);
        if (!written)
            return std::unexpected(StoreError::sqlite(std::move(written.error())));
        return {};
    });
}

std::expected<std::optional<std::string>, StoreError> read_setting(const MeetingStore& store,
                                                                   std::string_view key) {
    return store.locked([&](Connection& conn) {
        return from_db(conn.query_one<std::string>(
            "SELECT value FROM settings WHERE key = ?1",
            [](Row& row) { return row.checked_text(0); }, key));
    });
}

std::optional<std::uint16_t> parse_time_of_day(std::string_view text) {
    // The length test comes first, so the fixed positions read below exist; it also turns away
    // 7:30 and 09:30:00.
    if (text.size() != 5 || text[2] != ':')
        return std::nullopt;
    for (std::size_t i : {0u, 1u, 3u, 4u}) {
        if (!is_ascii_digit(text[i]))
            return std::nullopt;
    }
    // For "22:05" the hour is 2 * 10 + 2 = 22 and the minute 0 * 10 + 5 = 5, giving 22 * 60 + 5 =
    // 1325. The largest result, 23:59, is 1439 and fits 16 bits.
    const int hour = (text[0] - '0') * 10 + (text[1] - '0');
    const int minute = (text[3] - '0') * 10 + (text[4] - '0');
    if (hour > 23 || minute > 59)
        return std::nullopt;
    return static_cast<std::uint16_t>(hour * 60 + minute);
}

std::uint16_t default_finish_time_from_setting(const std::optional<std::string>& value) {
    if (!value)
        return kDefaultFinishTimeMinutes;
    return parse_time_of_day(*value).value_or(kDefaultFinishTimeMinutes);
}

std::optional<std::string> microphone_from_setting(const std::optional<std::string>& value) {
    if (!value || is_blank(*value))
        return std::nullopt;
    return *value;
}

bool meeting_prompt_from_setting(const std::optional<std::string>& value) {
    // An optional without a value is unequal to any text, so an unset key means on here, whereas
    // the == tests below make it mean off.
    return value != "off";
}

bool onboarding_done_from_setting(const std::optional<std::string>& value) {
    return value == "1";
}

bool auto_save_enabled_from_setting(const std::optional<std::string>& value) {
    return value == "1";
}

std::optional<std::string> auto_save_folder_from_setting(const std::optional<std::string>& value) {
    // Only an empty text counts as no folder; unlike the microphone, a value of white space is
    // returned as stored.
    if (!value || value->empty())
        return std::nullopt;
    return *value;
}

std::string file_name_form_from_setting(const std::optional<std::string>& value) {
    if (!value || is_blank(*value))
        return std::string(kDefaultFileNameForm);
    return *value;
}

}  // namespace sorvenda::store
