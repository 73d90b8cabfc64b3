#pragma once
// Exported files on disk: every document goes to a temporary file beside its target and is then
// renamed over it, and automatic saving writes a meeting's documents into the chosen folder,
// overwriting only the files it wrote itself for the same meeting, kind and format.
//
// No lock is held while files are written; each store call takes the store lock for itself. Two
// writers of the same target are kept apart by the create-new temporary names; the later rename
// wins.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "base/errors.h"
#include "base/unique_fd.h"
#include "meeting_core/transcript/line.h"
#include "ports/system.h"
#include "store/export_error.h"
#include "store/store.h"

namespace sorvenda::app {

struct CoreState;

// The last temporary suffix tried: ".X.part", ".X.part2" … ".X.part100".
inline constexpr int kTempNameTries = 100;
inline constexpr std::string_view kTempNamesTaken = "途中のファイルの名前が空かない";

struct AutoSaveResult {
    std::string folder;              // the automatic-save folder as set
    std::vector<std::string> files;  // minutes first, then transcript

    bool operator==(const AutoSaveResult&) const = default;
};

// {"folder", "files"} in that order.
nlohmann::ordered_json serialize_auto_save_result(const AutoSaveResult& result);

// ".{name}.part{k}" beside the target, the first that does not exist, opened create-new for
// writing. All names taken: the already-exists kind with kTempNamesTaken.
std::expected<std::pair<std::filesystem::path, base::UniqueFd>, base::IoError> create_temp_file(
    const std::filesystem::path& target);

// The target is replaced whole or left as it was; no temporary file stays behind a failure.
std::expected<void, store::ExportError> write_file_atomically(const std::filesystem::path& target,
                                                              std::string_view text);

// The folder joined with the name, else with "{stem} (n){ext}" for n = 2, 3, …: the first that is
// the previous path or names nothing on disk.
std::filesystem::path choose_auto_save_path(const std::filesystem::path& folder,
                                            std::string_view file_name,
                                            const std::optional<std::filesystem::path>& previous);

// None when automatic saving is off. A minutes file written before a failing transcript stays
// written and recorded.
std::expected<std::optional<AutoSaveResult>, store::ExportError> auto_save_meeting(
    const store::MeetingStore& store, ports::Clock& clock, std::int64_t meeting_id,
    std::vector<transcript::TranscriptLine> lines);

// After processing: the outcome goes to the store, a notification and standard error only.
void auto_save_after_processing(const store::MeetingStore& store, ports::Clock& clock,
                                std::int64_t meeting_id,
                                const std::vector<transcript::TranscriptLine>& lines,
                                ports::Notifier& notifier);

// The retry of the export panel: AutoSaveOff when switched off; no notification.
std::expected<AutoSaveResult, store::ExportError> retry_auto_save_files(const CoreState& core,
                                                                        std::int64_t meeting_id);

}  // namespace sorvenda::app
