#include "store/file_name_settings.h"

#include "store/settings.h"

namespace sorvenda::store {

namespace keys = store::setting_keys;

std::string_view date_format_text(DateFormat format) {
    switch (format) {
        case DateFormat::Hyphen:
            return "hyphen";
        case DateFormat::Compact:
            return "compact";
        case DateFormat::Japanese:
            return "japanese";
    }
    return "hyphen";
}

std::string_view time_format_text(TimeFormat format) {
    switch (format) {
        case TimeFormat::Compact:
            return "compact";
        case TimeFormat::Japanese:
            return "japanese";
    }
    return "compact";
}

DateFormat date_format_from_setting(const std::optional<std::string>& value) {
    if (value == "japanese")
        return DateFormat::Japanese;
    if (value == "compact")
        return DateFormat::Compact;
    return DateFormat::Hyphen;
}

TimeFormat time_format_from_setting(const std::optional<std::string>& value) {
    return value == "japanese" ? TimeFormat::Japanese : TimeFormat::Compact;
}

std::expected<FileNameSettings, store::StoreError> read_file_name_settings(
    const store::MeetingStore& store) {
    auto form = store::read_setting(store, keys::kFileNameForm);
    if (!form)
        return std::unexpected(std::move(form.error()));
    auto date_format = store::read_setting(store, keys::kFileNameDateFormat);
    if (!date_format)
        return std::unexpected(std::move(date_format.error()));
    auto time_format = store::read_setting(store, keys::kFileNameTimeFormat);
    if (!time_format)
        return std::unexpected(std::move(time_format.error()));
    return FileNameSettings{
        .form = store::file_name_form_from_setting(*form),
        .date_format = date_format_from_setting(*date_format),
        .time_format = time_format_from_setting(*time_format),
    };
}

}  // namespace sorvenda::store
