#pragma once
// Files that must never be seen half-written: written to a temporary file in the same folder,
// synced, then renamed over the target. On failure the target is untouched and no temporary is
// left.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>
#include <string_view>

#include "base/errors.h"

namespace sorvenda::base {

// Writes all of `bytes`, retrying short writes and EINTR; a write of nothing is EIO.
std::expected<void, IoError> write_all(int fd, std::span<const std::byte> bytes);
std::expected<void, IoError> pwrite_all(int fd, std::span<const std::byte> bytes,
                                        std::uint64_t offset);

std::expected<void, IoError> replace_file_atomically(const std::filesystem::path& target,
                                                     std::string_view bytes);

// Syncs the folder so that a rename inside it survives a crash. Errors are ignored by callers
// that have already renamed.
std::expected<void, IoError> sync_folder(const std::filesystem::path& folder);

}  // namespace sorvenda::base
