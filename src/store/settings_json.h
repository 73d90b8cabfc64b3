#pragma once
// JSON forms of the export and file-name settings, as the settings page and the commands that
// change them answer. Include <nlohmann/json.hpp> where the result is used.

#include <nlohmann/json_fwd.hpp>

#include "store/export_settings.h"
#include "store/file_name_settings.h"

namespace sorvenda::store {

// {"format", "auto_save", "folder"} in that order; "folder" is null when none is chosen.
nlohmann::ordered_json serialize_export_settings(const ExportSettings& settings);
// {"form", "date_format", "time_format"} in that order.
nlohmann::ordered_json serialize_file_name_settings(const FileNameSettings& settings);

}  // namespace sorvenda::store
