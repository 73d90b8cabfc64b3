/*
 * Runs the two steps of importing an audio file, which meet only in the core's picked-file slot.
 * The pick leaves a path there and answers just a display name; the import takes that path out and
 * hands it on with an ImportContext built from the core. A caller that already has a path skips
 * the slot.
 */
#include "app/audio_import_command.h"

#include <utility>

namespace sorvenda::app {

using audio_import::ImportError;

audio_import::ImportContext import_context(const CoreState& core) {
    return audio_import::ImportContext{
        .data_dir = core.data_dir,
        .store = core.store,
        .now = [clock = core.ports.clock] { return clock->now(); },
        .utc_offset = [clock = core.ports.clock] { return clock->utc_offset(); },
        .recording_in_progress =
            [recording = core.recording] {
                // Looks at the slot at each call, so a recording started after the context was
                // built is seen too.
                return recording->with([](const auto& slot) { return slot != nullptr; });
            },
    };
}

std::expected<std::optional<std::string>, ImportError> pick_audio_file_for_import(
    const CoreState& core) {
    // Emptied before the first possible return, so a refused, failed or cancelled pick leaves no
    // earlier path to import.
    core.picked_audio_file->with([](auto& picked) { picked.reset(); });
    if (recording_occupied(core))
        return std::unexpected(ImportError::recording_in_progress());

    auto chosen = core.ports.file_dialogs->choose_audio_file();
    if (!chosen)
        return std::unexpected(ImportError::dialog_failed(chosen.error().message()));
    if (!*chosen)
        return std::optional<std::string>();

    // Read before the next line moves the path away.
    std::string name = audio_import::audio_file_display_name(**chosen);
    core.picked_audio_file->with([&](auto& picked) { picked = std::move(**chosen); });
    return std::optional<std::string>(std::move(name));
}

std::expected<store::MeetingRecord, ImportError> import_picked_file(const CoreState& core) {
    auto picked = core.picked_audio_file->with([](auto& slot) { return std::exchange(slot, {}); });
    if (!picked)
        return std::unexpected(ImportError::no_file_chosen());
    return import_audio_file(core, *picked);
}

std::expected<store::MeetingRecord, ImportError> import_audio_file(
    const CoreState& core, const std::filesystem::path& path) {
    return audio_import::import_audio_file(import_context(core), path);
}

}  // namespace sorvenda::app
