/*
 * Two separate operations around the settings table: one feeds stored settings and a fixed example
 * meeting to export_file_name, the other checks a path on disk before storing it.
 */
#include "store/export_names.h"

#include <system_error>

#include "meeting_core/export/file_name.h"
#include "store/export_settings.h"
#include "store/file_name_settings.h"
#include "store/settings.h"

namespace sorvenda::store {

std::expected<std::string, StoreError> file_name_sample(const MeetingStore& store) {
    auto names = read_file_name_settings(store);
    if (!names)
        return std::unexpected(std::move(names.error()));
    auto settings = read_export_settings(store);
    if (!settings)
        return std::unexpected(std::move(settings.error()));
    // A fixed start keeps the sample the same from day to day, so that it changes only with the
    // settings.
    base::LocalDateTime start;
    start.date = {2026, 11, 14};
    start.hour = 10;
    start.minute = 0;
    return exports::export_file_name(*names, start, "週次定例", exports::ExportKind::Minutes,
                                     settings->format);
}

std::expected<void, ExportError> write_auto_save_folder(const MeetingStore& store,
                                                        const std::filesystem::path& folder) {
    // With an error code is_directory answers false where it would otherwise throw, so a folder
    // that cannot be examined is also reported as FolderNotFound. A symbolic link to a folder is
    // accepted.
    std::error_code ec;
    if (!std::filesystem::is_directory(folder, ec))
        return std::unexpected(ExportError::folder_not_found(folder));
    auto written = write_setting(store, setting_keys::kAutoSaveFolder, path_text(folder));
    if (!written)
        return std::unexpected(ExportError::store(std::move(written.error())));
    return {};
}

}  // namespace sorvenda::store
