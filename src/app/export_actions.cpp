/*
 * Tells what a meeting has to export, and exports its minutes or transcript to the clipboard or to
 * a file. Each export loads the meeting as a document, renders it in one format and hands the text
 * on, so a failure before the last step leaves clipboard and file untouched. The clipboard follows
 * the format in the settings, while a file follows the extension of the chosen path. Saving
 * through the dialog ends in the same write function that takes a path directly. Store failures
 * are wrapped as ExportError on the way out.
 */
#include "app/export_actions.h"

#include <utility>

#include <nlohmann/json.hpp>

#include "app/export_files.h"
#include "app/transcript_view.h"
#include "base/civil_date.h"
#include "base/json_write.h"
#include "meeting_core/export/document.h"
#include "meeting_core/export/file_name.h"
#include "store/export_document.h"
#include "store/export_names.h"
#include "store/exported_files.h"
#include "store/minutes_rows.h"

namespace sorvenda::app {
namespace {

using store::ExportError;
using Kind = store::ExportError::Kind;

std::expected<exports::ExportDocument, ExportError> load_document(const CoreState& core,
                                                                  std::int64_t meeting_id) {
    // Transcript lines come from the same function that gather_export_state asks, so the state
    // shown and the exported text rest on one source. `core` is captured by reference and must
    // outlive the reader.
    const store::LineReader read_lines = [&core](std::int64_t id) {
        return meeting_transcript_lines(core, id);
    };
    return store::load_export_document(core.store, *core.ports.clock, meeting_id, read_lines);
}

// The extension includes its dot, so ".txt" has four characters, and the size test keeps the
// indexes below in range. "a.TXT" is text; "a.text", "a.txt.md" and a name without an extension
// are not, and are written as Markdown.
bool names_text_file(const std::filesystem::path& path) {
    const std::string extension = path.extension().native();
    if (extension.size() != 4)
        return false;
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    return lower(extension[1]) == 't' && lower(extension[2]) == 'x' && lower(extension[3]) == 't';
}

}  // namespace

nlohmann::ordered_json serialize_export_state(const ExportState& state) {
    // Ordered_json keeps the keys in the order they are set here; the plain json type would sort
    // them.
    nlohmann::ordered_json out;
    out["minutes"] = state.minutes;
    out["transcript"] = state.transcript;
    out["auto_save_failure"] = base::json_or_null(state.auto_save_failure);
    out["auto_save_pending"] = state.auto_save_pending;
    return out;
}

nlohmann::ordered_json serialize_saved_export(const SavedExport& saved) {
    nlohmann::ordered_json out;
    out["path"] = saved.path;
    out["format"] = store::export_format_text(saved.format);
    return out;
}

std::expected<ExportState, ExportError> gather_export_state(const CoreState& core,
                                                            std::int64_t meeting_id) {
    ExportState state;
    auto lines = meeting_transcript_lines(core, meeting_id);
    if (!lines)
        return std::unexpected(ExportError::store(std::move(lines.error())));
    state.transcript = !lines->empty();
    auto settings = store::read_export_settings(core.store);
    if (!settings)
        return std::unexpected(ExportError::store(std::move(settings.error())));
    // With auto-save off, neither a running job nor a failure stored earlier is looked up, and
    // both fields keep their defaults.
    if (settings->auto_save) {
        // Asked before the minutes and the failure are read. If the job has already left the slot,
        // the reads below come after it; in the reverse order a job ending in between could give
        // "no minutes, nothing pending".
        state.auto_save_pending = core.processing->with([meeting_id](const auto& slot) {
            return slot.has_value() && slot->meeting_id == meeting_id;
        });
    }
    auto minutes = store::read_minutes(core.store, meeting_id);
    if (!minutes)
        return std::unexpected(ExportError::store(std::move(minutes.error())));
    state.minutes = minutes->has_value();
    if (settings->auto_save) {
        auto failure = store::read_auto_save_failure(core.store, meeting_id);
        if (!failure)
            return std::unexpected(ExportError::store(std::move(failure.error())));
        state.auto_save_failure = std::move(*failure);
    }
    return state;
}

std::expected<void, ExportError> copy_export_text(const CoreState& core, std::int64_t meeting_id,
                                                  exports::ExportKind kind) {
    auto document = load_document(core, meeting_id);
    if (!document)
        return std::unexpected(std::move(document.error()));
    auto settings = store::read_export_settings(core.store);
    if (!settings)
        return std::unexpected(ExportError::store(std::move(settings.error())));
    // Rendering gives no text when the meeting lacks the requested kind, which becomes the
    // nothing-yet error before the clipboard is touched.
    auto text = exports::render_export_document(*document, kind, settings->format);
    if (!text)
        return std::unexpected(ExportError::nothing_yet(kind));
    if (auto put = core.ports.clipboard->put_text_on_clipboard(*text); !put)
        return std::unexpected(ExportError::clipboard_failed(std::move(put.error())));
    return {};
}

std::expected<std::optional<SavedExport>, ExportError> save_export_with_dialog(
    const CoreState& core, std::int64_t meeting_id, exports::ExportKind kind) {
    auto document = load_document(core, meeting_id);
    if (!document)
        return std::unexpected(std::move(document.error()));
    // Tested before the dialog opens, so the user isn't asked to pick a place for an export that
    // has no content.
    const bool nothing = kind == exports::ExportKind::Minutes ? !document->minutes.has_value()
                                                              : document->lines.empty();
    if (nothing)
        return std::unexpected(ExportError::nothing_yet(kind));
    auto settings = store::read_export_settings(core.store);
    if (!settings)
        return std::unexpected(ExportError::store(std::move(settings.error())));
    // The suggested name uses the meeting's start in the offset the document carries, not in the
    // zone the machine is in now.
    const auto start = base::local_date_time(document->started_at, document->utc_offset);
    const std::string suggested = exports::export_file_name(
        document->file_name, start, document->title, kind, settings->format);
    auto chosen = core.ports.file_dialogs->save_file_dialog(suggested, settings->format);
    if (!chosen)
        return std::unexpected(ExportError::save_dialog_failed(std::move(chosen.error())));
    // No path means the dialog was closed without a choice: a success with an empty result, not an
    // error.
    if (!*chosen)
        return std::nullopt;
    // Only the path goes on, not the document or the format. With Markdown in the settings, a user
    // who types "notes.txt" gets plain text.
    auto saved = write_chosen_export(core, meeting_id, kind, **chosen);
    if (!saved)
        return std::unexpected(std::move(saved.error()));
    return std::move(*saved);
}

std::expected<SavedExport, ExportError> write_chosen_export(const CoreState& core,
                                                            std::int64_t meeting_id,
                                                            exports::ExportKind kind,
                                                            const std::filesystem::path& path) {
    // Loaded afresh even after the dialog, which may have stayed open for long, so the file gets
    // the meeting as it is at the time of writing. This is also why the nothing-yet case is
    // handled again below.
    auto document = load_document(core, meeting_id);
    if (!document)
        return std::unexpected(std::move(document.error()));
    const auto format =
        names_text_file(path) ? exports::ExportFormat::Text : exports::ExportFormat::Markdown;
    auto text = exports::render_export_document(*document, kind, format);
    if (!text)
        return std::unexpected(ExportError::nothing_yet(kind));
    if (auto written = write_file_atomically(path, *text); !written)
        return std::unexpected(std::move(written.error()));
    // Reports the format actually written, which can differ from the one in the settings.
    return SavedExport{.path = store::path_text(path), .format = format};
}

std::expected<std::optional<store::ExportSettings>, ExportError>
choose_auto_save_folder_with_dialog(const CoreState& core) {
    auto chosen = core.ports.file_dialogs->pick_folder_dialog();
    if (!chosen)
        return std::unexpected(ExportError::folder_dialog_failed(std::move(chosen.error())));
    if (!*chosen)
        return std::nullopt;
    // This call already fails with an ExportError, so it is passed on as it is, unlike the
    // settings read below.
    if (auto written = store::write_auto_save_folder(core.store, **chosen); !written)
        return std::unexpected(std::move(written.error()));
    // Read back after the write, so the caller gets the complete settings as stored, with the new
    // folder in them.
    auto settings = store::read_export_settings(core.store);
    if (!settings)
        return std::unexpected(ExportError::store(std::move(settings.error())));
    return std::move(*settings);
}

}  // namespace sorvenda::app
