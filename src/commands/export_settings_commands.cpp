/*
 * Hands each new setting to its store writer and answers with the whole settings record the writer
 * returns, so the page sees what is stored and not an echo of its own argument. The setters share
 * one helper that picks the serializer by record type; the sample name is answered separately as a
 * plain string.
 */
#include "commands/export_settings_commands.h"

#include <type_traits>

#include <nlohmann/json.hpp>

#include "store/export_error.h"
#include "store/export_names.h"
#include "store/settings.h"
#include "store/settings_json.h"

namespace sorvenda::commands {
namespace {

// The record type is deduced from the store writer's result, so a setter never names its
// serializer. Any type other than ExportSettings takes the file-name branch.
template <class Settings>
CommandResult settings_or_error(std::expected<Settings, store::ExportError> settings) {
    if (!settings)
        return std::unexpected(settings.error().message());
    // Decided at compile time: the branch not taken is not instantiated, so each serializer only
    // has to accept its own record.
    if constexpr (std::is_same_v<Settings, store::ExportSettings>)
        return store::serialize_export_settings(*settings);
    else
        return store::serialize_file_name_settings(*settings);
}

}  // namespace

CommandResult set_export_format(const app::CoreState& core, store::ExportFormat format) {
    return settings_or_error(store::write_export_format(core.store, format));
}

CommandResult set_auto_save(const app::CoreState& core, bool enabled) {
    return settings_or_error(store::write_auto_save(core.store, enabled));
}

CommandResult set_file_name_form(const app::CoreState& core, std::string form) {
    return settings_or_error(store::write_file_name_form(core.store, form));
}

CommandResult set_file_name_date_format(const app::CoreState& core, store::DateFormat format) {
    return settings_or_error(store::write_file_name_date_format(core.store, format));
}

CommandResult set_file_name_time_format(const app::CoreState& core, store::TimeFormat format) {
    return settings_or_error(store::write_file_name_time_format(core.store, format));
}

CommandResult get_file_name_sample(const app::CoreState& core) {
    auto sample = store::file_name_sample(core.store);
    if (!sample)
        return std::unexpected(sample.error().message());
    return nlohmann::ordered_json(*sample);
}

}  // namespace sorvenda::commands
