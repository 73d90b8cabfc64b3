#include "ai_parts/parts_state.h"

#include <cmath>
#include <limits>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "ai_parts/readiness.h"
#include "base/json_write.h"

namespace sorvenda::ai_parts {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

// Rounds up from the remainder instead of adding `b - 1` first, which could wrap for a large `a`.
// `b` must not be zero.
std::uint64_t div_up(std::uint64_t a, std::uint64_t b) {
    return a / b + (a % b != 0 ? 1 : 0);
}

// Whole MB below 1 GiB, tenths of a GB from there on. One byte reads "1MB" rounded up and "0MB"
// rounded down; one byte under 1 GiB rounds up to "1024MB", because the unit is chosen before the
// rounding.
std::string size_text(std::uint64_t bytes, bool up) {
    if (bytes < kGiB)
        return fmt::format("{}MB", up ? div_up(bytes, kMiB) : bytes / kMiB);
    // Tenths of a GiB from the remainder alone, so that ten times a large size cannot wrap.
    std::uint64_t whole = bytes / kGiB;
    const std::uint64_t rest_tenfold = (bytes % kGiB) * 10;
    std::uint64_t tenth = rest_tenfold / kGiB;
    if (up && rest_tenfold % kGiB != 0)
        tenth += 1;
    // Only rounding up gets here, since the division alone gives 9 at most. One byte under 2 GiB
    // has whole 1 and tenth 9, is raised to 10 and carries to "2.0GB"; without the carry it would
    // read "1.10GB".
    if (tenth == 10) {
        whole += 1;
        tenth = 0;
    }
    return fmt::format("{}.{}GB", whole, tenth);
}

// Tests against the room left above `b`, because the sum itself would already have wrapped.
std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
    return a > std::numeric_limits<std::uint64_t>::max() - b
               ? std::numeric_limits<std::uint64_t>::max()
               : a + b;
}

// Gives no estimate while the download waits, before its first block, or until three full seconds
// have passed since that block. `done` must not exceed `total`, or the unsigned difference wraps;
// the caller clamps it.
std::optional<std::uint64_t> remaining_seconds(const DownloadState& s, std::uint64_t total,
                                               std::uint64_t done) {
    if (s.waiting_for_recording || s.waiting_for_connection || !s.first_block_at || !s.rate)
        return std::nullopt;
    const auto elapsed = std::chrono::steady_clock::now() - *s.first_block_at;
    if (std::chrono::duration_cast<std::chrono::seconds>(elapsed).count() <= 2)
        return std::nullopt;
    if (*s.rate < 1024.0)
        return std::nullopt;
    // Rounded up, so the last part of a second still counts: 10,000,000 bytes at 3,000,000 a
    // second give 4.
    const double seconds = std::ceil(static_cast<double>(total - done) / *s.rate);
    // The literal becomes 2^64 as a double. Converting a value that large to a 64-bit integer is
    // undefined, so it is caught before the cast.
    if (seconds >= 18446744073709551615.0)
        return std::numeric_limits<std::uint64_t>::max();
    return static_cast<std::uint64_t>(seconds);
}

// The nearest existing folder at or above the AI folder, so that free space can be measured
// before the AI folder is made.
fs::path existing_folder(const fs::path& start) {
    fs::path folder = start;
    std::error_code ec;
    // With an error code `exists` does not throw, and a folder that cannot be examined is passed
    // over like a missing one. The climb ends at the root, which is its own parent, or where a
    // relative path runs out.
    while (!fs::exists(folder, ec)) {
        fs::path parent = folder.parent_path();
        if (parent.empty() || parent == folder)
            break;
        folder = std::move(parent);
    }
    return folder;
}

}  // namespace

std::string size_text_up(std::uint64_t bytes) {
    return size_text(bytes, true);
}

std::string size_text_down(std::uint64_t bytes) {
    return size_text(bytes, false);
}

std::string approx_size_label_up(std::uint64_t bytes) {
    return fmt::format("約 {}", size_text_up(bytes));
}

std::string approx_size_label_down(std::uint64_t bytes) {
    return fmt::format("約 {}", size_text_down(bytes));
}

// Once everything is there the label rounds up, to match the total's own label. Before that it
// rounds down: of 1.55 GiB in total, shown as "1.6GB", one byte less reads "1.5GB", so the two
// agree only at the end.
std::string done_size_label(std::uint64_t done, std::uint64_t total) {
    if (total > 0 && done >= total)
        return size_text_up(total);
    return size_text_down(done);
}

