#pragma once
// Files that must never be seen half-written: written to a temporary file in the same folder,
// synced, then renamed over the target. On failure the target is untouched and no temporary is
// left.

#include <expected>
#include <filesystem>
#include <string_view>

#include "base/errors.h"

namespace sorvenda::base {

std::expected<void, IoError> replace_file_atomically(const std::filesystem::path& target,
                                                     std::string_view bytes);
// The same for `name` inside the folder open as `folder_fd`: the temporary is made there with
// O_EXCL|O_NOFOLLOW and renamed within it, so no link on the way is followed.
std::expected<void, IoError> replace_file_atomically_at(int folder_fd, std::string_view name,
                                                        std::string_view bytes);

// Syncs the folder so that a rename inside it survives a crash. Errors are ignored by callers
// that have already renamed.
std::expected<void, IoError> sync_folder(const std::filesystem::path& folder);

}  // namespace sorvenda::base
