#pragma once
// The one shared object of the AI parts: the manifest in force, the services the download uses,
// the download's state, and the measures of the disk against the manifest.
//
// Locks: `state_mutex` guards `state`; `worker_mutex` guards only `worker` and is never taken
// while `state_mutex` is held. `done_bytes`, `pause_requested` and `resume_requested` are atomics
// used without a lock. `wake_mutex` is innermost: it is held only to wait on `waits_woken` or to
// wake it, never while taking another lock. Every other field is set by new_parts_manager and
// never changes, so any thread reads it without a lock.
//
// Threads: at most one "ai-parts" thread runs at a time; it holds a shared reference to the
// manager for its whole run. The manager's owner joins it: stop_parts_download asks it to stop and
// joins it, and the owner calls it before letting the manager go, once nothing can start another
// download. So the thread never holds the last reference.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <thread>

#include "ai_parts/fetcher.h"
#include "ai_parts/manifest.h"
#include "ports/system.h"
#include "recognition/paths.h"

namespace sorvenda::ai_parts {

enum class DownloadStatus { Idle, Downloading, Paused, Failed, Complete };
enum class DownloadFailureKind { Unconfigured, Network, Status, Storage, NoSpace, Hash };

std::string_view status_text(DownloadStatus status);
std::string_view failure_kind_text(DownloadFailureKind kind);

struct DownloadFailure {
    DownloadFailureKind kind = DownloadFailureKind::Storage;
    std::string message;
    std::optional<std::uint64_t> shortage_bytes;  // only for a start refused for lack of space

    bool operator==(const DownloadFailure&) const = default;
};

struct DownloadState {
    DownloadStatus status = DownloadStatus::Idle;
    std::optional<DownloadFailure> failure;
    std::uint64_t files_done = 0;
    bool waiting_for_recording = false;
    bool waiting_for_connection = false;
    bool verifying = false;
    // The speed record.
    std::optional<double> rate;  // bytes per second, smoothed
    std::optional<std::chrono::steady_clock::time_point> first_block_at;
    std::optional<std::chrono::steady_clock::time_point> window_start;
    std::uint64_t window_bytes = 0;

    void reset_speed() {
        rate.reset();
        first_block_at.reset();
        window_start.reset();
        window_bytes = 0;
    }
};

// How often the wait for a recording's end asks whether the recording still runs (nothing tells
// its end); tests shorten it.
struct WaitSteps {
    std::chrono::milliseconds recording_poll{200};
};

// Always held by a shared pointer (new_parts_manager makes it so): a command that has only the
// reference hands the download thread its own share.
struct PartsManager : std::enable_shared_from_this<PartsManager> {
    PartsManager() = default;
    PartsManager(const PartsManager&) = delete;
    PartsManager& operator=(const PartsManager&) = delete;
    // Joins a finished thread; a running one is asked to stop and joined. Never runs on that
    // thread while its owner joins it first (see above).
    ~PartsManager();

    std::filesystem::path data_folder;
    std::filesystem::path ai_folder;
    Manifest manifest;
    std::optional<recognition::PathSettings> transcription_source;
    std::optional<recognition::PathSettings> minutes_source;
    std::shared_ptr<HttpFetcher> fetcher;
    std::shared_ptr<ports::FreeSpaceProbe> free_space;
    std::shared_ptr<ports::MemoryProbe> memory;
    ports::RecordingInProgress recording_in_progress;
    std::uint64_t connection_wait_ms = 10'000;
    WaitSteps wait_steps;

    mutable std::mutex state_mutex;
    DownloadState state;  // guarded by state_mutex

    std::atomic<std::uint64_t> done_bytes{0};
    std::atomic<bool> pause_requested{false};
    std::atomic<bool> resume_requested{false};
    // Call after setting `pause_requested` or `resume_requested`: the thread's current wait ends
    // at once instead of at its next poll or its end.
    void wake_waits();
    std::mutex wake_mutex;
    std::condition_variable waits_woken;

    std::mutex worker_mutex;
    std::thread worker;  // guarded by worker_mutex; the last "ai-parts" thread started
};

std::shared_ptr<PartsManager> new_parts_manager(
    std::filesystem::path data_folder, Manifest manifest, std::shared_ptr<HttpFetcher> fetcher,
    std::shared_ptr<ports::FreeSpaceProbe> free_space, std::shared_ptr<ports::MemoryProbe> memory,
    ports::RecordingInProgress recording_in_progress,
    recognition::PathSettings transcription_source, recognition::PathSettings minutes_source);

// Asks a running download to stop and waits for its thread; for the end of the program. Not on
// that thread itself.
void stop_parts_download(PartsManager& manager);

// Where a manifest entry's files lie under the AI folder.
std::filesystem::path target_path(const PartsManager& manager, std::string_view entry_path);
std::filesystem::path part_path(const std::filesystem::path& target);

// Length of a regular file (a symbolic link is not followed and is not regular); none otherwise.
std::optional<std::uint64_t> regular_file_length(const std::filesystem::path& path);
// Regular and of exactly `bytes`.
bool is_complete_file(const std::filesystem::path& path, std::uint64_t bytes);

struct DoneCount {
    std::uint64_t files_done = 0;
    std::uint64_t complete_bytes = 0;
    std::uint64_t partial_bytes = 0;
};

// The three measures read only the disk and the manifest and take no lock.
DoneCount count_done_bytes(const PartsManager& manager);
std::uint64_t joined_chunk_count(const PartsManager& manager, const PartFile& file,
                                 std::span<const std::uint64_t> chunk_ends);
std::uint64_t largest_pending_chunk(const PartsManager& manager);

// Running sums of the chunks' sizes, saturating.
std::vector<std::uint64_t> chunk_ends(const PartFile& file);

}  // namespace sorvenda::ai_parts