std::string shortage_text(std::uint64_t shortage_bytes) {
    return fmt::format(
        "空き容量が足りないので、AI モデルのダウンロードは始められません。あと {} の空きを作ってください。",
        approx_size_label_up(shortage_bytes));
}

std::uint64_t manifest_total_bytes(const Manifest& manifest) {
    std::uint64_t total = 0;
    for (const PartFile& file : manifest.files)
        total = saturating_add(total, file.bytes);
    return total;
}

// The disk is counted before the lock is taken, so that this work does not hold up other users of
// the state.
PartsState get_ai_parts(const PartsManager& manager) {
    const DoneCount disk = count_done_bytes(manager);
    const std::uint64_t total = manifest_total_bytes(manager.manifest);
    PartsState out;
    out.configured = !manager.manifest.baseUrl.empty() && !manager.manifest.files.empty();
    out.total_bytes = total;
    out.files_total = manager.manifest.files.size();
    out.manifest_version = manager.manifest.version;

    std::scoped_lock lock(manager.state_mutex);
    const DownloadState& s = manager.state;
    // A running download is followed by its live counter and file count, any other status by what
    // the disk holds, partial files included. Both are capped at the total, which also keeps the
    // subtraction in `remaining_seconds` from wrapping.
    if (s.status == DownloadStatus::Downloading) {
        out.done_bytes = std::min(total, manager.done_bytes.load());
        out.remaining_seconds = remaining_seconds(s, total, out.done_bytes);
        out.files_done = s.files_done;
    } else {
        out.done_bytes = std::min(total, saturating_add(disk.complete_bytes, disk.partial_bytes));
        out.files_done = disk.files_done;
    }
    out.installed_version = read_parts_version(manager.ai_folder);
    // The readiness checks take no lock of their own, so they may run while the state mutex is
    // held.
    out.ready = transcriber_parts_ready(manager) && minutes_parts_ready(manager);
    out.state = s.status;
    // A finished download whose files have gone since (the AI folder removed) is one to make
    // again, not one to go on from.
    if (s.status == DownloadStatus::Complete && disk.files_done < manager.manifest.files.size())
        out.state = DownloadStatus::Idle;
    out.waiting_for_recording = s.waiting_for_recording;
    out.waiting_for_connection = s.waiting_for_connection;
    out.verifying = s.verifying;
    out.failure = s.failure;
    out.done_label = done_size_label(out.done_bytes, total);
    out.total_label = size_text_up(total);
    // Counts complete files only, whereas `done_bytes` can also include partial ones.
    out.installed_bytes = disk.complete_bytes;
    out.installed_label = fmt::format("約 {}", done_size_label(disk.complete_bytes, total));
    // Outdated means a full set with an older recorded version, such as 2 under a manifest of
    // version 3. Without a version record it stays false. The test for an empty list is needed
    // because zero files done would equal zero files listed.
    out.outdated = !manager.manifest.files.empty() &&
                   disk.files_done == manager.manifest.files.size() && out.installed_version &&
                   *out.installed_version < manager.manifest.version;
    return out;
}

// Works from plain numbers, apart from the probes. With 4 GiB remaining and a largest pending
// piece of 1 GiB, the 3 GiB margin brings the need to 8 GiB; 6 GiB free then leaves a shortage of
// 2 GiB. With nothing remaining the need is zero, however full the disk is.
SystemCheck build_system_check(std::optional<std::uint64_t> memory_bytes,
                               std::optional<std::uint64_t> free_bytes,
                               std::uint64_t remaining_bytes, std::uint64_t total_bytes,
                               std::uint64_t largest_pending) {
    SystemCheck c;
    c.memory_bytes = memory_bytes;
    c.free_bytes = free_bytes;
    c.parts_total_bytes = total_bytes;
    c.required_free_bytes = remaining_bytes == 0
                                ? 0
                                : saturating_add(saturating_add(remaining_bytes, largest_pending),
                                                 kFreeSpaceMarginBytes);
    // Unknown free space counts as no shortage. The comparison also guards the unsigned
    // subtraction.
    c.space_shortage_bytes = free_bytes && c.required_free_bytes >= *free_bytes
                                 ? c.required_free_bytes - *free_bytes
                                 : 0;
    c.memory_below_minimum = memory_bytes && *memory_bytes < kMinimumMemoryBytes;
    // Rounds to the nearest GiB by looking at the remainder: 15.5 GiB reads 16, anything less
    // above 15 reads 15. The minimum is tested on the exact bytes, not on this label.
    if (memory_bytes) {
        const std::uint64_t rounded =
            *memory_bytes / kGiB + (*memory_bytes % kGiB >= kGiB / 2 ? 1 : 0);
        c.memory_label = fmt::format("約 {}GB", rounded);
    }
    if (free_bytes)
        c.free_label = approx_size_label_down(*free_bytes);
    c.required_label = approx_size_label_up(c.required_free_bytes);
    // Filled even without a shortage, as "約 0MB"; the message below stays empty then.
    c.shortage_label = approx_size_label_up(c.space_shortage_bytes);
    if (c.space_shortage_bytes > 0)
        c.shortage_message = shortage_text(c.space_shortage_bytes);
    c.parts_label = approx_size_label_up(total_bytes);
    return c;
}

