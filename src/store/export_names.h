#pragma once
// The stored side of export naming: the sample name the settings page shows, and storing the
// automatic-save folder once it is known to exist.

#include <expected>
#include <filesystem>
#include <string>

#include "store/export_error.h"
#include "store/store.h"

namespace sorvenda::store {

// The name of the minutes of a meeting "週次定例" that started 2026-11-14 10:00, with the stored
// file-name settings and export format.
std::expected<std::string, StoreError> file_name_sample(const MeetingStore& store);

// FolderNotFound, and nothing stored, unless the path is an existing folder.
std::expected<void, ExportError> write_auto_save_folder(const MeetingStore& store,
                                                        const std::filesystem::path& folder);

}  // namespace sorvenda::store
