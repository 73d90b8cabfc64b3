/*
 * Writes the bytes to a fresh temporary beside the target, syncs it, then renames it over the
 * target, so whoever opens the name finds either the old content or the new. The path form only
 * opens the parent folder and hands its descriptor to the folder-relative form, which does the
 * work. The order write, fsync, close, rename matters: the name changes hands only after the data
 * has been reported as stored.
 */
#include "base/atomic_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <span>

#include <fmt/format.h>

#include "base/unique_fd.h"

namespace sorvenda::base {
namespace {

// Shared by all threads; together with the process id it keeps the temporaries of simultaneous
// writes apart.
std::atomic<unsigned> temp_counter{0};

}  // namespace

std::expected<void, IoError> sync_folder(const std::filesystem::path& folder) {
    auto fd = open_fd(folder.empty() ? std::filesystem::path(".") : folder, O_RDONLY | O_DIRECTORY);
    if (!fd)
        return std::unexpected(fd.error());
    if (::fsync(fd->get()) != 0)
        return std::unexpected(IoError::from_errno(errno));
    return {};
}

std::expected<void, IoError> replace_file_atomically(const std::filesystem::path& target,
                                                     std::string_view bytes) {
    const std::filesystem::path folder = target.parent_path();
    auto dir =
        open_fd(folder.empty() ? std::filesystem::path(".") : folder, O_RDONLY | O_DIRECTORY);
    if (!dir)
        return std::unexpected(dir.error());
    return replace_file_atomically_at(dir->get(), target.filename().string(), bytes);
}

std::expected<void, IoError> replace_file_atomically_at(int folder_fd, std::string_view name,
                                                        std::string_view bytes) {
    const std::string target(name);
    // For target "a.json" in process 41 the names run ".a.json.tmp-41-0", ".a.json.tmp-41-1" and
    // so on.
    const std::string temp = fmt::format(".{}.tmp-{}-{}", target, ::getpid(), temp_counter++);
    auto fd = open_fd_at(folder_fd, temp, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, 0644);
    if (!fd)
        return std::unexpected(fd.error());

    auto fail = [&](IoError e) -> std::expected<void, IoError> {
        fd->reset();
        ::unlinkat(folder_fd, temp.c_str(), 0);
        return std::unexpected(std::move(e));
    };
    if (auto w = write_all(fd->get(), std::as_bytes(std::span(bytes.data(), bytes.size()))); !w)
        return fail(w.error());
    if (::fsync(fd->get()) != 0)
        return fail(IoError::from_errno(errno));
    // Closing can still report a write error, so its result is checked before the rename.
    if (auto closed = fd->close(); !closed)
        return fail(closed.error());
    if (::renameat(folder_fd, temp.c_str(), folder_fd, target.c_str()) != 0) {
        // Saved first, because unlinkat may overwrite errno.
        const int err = errno;
        ::unlinkat(folder_fd, temp.c_str(), 0);
        return std::unexpected(IoError::from_errno(err));
    }
    (void)::fsync(folder_fd);
    // The new content is already in place, so a failed folder sync does not turn the result into
    // an error.
    return {};
}

}  // namespace sorvenda::base
