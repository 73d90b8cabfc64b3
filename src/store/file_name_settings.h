#pragma once
// How exported files are named: the user's template, in which "{日付}", "{時刻}" and
// "{会議の名前}" stand for the meeting's date, time and title, and how the date and the time
// are written.
//
// Read afresh from the settings table for every export; nothing is cached. A stored value that
// is not recognised reads as the key's default; only a database error fails.

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "meeting_core/export/vocabulary.h"
#include "store/export_error.h"
#include "store/settings.h"
#include "store/store.h"

namespace sorvenda::store {

using DateFormat = exports::DateFormat;
using TimeFormat = exports::TimeFormat;

// "hyphen", "compact", "japanese": stored, sent and read from command arguments as these.
std::string_view date_format_text(DateFormat format);
// "compact", "japanese".
std::string_view time_format_text(TimeFormat format);

// `file_name_date_format`: exactly "japanese" or "compact" gives that format; anything else,
// or no row, gives hyphen.
DateFormat date_format_from_setting(const std::optional<std::string>& value);
// `file_name_time_format`: exactly "japanese" gives japanese; anything else compact.
TimeFormat time_format_from_setting(const std::optional<std::string>& value);

using FileNameSettings = exports::FileNameSettings;

// Reads `file_name_form`, `file_name_date_format` and `file_name_time_format`, in that order;
// the first database error ends the read. A template that is missing or only white space reads
// as the default template.
std::expected<FileNameSettings, store::StoreError> read_file_name_settings(
    const store::MeetingStore& store);

// Each writes its setting and answers the settings as they then stand. The template is kept
// trimmed; an empty one or one longer than kFileNameFormMaxChars is refused and nothing written.
std::expected<FileNameSettings, ExportError> write_file_name_form(const MeetingStore& store,
                                                                  std::string_view form);
std::expected<FileNameSettings, ExportError> write_file_name_date_format(const MeetingStore& store,
                                                                         DateFormat format);
std::expected<FileNameSettings, ExportError> write_file_name_time_format(const MeetingStore& store,
                                                                         TimeFormat format);

}  // namespace sorvenda::store
