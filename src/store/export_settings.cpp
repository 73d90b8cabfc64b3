#include "store/export_settings.h"

#include "store/settings.h"

namespace sorvenda::store {

namespace keys = store::setting_keys;

std::string_view export_format_text(ExportFormat format) {
    switch (format) {
        case ExportFormat::Markdown:
            return "markdown";
        case ExportFormat::Text:
            return "text";
    }
    return "markdown";
}

ExportFormat export_format_from_setting(const std::optional<std::string>& value) {
    return value == "text" ? ExportFormat::Text : ExportFormat::Markdown;
}

std::expected<ExportSettings, store::StoreError> read_export_settings(
    const store::MeetingStore& store) {
    auto format = store::read_setting(store, keys::kExportFormat);
    if (!format)
        return std::unexpected(std::move(format.error()));
    auto auto_save = store::read_setting(store, keys::kAutoSaveEnabled);
    if (!auto_save)
        return std::unexpected(std::move(auto_save.error()));
    auto folder = store::read_setting(store, keys::kAutoSaveFolder);
    if (!folder)
        return std::unexpected(std::move(folder.error()));
    return ExportSettings{
        .format = export_format_from_setting(*format),
        .auto_save = store::auto_save_enabled_from_setting(*auto_save),
        .folder = store::auto_save_folder_from_setting(*folder),
    };
}

}  // namespace sorvenda::store
