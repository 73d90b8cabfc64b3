#pragma once
// Start of the core: the data folder, the database, and the repair of whatever the previous run
// left unfinished. Runs once on the main thread before any other thread of the program exists,
// and starts nothing itself: no recording, no processing, no thread.

#include <expected>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "app/core_state.h"
#include "base/unique_fd.h"
#include "ports/service_ports.h"
#include "store/store_error.h"

namespace sorvenda::app {

inline constexpr std::string_view kInterruptedProcessingReason =
    "アプリが閉じられたので、整形処理が途中で止まりました";
inline constexpr std::string_view kImportStagingPrefix = ".importing-";
inline constexpr std::string_view kDataFolderInUse =
    "ほかのソルベダが同じデータフォルダを使っています。先に起動したソルベダを終了してから、もう一度起動してください";
inline constexpr std::string_view kDataFolderLockFailed = "データフォルダを確保できません: {}";
inline constexpr std::string_view kDataFolderMakeFailed = "データフォルダ「{}」を作れません: {}";

// Takes the data folder for this program (made when missing): an exclusive lock on the folder
// itself, held while the answered descriptor (the folder's, close-on-exec) stays open; removing or
// replacing a file inside the folder never frees it. A folder that cannot be made is
// kDataFolderMakeFailed with the folder and the cause; one that another program holds is
// kDataFolderInUse; any other failure is kDataFolderLockFailed with its cause. Nothing in the
// folder is touched either way.
std::expected<base::UniqueFd, std::string> lock_data_folder(const std::filesystem::path& data_dir);

// The store in the data folder held open as `folder_fd` (lock_data_folder), opened and checked as
// start_core opens it (a missing database is made, as there), then closed again, with nothing
// repaired: for a start that ends before its core (no screen), to tell what the store would say.
std::expected<void, store::StoreError> open_store_once(int folder_fd);

// Creates the data folder (Folder on failure), takes it with lock_data_folder (Folder with that
// text when it cannot; nothing is read or repaired then), opens the store in it (refused as the
// store's Sqlite error naming the file, nothing removed, while the database's name or one of its
// companions' is taken by anything but a regular file with one link:
// store::check_database_files), and then repairs,
// in this order: recordings left running (headers and timing files repaired, recorded with their
// true duration), meetings left processing (failed at the stage they had reached, the stage caches
// kept), meetings left queued (back to scheduled, recorded or failed), leftover import staging
// files, and imported meetings that never got their audio. Only the data folder and the database
// can end the start: a repair that cannot be done or written (a full disk) is one line on standard
// error, its meeting stays as it was for the next start, and the start goes on. The ports are
// moved in unchanged.
std::expected<std::shared_ptr<CoreState>, store::StoreError> start_core(
    const std::filesystem::path& data_dir, ports::ServicePorts ports);
// The same with the data folder's lock already taken by the caller (lock_data_folder: the
// folder's own descriptor); the core keeps it for its life. From here on the folder is reached
// only through that descriptor: the core's `data_dir` is base::held_folder_path of it, whatever
// `data_dir` names later.
std::expected<std::shared_ptr<CoreState>, store::StoreError> start_core(
    const std::filesystem::path& data_dir, ports::ServicePorts ports, base::UniqueFd held_lock);

// The first ToDo list after a start reads every completed meeting's minutes and lines, and the
// first search every meeting's texts: both read once on the core's own thread (`ahead_reads`)
// right after the start, what they keep answers the user's first list and search as it answers
// later ones. A failure is left for the user's own read to report. Once, before the core is
// shared; start_core calls it.
void start_ahead_reads(CoreState& core);

}  // namespace sorvenda::app
