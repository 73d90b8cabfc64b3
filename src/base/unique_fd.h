#pragma once
// The one owner of a file descriptor, the opening that makes one, and the whole-buffer reads and
// writes on a descriptor. Not thread-safe: each UniqueFd has one user at a time.

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>
#include <string>

#include "base/errors.h"

namespace sorvenda::base {

// Move-only owner of a file descriptor (-1 for none); closes it on destruction and on reset, the
// errors of that close ignored (call close() to see them).
class UniqueFd {
  public:
    UniqueFd() = default;
    explicit UniqueFd(int fd) noexcept : fd_(fd) {}
    UniqueFd(UniqueFd&& other) noexcept : fd_(other.release()) {}
    UniqueFd& operator=(UniqueFd&& other) noexcept;
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;
    ~UniqueFd() { reset(); }

    int get() const noexcept { return fd_; }
    explicit operator bool() const noexcept { return fd_ >= 0; }
    // Gives the descriptor up without closing it.
    [[nodiscard]] int release() noexcept;
    // Closes the descriptor held (errors ignored) and takes `fd`.
    void reset(int fd = -1) noexcept;
    // Closes now and reports the close's own error; the object holds none afterwards either way.
    // EINTR counts as closed: Linux releases the descriptor even when close fails, so it is never
    // retried.
    std::expected<void, IoError> close();

  private:
    int fd_ = -1;
};

// ::open with O_CLOEXEC added, retrying EINTR; the error carries errno.
std::expected<UniqueFd, IoError> open_fd(const std::filesystem::path& path, int flags,
                                         mode_t mode = 0644);
// The same with ::openat: `name` relative to the folder open as `dir_fd`.
std::expected<UniqueFd, IoError> open_fd_at(int dir_fd, const std::filesystem::path& name,
                                            int flags, mode_t mode = 0644);

// Reads up to `out.size()` bytes at the current position, retrying short reads and EINTR; fewer
// only at the end of the file. Answers how many came.
std::expected<std::size_t, IoError> read_up_to(int fd, std::span<std::byte> out);
// The same at `offset`, leaving the position alone (pread).
std::expected<std::size_t, IoError> pread_up_to(int fd, std::span<std::byte> out,
                                                std::uint64_t offset);
// Everything from the current position to the end, also of files that report no size (/proc).
std::expected<std::string, IoError> read_to_end(int fd);

// Writes all of `bytes`, retrying short writes and EINTR; a write of nothing is EIO.
std::expected<void, IoError> write_all(int fd, std::span<const std::byte> bytes);
// The same at `offset`, leaving the position alone (pwrite).
std::expected<void, IoError> pwrite_all(int fd, std::span<const std::byte> bytes,
                                        std::uint64_t offset);

}  // namespace sorvenda::base
