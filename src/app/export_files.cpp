/*
 * Renders a meeting's minutes and transcript into the automatic-save folder and keeps a record in
 * the store of where each went. Both entry points, the one after processing and the retry, go
 * through auto_save_meeting, which checks the settings and the folder, gathers the document, then
 * picks a path, writes the file and records the path for one kind at a time. That record lets a
 * later save overwrite its own file instead of taking a new name. The entry points differ in how a
 * failure is told: one logs and notifies, the other returns it to its caller.
 */
#include "app/export_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <span>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "app/core_state.h"
#include "app/transcript_view.h"
#include "base/civil_date.h"
#include "base/log.h"
#include "meeting_core/export/document.h"
#include "meeting_core/export/file_name.h"
#include "store/export_document.h"
#include "store/export_settings.h"
#include "store/exported_files.h"
#include "store/meetings.h"

namespace sorvenda::app {
namespace {

using store::ExportError;
using Kind = store::ExportError::Kind;

constexpr base::Logger kLog{"app"};

// lstat does not follow links, so a symbolic link counts as a taken name even when what it points
// to is gone.
bool names_something(const std::filesystem::path& path) {
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0;
}

// The key holds the format too, so after a switch of format the file of the other format is not
// found as the previous one, and its record stays.
std::string exported_key(exports::ExportKind kind, exports::ExportFormat format) {
    return fmt::format("{}:{}", exports::export_kind_text(kind), store::export_format_text(format));
}

}  // namespace

nlohmann::ordered_json serialize_auto_save_result(const AutoSaveResult& result) {
    nlohmann::ordered_json out;
    out["folder"] = result.folder;
    out["files"] = result.files;
    return out;
}

std::expected<std::pair<std::filesystem::path, base::UniqueFd>, base::IoError> create_temp_file(
    const std::filesystem::path& target) {
    const std::string base_name = store::path_text(target.filename());
    const std::filesystem::path folder = target.parent_path();
    for (int k = 1; k <= kTempNameTries; ++k) {
        const std::string suffix = k == 1 ? std::string() : std::to_string(k);
        auto candidate = folder / fmt::format(".{}.part{}", base_name, suffix);
        // O_EXCL makes the check and the creation one step, so two writers cannot end up with the
        // same temporary file. The mode 0666 is narrowed by the umask, and the rename carries the
        // result to the target.
        auto file = base::open_fd(candidate, O_WRONLY | O_CREAT | O_EXCL, 0666);
        if (file)
            return std::pair{std::move(candidate), std::move(*file)};
        // Only a taken name is worth another try; any other error ends the search at once and is
        // passed on as it came.
        if (file.error().os_code != EEXIST)
            return std::unexpected(std::move(file.error()));
    }
    return std::unexpected(base::IoError::other(std::string(kTempNamesTaken)));
}

// `written` carries the first error through the steps: the sync and the rename run only while
// there is none, whereas the close runs either way.
std::expected<void, ExportError> write_file_atomically(const std::filesystem::path& target,
                                                       std::string_view text) {
    auto temp = create_temp_file(target);
    if (!temp)
        return std::unexpected(ExportError::write_failed(target, std::move(temp.error())));
    auto& [temp_path, file] = *temp;
    auto written = base::write_all(file.get(), std::as_bytes(std::span(text.data(), text.size())));
    // A full disk may show only when the data reaches it.
    if (written && ::fsync(file.get()) != 0)
        written = std::unexpected(base::IoError::from_errno(errno));
    // Closed here rather than left to the destructor, so that an error from the close is seen
    // before the rename. It is reported only when no earlier step failed.
    auto closed = file.close();
    if (written && !closed)
        written = std::unexpected(std::move(closed.error()));
    // The temporary file lies in the target's own folder, so this stays within a directory and
    // swaps the name in one step: whoever opens the target gets the old text or the new, not a
    // part.
    if (written && ::rename(temp_path.c_str(), target.c_str()) != 0)
        written = std::unexpected(base::IoError::from_errno(errno));
    if (!written) {
        ::unlink(temp_path.c_str());
        return std::unexpected(ExportError::write_failed(target, std::move(written.error())));
    }
    return {};
}

// The search starts from the plain name each time. With "a.md" taken by another file and "a
// (2).md" as the previous path, the first candidate is refused and the second is returned for
// overwriting; had "a.md" been removed meanwhile, "a.md" would be returned instead. A changed name
// likewise leads away from the previous path, whose file is left alone.
std::filesystem::path choose_auto_save_path(const std::filesystem::path& folder,
                                            std::string_view file_name,
                                            const std::optional<std::filesystem::path>& previous) {
    const std::filesystem::path name(file_name);
    // The extension begins at the last dot, so "a.b.md" is numbered as "a.b (2).md".
    const std::string stem = name.stem().native();
    const std::string extension = name.extension().native();
    auto candidate = folder / name;
    for (std::uint64_t n = 2;; ++n) {
        if ((previous && candidate == *previous) || !names_something(candidate))
            return candidate;
        candidate = folder / fmt::format("{} ({}){}", stem, n, extension);
    }
}

std::expected<std::optional<AutoSaveResult>, ExportError> auto_save_meeting(
    const store::MeetingStore& store, ports::Clock& clock, std::int64_t meeting_id,
    std::vector<transcript::TranscriptLine> lines) {
    auto settings = store::read_export_settings(store);
    if (!settings)
        return std::unexpected(ExportError::store(std::move(settings.error())));
    if (!settings->auto_save)
        return std::nullopt;
    // Switched on without a folder is an error, unlike switched off, so both callers report it.
    if (!settings->folder)
        return std::unexpected(ExportError::of(Kind::NoAutoSaveFolder));
    const std::filesystem::path folder(*settings->folder);
    // With the error code the check does not throw; a folder that cannot be examined is answered
    // as not found too.
    std::error_code ec;
    if (!std::filesystem::is_directory(folder, ec))
        return std::unexpected(ExportError::folder_not_found(folder));
    auto document = store::gather_export_document(store, clock, meeting_id, std::move(lines));
    if (!document)
        return std::unexpected(ExportError::store(std::move(document.error())));
    if (!*document)
        return std::unexpected(ExportError::of(Kind::MeetingNotFound));

    AutoSaveResult result{.folder = *settings->folder, .files = {}};
    const auto start = base::local_date_time((*document)->started_at, (*document)->utc_offset);
    for (const auto kind : {exports::ExportKind::Minutes, exports::ExportKind::Transcript}) {
        auto text = exports::render_export_document(**document, kind, settings->format);
        // A kind with nothing to render is skipped without an error, so `files` may hold fewer
        // than two paths, or be empty.
        if (!text)
            continue;
        const std::string key = exported_key(kind, settings->format);
        auto previous = store::read_exported_path(store, meeting_id, key);
        if (!previous)
            return std::unexpected(ExportError::store(std::move(previous.error())));
        std::optional<std::filesystem::path> previous_path;
        if (*previous)
            previous_path = std::filesystem::path(**previous);
        const std::string file_name = exports::export_file_name(
            (*document)->file_name, start, (*document)->title, kind, settings->format);
        const auto path = choose_auto_save_path(folder, file_name, previous_path);
        // The file comes before its record: if the write fails, the store still names the file of
        // the last successful save.
        if (auto written = write_file_atomically(path, *text); !written)
            return std::unexpected(std::move(written.error()));
        const std::string path_text = store::path_text(path);
        auto recorded = store::write_exported_path(store, meeting_id, key, path_text);
        if (!recorded)
            return std::unexpected(ExportError::store(std::move(recorded.error())));
        // Deleted while its file was written: the file stays the user's, the record goes.
        if (!*recorded)
            return std::unexpected(ExportError::of(Kind::MeetingNotFound));
        result.files.push_back(path_text);
    }
    return result;
}

void auto_save_after_processing(const store::MeetingStore& store, ports::Clock& clock,
                                std::int64_t meeting_id,
                                const std::vector<transcript::TranscriptLine>& lines,
                                ports::Notifier& notifier) {
    // `lines` is copied here, since auto_save_meeting takes its own vector while this caller only
    // lends one.
    auto saved = auto_save_meeting(store, clock, meeting_id, lines);
    if (saved) {
        // Switched off: an earlier recorded failure is neither cleared nor replaced.
        if (!*saved)
            return;
        if (auto cleared = store::clear_auto_save_failure(store, meeting_id); !cleared) {
            kLog.warning("自動保存の失敗の記録を消せません（会議 {}）: {}", meeting_id,
                         cleared.error().message());
        }
        return;
    }
    const std::string reason = saved.error().message();
    // A failure that cannot be recorded is only logged, and the notification below still goes out.
    if (auto recorded = store::write_auto_save_failure(store, meeting_id, reason); !recorded) {
        kLog.error("自動保存の失敗を記録できません（会議 {}）: {}", meeting_id,
                   recorded.error().message());
    }
    // The title serves the message alone; if the meeting cannot be read it stays empty and the
    // user is notified all the same.
    std::string title;
    if (auto meeting = store::read_meeting(store, meeting_id); meeting && *meeting)
        title = (*meeting)->title;
    notifier.notify(
        "自動保存の失敗",
        fmt::format(
            "「{}」を、決めたフォルダへ保存できませんでした。会議を開くと、保存し直せます。",
            title));
}

// A failure to read the lines is returned before any saving is tried, and is not recorded as an
// automatic-save failure.
std::expected<AutoSaveResult, ExportError> retry_auto_save_files(const CoreState& core,
                                                                 std::int64_t meeting_id) {
    auto lines = meeting_transcript_lines(core, meeting_id);
    if (!lines)
        return std::unexpected(ExportError::store(std::move(lines.error())));
    auto saved = auto_save_meeting(core.store, *core.ports.clock, meeting_id, std::move(*lines));
    if (saved) {
        if (!*saved)
            return std::unexpected(ExportError::of(Kind::AutoSaveOff));
        // Here the caller can be told, so a failure record that cannot be cleared turns the retry
        // into an error although the files are already written.
        if (auto cleared = store::clear_auto_save_failure(core.store, meeting_id); !cleared)
            return std::unexpected(ExportError::store(std::move(cleared.error())));
        return std::move(**saved);
    }
    // A meeting that is gone has nothing to attach a failure to, so this error skips the
    // recording.
    if (saved.error().kind() == Kind::MeetingNotFound)
        return std::unexpected(std::move(saved.error()));
    // If the recording fails as well, the store's error is returned in place of the reason the
    // save failed.
    if (auto recorded =
            store::write_auto_save_failure(core.store, meeting_id, saved.error().message());
        !recorded)
        return std::unexpected(ExportError::store(std::move(recorded.error())));
    return std::unexpected(std::move(saved.error()));
}

}  // namespace sorvenda::app
