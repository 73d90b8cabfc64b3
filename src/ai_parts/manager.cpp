/*
 * Sets up and stops the object that the parts download shares, and measures how much of the
 * manifest already lies on disk. The measures build on one another: count_done_bytes resolves an
 * entry with target_path, looks for the finished file, then for the chunks already joined into its
 * ".part", then for separate chunk files. Files are judged by kind and length alone; no digest is
 * computed here. Stopping moves the thread out of the manager under its lock, raises the pause
 * flag, wakes the waits and joins without the lock.
 */
#include "ai_parts/manager.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <limits>
#include <mutex>
#include <utility>

#include "base/check.h"

namespace sorvenda::ai_parts {

namespace fs = std::filesystem;

// There is no `default`, so a compiler that warns about unhandled enumerators points here when one
// is added. The return after the switch serves only a value outside the enumeration.
std::string_view status_text(DownloadStatus status) {
    switch (status) {
        case DownloadStatus::Idle:
            return "idle";
        case DownloadStatus::Downloading:
            return "downloading";
        case DownloadStatus::Paused:
            return "paused";
        case DownloadStatus::Failed:
            return "failed";
        case DownloadStatus::Complete:
            return "complete";
    }
    return "idle";
}

std::string_view failure_kind_text(DownloadFailureKind kind) {
    switch (kind) {
        case DownloadFailureKind::Unconfigured:
            return "unconfigured";
        case DownloadFailureKind::Network:
            return "network";
        case DownloadFailureKind::Status:
            return "status";
        case DownloadFailureKind::Storage:
            return "storage";
        case DownloadFailureKind::NoSpace:
            return "no_space";
        case DownloadFailureKind::Hash:
            return "hash";
    }
    return "storage";
}

PartsManager::~PartsManager() {
    stop_parts_download(*this);
    // On its own worker the thread cannot be joined and stays here, joinable. No owner is left to
    // join it, and a thread is never let go unjoined: the program ends, with the reason, in every
    // build.
    if (!SORVENDA_CHECK(!worker.joinable(),
                        "AI モデルの管理が、自分のダウンロードのスレッドの上で片付けられました"))
        std::abort();
}

void PartsManager::wake_waits() {
    // Passing through the lock puts the flag before the waiter's next look at it: no wake is lost.
    { std::scoped_lock lock(wake_mutex); }
    // Notified after the lock is released, so a woken waiter need not block on `wake_mutex` again.
    waits_woken.notify_all();
}

std::shared_ptr<PartsManager> new_parts_manager(fs::path data_folder, Manifest manifest,
                                                std::shared_ptr<HttpFetcher> fetcher,
                                                std::shared_ptr<ports::FreeSpaceProbe> free_space,
                                                std::shared_ptr<ports::MemoryProbe> memory,
                                                ports::RecordingInProgress recording_in_progress,
                                                recognition::PathSettings transcription_source,
                                                recognition::PathSettings minutes_source) {
    auto m = std::make_shared<PartsManager>();
    // Must precede the next line, which moves `data_folder` away and leaves nothing reliable to
    // append "ai" to.
    m->ai_folder = data_folder / "ai";
    m->data_folder = std::move(data_folder);
    m->manifest = std::move(manifest);
    m->fetcher = std::move(fetcher);
    m->free_space = std::move(free_space);
    m->memory = std::move(memory);
    m->recording_in_progress = std::move(recording_in_progress);
    m->transcription_source.emplace(std::move(transcription_source));
    m->minutes_source.emplace(std::move(minutes_source));
    return m;
}

// The thread is moved out under the lock but joined outside it, so `worker_mutex` is not held for
// the length of the wait. A second caller meanwhile finds `worker` empty and returns at once,
// without waiting for the first one's join.
void stop_parts_download(PartsManager& manager) {
    std::thread running;
    {
        std::scoped_lock lock(manager.worker_mutex);
        running = std::move(manager.worker);
    }
    if (!running.joinable())
        return;
    // The flag goes up before the wake: a waiter woken first would see the old value and sleep
    // again. It stays up after the join.
    manager.pause_requested = true;
    manager.wake_waits();
    if (running.get_id() == std::this_thread::get_id()) {
        // A thread cannot wait for itself: it stays the manager's, for its owner to join.
        std::scoped_lock lock(manager.worker_mutex);
        manager.worker = std::move(running);
        return;
    }
    running.join();
}

// An absolute `entry_path` would replace `ai_folder` instead of extending it, as path's `/`
// operator does. check_part_entry refuses a leading slash, so manifest entries that passed it stay
// below the folder.
fs::path target_path(const PartsManager& manager, std::string_view entry_path) {
    // Manifest paths use "/" between their parts, which is also the separator here.
    return manager.ai_folder / fs::path(std::string(entry_path));
}

// Appends to the whole name and keeps the extension: "a.bin" becomes "a.bin.part".
fs::path part_path(const fs::path& target) {
    fs::path p = target;
    p += ".part";
    return p;
}

std::optional<std::uint64_t> regular_file_length(const fs::path& path) {
    struct stat st {};
    // A missing file and one that cannot be examined give the same empty result.
    if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
        return std::nullopt;
    return static_cast<std::uint64_t>(st.st_size);
}

bool is_complete_file(const fs::path& path, std::uint64_t bytes) {
    // An empty optional equals no number, so a missing file is not complete even when `bytes` is
    // 0.
    return regular_file_length(path) == bytes;
}

// Chunks of 4, 4 and 2 bytes give 4, 8, 10. Saturation keeps the sums from ever falling, where a
// wrapped sum would look like an early end.
std::vector<std::uint64_t> chunk_ends(const PartFile& file) {
    std::vector<std::uint64_t> ends;
    std::uint64_t sum = 0;
    for (const PartChunk& chunk : file.chunks) {
        sum = chunk.bytes > std::numeric_limits<std::uint64_t>::max() - sum
                  ? std::numeric_limits<std::uint64_t>::max()
                  : sum + chunk.bytes;
        ends.push_back(sum);
    }
    return ends;
}

std::uint64_t joined_chunk_count(const PartsManager& manager, const PartFile& file,
                                 std::span<const std::uint64_t> ends) {
    const std::uint64_t length =
        regular_file_length(part_path(target_path(manager, file.path))).value_or(0);
    // A ".part" longer than the finished file cannot be a prefix of it, so none of its chunks
    // count.
    if (length > file.bytes)
        return 0;
    // With ends 4, 8, 10 and a ".part" of 9 bytes the answer is 2: the ninth byte belongs to a
    // chunk not yet fully appended.
    return static_cast<std::uint64_t>(
        std::count_if(ends.begin(), ends.end(), [&](std::uint64_t end) { return end <= length; }));
}

DoneCount count_done_bytes(const PartsManager& manager) {
    DoneCount count;
    for (const PartFile& file : manager.manifest.files) {
        const fs::path target = target_path(manager, file.path);
        if (is_complete_file(target, file.bytes)) {
            count.files_done += 1;
            count.complete_bytes += file.bytes;
            continue;
        }
        if (!file.chunks.empty()) {
            const auto ends = chunk_ends(file);
            const std::uint64_t k = joined_chunk_count(manager, file, ends);
            // With `k` at 0 there is no previous end, and `k - 1` would wrap. With ends 4, 8, 10
            // and 9 bytes joined, `k` is 2 and 8 bytes are added.
            count.partial_bytes += k == 0 ? 0 : ends[k - 1];
            // Starts after the joined chunks: their bytes were counted above, and a chunk file
            // still on disk would otherwise count twice.
            for (std::size_t i = k; i < file.chunks.size(); ++i) {
                const PartChunk& chunk = file.chunks[i];
                const fs::path chunk_file = target_path(manager, chunk.path);
                if (is_complete_file(chunk_file, chunk.bytes)) {
                    count.partial_bytes += chunk.bytes;
                } else if (auto z = regular_file_length(part_path(chunk_file));
                           z && *z < chunk.bytes) {
                    // Only a remainder shorter than the chunk counts; a ".part" of full length or
                    // more adds nothing.
                    count.partial_bytes += *z;
                }
            }
            continue;
        }
        if (auto z = regular_file_length(part_path(target)); z && *z < file.bytes)
            count.partial_bytes += *z;
    }
    return count;
}

// Takes in every chunk of an unfinished file, also those already downloaded or joined, so the
// result is an upper bound. It is 0 when no unfinished file is split.
std::uint64_t largest_pending_chunk(const PartsManager& manager) {
    std::uint64_t largest = 0;
    for (const PartFile& file : manager.manifest.files) {
        if (file.chunks.empty() || is_complete_file(target_path(manager, file.path), file.bytes))
            continue;
        for (const PartChunk& chunk : file.chunks)
            largest = std::max(largest, chunk.bytes);
    }
    return largest;
}

}  // namespace sorvenda::ai_parts