// A probe that is absent or fails leaves its value empty, and the check goes on with the other
// figures.
SystemCheck get_system_check(const PartsManager& manager) {
    const fs::path folder = existing_folder(manager.ai_folder);
    std::optional<std::uint64_t> memory;
    if (manager.memory) {
        if (auto m = manager.memory->memory_bytes())
            memory = *m;
    }
    std::optional<std::uint64_t> free;
    if (manager.free_space) {
        if (auto f = manager.free_space->free_bytes(folder))
            free = *f;
    }
    const DoneCount disk = count_done_bytes(manager);
    const std::uint64_t total = manifest_total_bytes(manager.manifest);
    // Partial bytes count as already fetched, since they take up their space already.
    const std::uint64_t have = saturating_add(disk.complete_bytes, disk.partial_bytes);
    const std::uint64_t remaining = have >= total ? 0 : total - have;
    return build_system_check(memory, free, remaining, total, largest_pending_chunk(manager));
}

Json to_json(const DownloadFailure& failure) {
    Json j = Json::object();
    j["kind"] = failure_kind_text(failure.kind);
    j["message"] = failure.message;
    j["shortage_bytes"] = base::json_or_null(failure.shortage_bytes);
    return j;
}

// The ordered JSON type keeps the keys in the order they are assigned here.
Json to_json(const PartsState& s) {
    Json j = Json::object();
    j["configured"] = s.configured;
    j["ready"] = s.ready;
    j["state"] = status_text(s.state);
    j["waiting_for_recording"] = s.waiting_for_recording;
    j["waiting_for_connection"] = s.waiting_for_connection;
    j["verifying"] = s.verifying;
    j["total_bytes"] = s.total_bytes;
    j["done_bytes"] = s.done_bytes;
    j["done_label"] = s.done_label;
    j["total_label"] = s.total_label;
    j["files_total"] = s.files_total;
    j["files_done"] = s.files_done;
    j["remaining_seconds"] = base::json_or_null(s.remaining_seconds);
    // The null is wrapped in `Json` because both branches of the conditional need one common type.
    j["failure"] = s.failure ? to_json(*s.failure) : Json(nullptr);
    j["installed_version"] = base::json_or_null(s.installed_version);
    j["manifest_version"] = s.manifest_version;
    j["installed_bytes"] = s.installed_bytes;
    j["installed_label"] = s.installed_label;
    j["outdated"] = s.outdated;
    return j;
}

Json to_json(const SystemCheck& c) {
    Json j = Json::object();
    j["memory_bytes"] = base::json_or_null(c.memory_bytes);
    j["memory_below_minimum"] = c.memory_below_minimum;
    j["free_bytes"] = base::json_or_null(c.free_bytes);
    j["required_free_bytes"] = c.required_free_bytes;
    j["space_shortage_bytes"] = c.space_shortage_bytes;
    j["parts_total_bytes"] = c.parts_total_bytes;
    j["memory_label"] = base::json_or_null(c.memory_label);
    j["free_label"] = base::json_or_null(c.free_label);
    j["required_label"] = c.required_label;
    j["shortage_label"] = c.shortage_label;
    j["shortage_message"] = c.shortage_message;
    j["parts_label"] = c.parts_label;
    return j;
}

}  // namespace sorvenda::ai_parts
