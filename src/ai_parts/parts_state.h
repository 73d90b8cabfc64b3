#pragma once
// What the page learns of the AI parts: the download's snapshot (`PartsState`), memory and free
// space against the parts' needs (`SystemCheck`), and the size texts both carry. Computed on
// demand from the manager and the disk; nothing is stored.

#include <cstdint>
#include <optional>
#include <string>

#include <nlohmann/json_fwd.hpp>

#include "ai_parts/manager.h"

namespace sorvenda::ai_parts {

struct PartsState {
    bool configured = false;
    bool ready = false;
    DownloadStatus state = DownloadStatus::Idle;
    bool waiting_for_recording = false;
    bool waiting_for_connection = false;
    bool verifying = false;
    std::uint64_t total_bytes = 0;
    std::uint64_t done_bytes = 0;
    std::string done_label;
    std::string total_label;
    std::uint64_t files_total = 0;
    std::uint64_t files_done = 0;
    std::optional<std::uint64_t> remaining_seconds;
    std::optional<DownloadFailure> failure;
    std::optional<std::uint32_t> installed_version;
    std::uint32_t manifest_version = 1;
    std::uint64_t installed_bytes = 0;
    std::string installed_label;
    bool outdated = false;
};

struct SystemCheck {
    std::optional<std::uint64_t> memory_bytes;
    bool memory_below_minimum = false;
    std::optional<std::uint64_t> free_bytes;
    std::uint64_t required_free_bytes = 0;
    std::uint64_t space_shortage_bytes = 0;
    std::uint64_t parts_total_bytes = 0;
    std::optional<std::string> memory_label;
    std::optional<std::string> free_label;
    std::string required_label;
    std::string shortage_label;
    std::string shortage_message;
    std::string parts_label;
};

inline constexpr std::uint64_t kMiB = 1'048'576;
inline constexpr std::uint64_t kGiB = 1'073'741'824;
inline constexpr std::uint64_t kMinimumMemoryBytes = 16'106'127'360;  // 15 GiB
inline constexpr std::uint64_t kFreeSpaceMarginBytes = 3 * kGiB;

std::string size_text_up(std::uint64_t bytes);
std::string size_text_down(std::uint64_t bytes);
std::string approx_size_label_up(std::uint64_t bytes);
std::string approx_size_label_down(std::uint64_t bytes);
std::string done_size_label(std::uint64_t done, std::uint64_t total);
// "空き容量が足りないので、…あと {} の空きを作ってください。" with the shortage rounded up.
std::string shortage_text(std::uint64_t shortage_bytes);

std::uint64_t manifest_total_bytes(const Manifest& manifest);

// Never fails. Takes the state mutex itself: not to be called with it held. A finished download
// whose files are no longer all on disk reads as idle.
PartsState get_ai_parts(const PartsManager& manager);

// Never fails; a failing probe gives null values. Takes no lock, so it may run under the state
// mutex.
SystemCheck get_system_check(const PartsManager& manager);
SystemCheck build_system_check(std::optional<std::uint64_t> memory_bytes,
                               std::optional<std::uint64_t> free_bytes,
                               std::uint64_t remaining_bytes, std::uint64_t total_bytes,
                               std::uint64_t largest_pending_chunk);

nlohmann::ordered_json to_json(const PartsState& state);
nlohmann::ordered_json to_json(const SystemCheck& check);
nlohmann::ordered_json to_json(const DownloadFailure& failure);

}  // namespace sorvenda::ai_parts
