#include "commands/export_settings_commands.h"

#include <nlohmann/json.hpp>

#include "base/unicode.h"
#include "store/export_error.h"
#include "store/export_names.h"
#include "store/settings.h"
#include "store/settings_json.h"

namespace sorvenda::commands {
namespace {

namespace keys = store::setting_keys;
using Kind = store::ExportError::Kind;

CommandResult export_settings_read_back(const app::CoreState& core) {
    auto settings = store::read_export_settings(core.store);
    if (!settings)
        return std::unexpected(settings.error().message());
    return store::serialize_export_settings(*settings);
}

CommandResult file_name_settings_read_back(const app::CoreState& core) {
    auto settings = store::read_file_name_settings(core.store);
    if (!settings)
        return std::unexpected(settings.error().message());
    return store::serialize_file_name_settings(*settings);
}

}  // namespace

CommandResult set_export_format(const app::CoreState& core, store::ExportFormat format) {
    if (auto written = store::write_setting(core.store, keys::kExportFormat,
                                            store::export_format_text(format));
        !written)
        return std::unexpected(written.error().message());
    return export_settings_read_back(core);
}

CommandResult set_auto_save(const app::CoreState& core, bool enabled) {
    if (enabled) {
        auto settings = store::read_export_settings(core.store);
        if (!settings)
            return std::unexpected(settings.error().message());
        if (!settings->folder)
            return std::unexpected(store::ExportError::of(Kind::NoAutoSaveFolder).message());
    }
    if (auto written =
            store::write_setting(core.store, keys::kAutoSaveEnabled, enabled ? "1" : "0");
        !written)
        return std::unexpected(written.error().message());
    return export_settings_read_back(core);
}

CommandResult set_file_name_form(const app::CoreState& core, std::string form) {
    const std::string_view trimmed = base::trim_unicode(form);
    if (trimmed.empty())
        return std::unexpected(store::ExportError::of(Kind::FileNameEmpty).message());
    if (base::count_scalars(trimmed) > store::kFileNameFormMaxChars)
        return std::unexpected(store::ExportError::of(Kind::FileNameTooLong).message());
    if (auto written = store::write_setting(core.store, keys::kFileNameForm, trimmed); !written)
        return std::unexpected(written.error().message());
    return file_name_settings_read_back(core);
}

CommandResult set_file_name_date_format(const app::CoreState& core, store::DateFormat format) {
    if (auto written = store::write_setting(core.store, keys::kFileNameDateFormat,
                                            store::date_format_text(format));
        !written)
        return std::unexpected(written.error().message());
    return file_name_settings_read_back(core);
}

CommandResult set_file_name_time_format(const app::CoreState& core, store::TimeFormat format) {
    if (auto written = store::write_setting(core.store, keys::kFileNameTimeFormat,
                                            store::time_format_text(format));
        !written)
        return std::unexpected(written.error().message());
    return file_name_settings_read_back(core);
}

CommandResult get_file_name_sample(const app::CoreState& core) {
    auto sample = store::file_name_sample(core.store);
    if (!sample)
        return std::unexpected(sample.error().message());
    return nlohmann::ordered_json(*sample);
}

}  // namespace sorvenda::commands
