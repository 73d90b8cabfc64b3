#include "app/start_core.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <exception>
#include <limits>
#include <optional>
#include <stop_token>
#include <string>
#include <system_error>
#include <thread>
#include <utility>

#include <fmt/format.h>

#include "app/active_recording.h"
#include "app/meeting_search.h"
#include "app/stop_request.h"
#include "app/task_list.h"
#include "base/errors.h"
#include "base/folder_fd.h"
#include "base/log.h"
#include "meeting_core/meeting/meeting_title.h"
#include "recording_files/recording_files.h"
#include "store/db.h"
#include "store/meetings.h"
#include "store/status_transitions.h"
#include "store/store.h"
#include "store/store_place.h"

namespace sorvenda::app {
namespace {

namespace fs = std::filesystem;
using store::StoreError;

constexpr base::Logger kLog{"app"};
constexpr std::chrono::milliseconds kAheadLockWait{50};

// A stop signal during the start: what is not repaired yet stays as it is for the next start.
bool stopping() {
    return stop_requested();
}

// The repairs below never end the start: a meeting that cannot be read or put right now (a full
// disk, a broken row) is logged. A move the store refused is kept, as every refused move is, so
// that the meeting reads as moved and the supervisor's tick writes it once the store takes it.
void repair_recordings(const CoreState& core) {
    auto ids = store::read_recording_meeting_ids(core.store);
    if (!ids) {
        kLog.warning("録音中のまま残った会議を読めません: {}", ids.error().message());
        return;
    }
    for (std::int64_t id : *ids) {
        if (stopping())
            return;
        std::int64_t duration = 0;
        const fs::path folder = recording_files::meeting_folder(core.data_dir, id);
        auto samples = app::repair_recording_files(folder);
        if (samples) {
            duration = app::recording_duration_seconds(*samples);
        } else {
            kLog.warning("録音の復元でファイルを確定できません（会議 {}）: {}", id,
                         samples.error().text());
            // A full disk refuses the repair's writes, not the recording: what the files hold
            // still gives the length.
            if (base::is_disk_full_io(samples.error())) {
                if (auto held = app::samples_in_recording_files(folder))
                    duration = app::recording_duration_seconds(*held);
            }
        }
        // The title given at a stop that the store never took.
        std::optional<std::string> title;
        if (auto kept = recording_files::read_stop_title(folder)) {
            auto normalised = meeting::normalise_meeting_title(*kept, "");
            if (!normalised.provisional)
                title = std::move(normalised.text);
        }
        if (auto marked = store::mark_recorded(core.store, id, duration, title); !marked) {
            kLog.warning("録音の復元で会議を保存できません（会議 {}）: {}", id,
                         marked.error().message());
            core.unwritten_moves->keep(id, store::UnwrittenMoves::Recorded{duration, title});
        } else {
            recording_files::remove_stop_title(folder);
        }
    }
}

void fail_interrupted_processing(const CoreState& core) {
    auto ids = store::read_meeting_ids_with_status(core.store, store::MeetingStatus::Processing);
    if (!ids) {
        kLog.warning("整形処理中のまま残った会議を読めません: {}", ids.error().message());
        return;
    }
    for (std::int64_t id : *ids) {
        // A recognizer may have left any number of files there: the removal looks at the stop
        // between them, and the meeting stays processing for the next start when it is cut short.
        if (stopping())
            return;
        if (auto folder = recording_files::open_meeting_folder(
                recording_files::meeting_folder(core.data_dir, id))) {
            auto removed = base::remove_tree_at(folder->get(), "work", stopping);
            if (!removed && removed.error().os_code == ECANCELED)
                return;
        }
        auto stage = store::read_reached_stage(core.store, id);
        if (!stage) {
            kLog.warning("途中で止まった整形処理を失敗にできません（会議 {}）: {}", id,
                         stage.error().message());
            continue;
        }
        if (auto failed = store::mark_failed(core.store, id, *stage, kInterruptedProcessingReason);
            !failed) {
            kLog.warning("途中で止まった整形処理を失敗にできません（会議 {}）: {}", id,
                         failed.error().message());
            core.unwritten_moves->keep(id, store::UnwrittenMoves::Failure{
                                               *stage, std::string(kInterruptedProcessingReason)});
        }
    }
}

void settle_queue(const CoreState& core) {
    auto ids = store::read_meeting_ids_with_status(core.store, store::MeetingStatus::Queued);
    if (!ids) {
        kLog.warning("順番待ちのまま残った会議を読めません: {}", ids.error().message());
        return;
    }
    for (std::int64_t id : *ids) {
        if (stopping())
            return;
        if (auto settled = store::settle_queued_meeting(core.store, id); !settled)
            kLog.warning("順番待ちの会議を戻せません（会議 {}）: {}", id,
                         settled.error().message());
    }
}

// Only files: a folder of that name is not ours to remove.
void remove_import_staging(const fs::path& data_dir) {
    auto meetings = recording_files::open_meetings_folder(data_dir, false);
    if (!meetings)
        return;
    auto names = base::folder_names(meetings->get());
    if (!names)
        return;
    for (const std::string& name : *names) {
        if (name.starts_with(kImportStagingPrefix) &&
            base::look_at_entry(meetings->get(), name).kind == base::EntryKind::Regular)
            (void)base::remove_entry_at(meetings->get(), name);
    }
}

// An imported meeting whose own voice is missing never finished its import. Any other failure to
// look at the file says nothing about the import, so that meeting is kept; so is one whose folder
// is a link, which is not ours to remove through.
void remove_unfinished_imports(const CoreState& core) {
    auto ids = store::read_recorded_import_ids(core.store);
    if (!ids)
        return;
    auto meetings = recording_files::open_meetings_folder(core.data_dir, false);
    for (const std::int64_t id : *ids) {
        if (stopping())
            return;
        const std::string name = std::to_string(id);
        bool own_missing = !meetings && meetings.error().os_code == ENOENT;
        bool removable = false;
        if (meetings) {
            auto folder = base::open_folder_at(meetings->get(), name, base::FolderOpen::Existing);
            if (folder) {
                // A link or special file in its place is neither followed nor opened for
                // blocking: it cannot be looked at, so the meeting stays.
                auto own = base::open_regular_at(
                    folder->get(),
                    recording_files::voice_wav_file_name(recording_files::Voice::Own), O_RDONLY);
                if (own)
                    continue;
                if (own.error().os_code != ENOENT) {
                    kLog.warning("取り込んだ会議の音声を確かめられません（会議 {}）: {}", id,
                                 own.error().text());
                    continue;
                }
                own_missing = true;
                removable = true;
            } else if (folder.error().os_code == ENOENT) {
                own_missing = true;
            } else {
                continue;  // a link or no folder in the folder's place
            }
        }
        if (!own_missing)
            continue;
        (void)store::delete_meeting_rows(core.store, id);
        if (removable)
            (void)base::remove_tree_at(meetings->get(), name);
    }
}

}  // namespace

namespace {

// The lock of a data folder that is there: on the folder itself, so that no file removed or
// replaced inside it frees the folder while its program runs.
std::expected<base::UniqueFd, std::string> lock_made_data_folder(const fs::path& data_dir) {
    auto folder = base::open_folder_path(data_dir);
    if (!folder)
        return std::unexpected(fmt::format(kDataFolderLockFailed, folder.error().text()));
    if (auto locked = base::lock_folder(folder->get()); !locked) {
        if (locked.error().os_code == EWOULDBLOCK)
            return std::unexpected(std::string(kDataFolderInUse));
        return std::unexpected(fmt::format(kDataFolderLockFailed, locked.error().text()));
    }
    return std::move(*folder);
}

}  // namespace

std::expected<base::UniqueFd, std::string> lock_data_folder(const fs::path& data_dir) {
    // The data folder is where the user put it, made by its path once at the start; everything
    // below it is reached from its descriptor.
    std::error_code ec;
    fs::create_directories(data_dir, ec);
    if (ec) {
        std::string text = fmt::format(kDataFolderMakeFailed, data_dir.string(),
                                       base::IoError::from_error_code(ec).text());
        if (auto place = store::folder_place(data_dir, ec.value()))
            text += "。" + store::store_place_text(*place);
        return std::unexpected(std::move(text));
    }
    return lock_made_data_folder(data_dir);
}

std::expected<std::shared_ptr<CoreState>, store::StoreError> start_core(
    const std::filesystem::path& data_dir, ports::ServicePorts ports) {
    // Made here, so that a folder that cannot be made fails as the store's folder error.
    std::error_code ec;
    fs::create_directories(data_dir, ec);
    if (ec) {
        auto error = StoreError::folder(base::IoError::from_error_code(ec));
        if (auto place = store::folder_place(data_dir, ec.value()))
            error = std::move(error).with_place(std::move(*place));
        return std::unexpected(std::move(error));
    }
    auto lock = lock_made_data_folder(data_dir);
    if (!lock)
        return std::unexpected(StoreError::folder(base::IoError::other(std::move(lock.error()))));
    return start_core(data_dir, std::move(ports), std::move(*lock));
}

namespace {

// The store in the data folder held open as `folder_fd`, opened as the start opens it.
std::expected<store::Connection, StoreError> open_held_store(int folder_fd, const fs::path& held) {
    if (auto checked = store::check_database_files(folder_fd); !checked)
        return std::unexpected(checked.error());
    auto conn = store::open_store(held / store::kDatabaseFileName);
    if (!conn) {
        // A file refused or replaced says so itself; else the folder is looked at for why.
        StoreError error = std::move(conn.error());
        if (!error.refused_file() && !store::is_database_replaced(error)) {
            if (auto place = store::database_place(folder_fd, store::kDatabaseFileName,
                                                   store::is_disk_full(error)))
                error = std::move(error).with_place(std::move(*place));
        }
        return std::unexpected(std::move(error));
    }
    if (auto own = store::check_database_in_folder(*conn, folder_fd); !own)
        return std::unexpected(own.error());
    return std::move(*conn);
}

}  // namespace

std::expected<void, store::StoreError> open_store_once(int folder_fd) {
    auto held = base::held_folder_path(folder_fd);
    if (!held)
        return std::unexpected(StoreError::folder(held.error()));
    auto conn = open_held_store(folder_fd, *held);
    if (!conn)
        return std::unexpected(std::move(conn.error()));
    return {};
}

std::expected<std::shared_ptr<CoreState>, store::StoreError> start_core(
    [[maybe_unused]] const std::filesystem::path& data_dir, ports::ServicePorts ports,
    base::UniqueFd held_lock) {
    // The lock is the data folder's own descriptor: the database's names are looked at in it, and
    // everything below the folder is reached through it, so that the program keeps to the folder
    // it holds when the folder is moved or its name is given to another.
    auto held = base::held_folder_path(held_lock.get());
    if (!held)
        return std::unexpected(StoreError::folder(held.error()));
    auto conn = open_held_store(held_lock.get(), *held);
    if (!conn)
        return std::unexpected(std::move(conn.error()));
    auto core =
        std::make_shared<CoreState>(*held, store::MeetingStore(std::move(*conn)), std::move(ports));
    core->data_folder_lock = std::move(held_lock);

    repair_recordings(*core);
    fail_interrupted_processing(*core);
    settle_queue(*core);
    remove_import_staging(core->data_dir);
    remove_unfinished_imports(*core);
    // A store made before the lines' text index gets it beside the window's work.
    store::start_text_index_build(core->store);
    start_ahead_reads(*core);
    return core;
}

void start_ahead_reads(CoreState& core) {
    core.ahead_reads = std::jthread([&core](const std::stop_token& stop) {
        // Another program's lock is waited for only briefly, so that the reads never keep the
        // store lock from the user's first command: the user's own read reads it all then.
        const store::LockWaitScope brief(kAheadLockWait);
        try {
            (void)task_list_text(core);
            if (!stop.stop_requested())
                (void)keep_search_texts(core);
        } catch (const std::exception& error) {
            kLog.warning("起動後の先読みができません: {}", error.what());
        }
    });
}

}  // namespace sorvenda::app
