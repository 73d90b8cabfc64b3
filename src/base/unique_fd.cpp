#include "base/unique_fd.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

namespace sorvenda::base {

UniqueFd& UniqueFd::operator=(UniqueFd&& other) noexcept {
    if (this != &other)
        reset(other.release());
    return *this;
}

int UniqueFd::release() noexcept {
    return std::exchange(fd_, -1);
}

void UniqueFd::reset(int fd) noexcept {
    const int old = std::exchange(fd_, fd);
    if (old >= 0 && old != fd)
        ::close(old);
}

std::expected<void, IoError> UniqueFd::close() {
    if (fd_ < 0)
        return {};
    if (::close(release()) != 0 && errno != EINTR)
        return std::unexpected(IoError::from_errno(errno));
    return {};
}

std::expected<UniqueFd, IoError> open_fd(const std::filesystem::path& path, int flags,
                                         mode_t mode) {
    int fd;
    do {
        fd = ::open(path.c_str(), flags | O_CLOEXEC, mode);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0)
        return std::unexpected(IoError::from_errno(errno));
    return UniqueFd(fd);
}

std::expected<UniqueFd, IoError> open_fd_at(int dir_fd, const std::filesystem::path& name,
                                            int flags, mode_t mode) {
    int fd;
    do {
        fd = ::openat(dir_fd, name.c_str(), flags | O_CLOEXEC, mode);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0)
        return std::unexpected(IoError::from_errno(errno));
    return UniqueFd(fd);
}

namespace {

// Fills `out` with one call of `read_at(buffer, size, done so far)` after another, until the end of
// the input or an error other than an interrupted call.
template <typename Read>
std::expected<std::size_t, IoError> fill_up_to(std::span<std::byte> out, Read read_at) {
    std::size_t total = 0;
    while (total < out.size()) {
        const ssize_t n = read_at(out.data() + total, out.size() - total, total);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return std::unexpected(IoError::from_errno(errno));
        }
        if (n == 0)
            break;
        total += static_cast<std::size_t>(n);
    }
    return total;
}

}  // namespace

std::expected<std::size_t, IoError> read_up_to(int fd, std::span<std::byte> out) {
    return fill_up_to(
        out, [fd](std::byte* at, std::size_t size, std::size_t) { return ::read(fd, at, size); });
}

std::expected<std::size_t, IoError> pread_up_to(int fd, std::span<std::byte> out,
                                                std::uint64_t offset) {
    return fill_up_to(out, [fd, offset](std::byte* at, std::size_t size, std::size_t done) {
        return ::pread(fd, at, size, static_cast<off_t>(offset + done));
    });
}

std::expected<void, IoError> write_all(int fd, std::span<const std::byte> bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return std::unexpected(IoError::from_errno(errno));
        }
        if (n == 0)
            return std::unexpected(IoError::from_errno(EIO));
        bytes = bytes.subspan(static_cast<std::size_t>(n));
    }
    return {};
}

std::expected<void, IoError> pwrite_all(int fd, std::span<const std::byte> bytes,
                                        std::uint64_t offset) {
    while (!bytes.empty()) {
        const ssize_t n = ::pwrite(fd, bytes.data(), bytes.size(), static_cast<off_t>(offset));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return std::unexpected(IoError::from_errno(errno));
        }
        if (n == 0)
            return std::unexpected(IoError::from_errno(EIO));
        bytes = bytes.subspan(static_cast<std::size_t>(n));
        offset += static_cast<std::uint64_t>(n);
    }
    return {};
}

}  // namespace sorvenda::base
