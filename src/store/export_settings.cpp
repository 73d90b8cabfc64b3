/*
 * Converts the export settings between stored text and typed values. Each writer stores one key
 * and then reads all three back, so its caller receives what the table holds and not an echo of
 * the argument. Turning automatic saving on also needs a read beforehand, because it depends on
 * the folder setting.
 */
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
    // For values outside the enumeration; it agrees with the default used when reading.
    return "markdown";
}

ExportFormat export_format_from_setting(const std::optional<std::string>& value) {
    // An empty optional compares unequal to any string, so a missing row needs no test of its own.
    // "Text" and "text " also give Markdown.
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

namespace {

// Gives the writers the settings with a StoreError wrapped as ExportError. When it fails after a
// write, the new value has already been stored, so an error from a writer does not prove that
// nothing changed.
std::expected<ExportSettings, ExportError> read_back(const MeetingStore& store) {
    auto settings = read_export_settings(store);
    if (!settings)
        return std::unexpected(ExportError::store(std::move(settings.error())));
    return std::move(*settings);
}

}  // namespace

std::expected<ExportSettings, ExportError> write_export_format(const MeetingStore& store,
                                                               ExportFormat format) {
    if (auto written =
            write_setting(store, setting_keys::kExportFormat, export_format_text(format));
        !written)
        return std::unexpected(ExportError::store(std::move(written.error())));
    return read_back(store);
}

std::expected<ExportSettings, ExportError> write_auto_save(const MeetingStore& store,
                                                           bool enabled) {
    // Only turning on needs a folder; turning off skips the check and works without one.
    if (enabled) {
        auto settings = read_back(store);
        if (!settings)
            return settings;
        // Asks only whether a folder is set. Whether it still exists on disk is not examined here.
        if (!settings->folder)
            return std::unexpected(ExportError::of(ExportError::Kind::NoAutoSaveFolder));
    }
    if (auto written = write_setting(store, setting_keys::kAutoSaveEnabled, enabled ? "1" : "0");
        !written)
        return std::unexpected(ExportError::store(std::move(written.error())));
    return read_back(store);
}

}  // namespace sorvenda::store
