#pragma once
// The export panel's state and the workers of copy, save-as and the automatic-save folder. The
// dialogs and the clipboard are reached through the core's ports; the dialogs block the calling
// task until the user closes them.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>

#include <nlohmann/json_fwd.hpp>

#include "app/core_state.h"
#include "meeting_core/export/vocabulary.h"
#include "store/export_error.h"
#include "store/export_settings.h"

namespace sorvenda::app {

struct ExportState {
    bool minutes = false;
    bool transcript = false;
    std::optional<std::string> auto_save_failure;  // only while automatic saving is on
    bool auto_save_pending = false;                // on, and this meeting is in the processing slot

    bool operator==(const ExportState&) const = default;
};

struct SavedExport {
    std::string path;
    exports::ExportFormat format = exports::ExportFormat::Markdown;  // the layout written

    bool operator==(const SavedExport&) const = default;
};

// {"minutes", "transcript", "auto_save_failure", "auto_save_pending"} in that order.
nlohmann::ordered_json serialize_export_state(const ExportState& state);
// {"path", "format"} in that order.
nlohmann::ordered_json serialize_saved_export(const SavedExport& saved);

// Takes the processing slot's lock only to read its meeting, never with the store lock held.
std::expected<ExportState, store::ExportError> gather_export_state(const CoreState& core,
                                                                   std::int64_t meeting_id);

std::expected<void, store::ExportError> copy_export_text(const CoreState& core,
                                                         std::int64_t meeting_id,
                                                         exports::ExportKind kind);

// None when the user cancels; NothingYet before any dialog opens.
std::expected<std::optional<SavedExport>, store::ExportError> save_export_with_dialog(
    const CoreState& core, std::int64_t meeting_id, exports::ExportKind kind);

// The layout follows the path's extension: "txt" in any letter case is text, all else Markdown.
std::expected<SavedExport, store::ExportError> write_chosen_export(
    const CoreState& core, std::int64_t meeting_id, exports::ExportKind kind,
    const std::filesystem::path& path);

// None when the user cancels; the folder is stored only once it is known to exist.
std::expected<std::optional<store::ExportSettings>, store::ExportError>
choose_auto_save_folder_with_dialog(const CoreState& core);

}  // namespace sorvenda::app
