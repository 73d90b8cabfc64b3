#pragma once
// The user's export settings: the document layout, automatic saving and its folder.
//
// They live only in the settings table and are read afresh by every operation that needs them.
// A stored value that is not recognised reads as the key's default; only a database error fails.

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "ports/export_format.h"
#include "store/export_error.h"
#include "store/store.h"

namespace sorvenda::store {

// Markdown or text; files of the two formats end in ".md" and ".txt". One type with the save
// dialog's port, which sits below this module.
using ExportFormat = ports::ExportFormat;

// "markdown" or "text": how the format is stored, sent and read from command arguments.
std::string_view export_format_text(ExportFormat format);
// The `export_format` setting: exactly "text" is text; anything else, or no row, is markdown.
ExportFormat export_format_from_setting(const std::optional<std::string>& value);

struct ExportSettings {
    ExportFormat format = ExportFormat::Markdown;
    bool auto_save = false;
    std::optional<std::string> folder;  // the automatic-save folder; none when not chosen

    bool operator==(const ExportSettings&) const = default;
};

// Reads `export_format`, `auto_save_enabled` and `auto_save_folder`, in that order; the first
// database error ends the read.
std::expected<ExportSettings, store::StoreError> read_export_settings(
    const store::MeetingStore& store);

// Each writes its setting and answers the settings as they then stand. Saving is not turned on
// without a folder (NoAutoSaveFolder, nothing written).
std::expected<ExportSettings, ExportError> write_export_format(const MeetingStore& store,
                                                               ExportFormat format);
std::expected<ExportSettings, ExportError> write_auto_save(const MeetingStore& store, bool enabled);

}  // namespace sorvenda::store
