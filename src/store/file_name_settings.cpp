/*
 * Translates the file-name settings between stored text and typed values, and validates the
 * template before it is stored. The three writers end in write_then_read, which stores one key and
 * returns all the settings freshly read. The words produced by the two text functions must stay
 * the ones the parsing functions recognise, or a saved choice would read back as the default.
 */
#include "store/file_name_settings.h"

#include "base/unicode.h"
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
    // Only for values outside the enumeration, with the same default as the parsing below.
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

// "hyphen" is not tested for, because it shares the fallback: "hyphen", "Japanese" with a capital
// and a missing row all end at Hyphen.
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

// Makes three separate reads, so a write that lands between them may show in the later values
// only.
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

namespace {

// Stores the value unchecked, so callers pass text that is already valid. An error can come from
// the write or from the read after it; in the second case the new value is already stored.
std::expected<FileNameSettings, ExportError> write_then_read(const MeetingStore& store,
                                                             std::string_view key,
                                                             std::string_view value) {
    if (auto written = write_setting(store, key, value); !written)
        return std::unexpected(ExportError::store(std::move(written.error())));
    auto settings = read_file_name_settings(store);
    if (!settings)
        return std::unexpected(ExportError::store(std::move(settings.error())));
    return std::move(*settings);
}

}  // namespace

std::expected<FileNameSettings, ExportError> write_file_name_form(const MeetingStore& store,
                                                                  std::string_view form) {
    // Trimming comes before both checks, so white space at the ends does not count towards the
    // limit and a template of nothing else is refused as empty. The result is a view into form and
    // copies nothing.
    const std::string_view trimmed = base::trim_unicode(form);
    if (trimmed.empty())
        return std::unexpected(ExportError::of(ExportError::Kind::FileNameEmpty));
    // Counts Unicode scalars, not bytes: 100 kanji take 300 bytes in UTF-8 and still pass, while
    // 101 are refused. Placeholders count as written, so "{日付}" is 4 whatever the date's length.
    if (base::count_scalars(trimmed) > kFileNameFormMaxChars)
        return std::unexpected(ExportError::of(ExportError::Kind::FileNameTooLong));
    return write_then_read(store, setting_keys::kFileNameForm, trimmed);
}

std::expected<FileNameSettings, ExportError> write_file_name_date_format(const MeetingStore& store,
                                                                         DateFormat format) {
    // Needs no validation, since date_format_text returns a known word for any value.
    return write_then_read(store, setting_keys::kFileNameDateFormat, date_format_text(format));
}

std::expected<FileNameSettings, ExportError> write_file_name_time_format(const MeetingStore& store,
                                                                         TimeFormat format) {
    return write_then_read(store, setting_keys::kFileNameTimeFormat, time_format_text(format));
}

}  // namespace sorvenda::store
