/*
 * Builds the JSON objects for the export settings and the file name settings, with enumerated
 * values written as their texts. The ordered JSON type keeps members in insertion order, so the
 * order of the assignments is the order of the output.
 */
#include "store/settings_json.h"

#include <nlohmann/json.hpp>

#include "base/json_write.h"

namespace sorvenda::store {

nlohmann::ordered_json serialize_export_settings(const ExportSettings& settings) {
    nlohmann::ordered_json out = nlohmann::ordered_json::object();
    out["format"] = std::string(export_format_text(settings.format));
    out["auto_save"] = settings.auto_save;
    out["folder"] = base::json_or_null(settings.folder);
    return out;
}

nlohmann::ordered_json serialize_file_name_settings(const FileNameSettings& settings) {
    nlohmann::ordered_json out = nlohmann::ordered_json::object();
    out["form"] = settings.form;
    out["date_format"] = std::string(date_format_text(settings.date_format));
    out["time_format"] = std::string(time_format_text(settings.time_format));
    return out;
}

}  // namespace sorvenda::store
