#include "base/atomic_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <span>

#include <fmt/format.h>

namespace sorvenda::base {
namespace {

std::atomic<unsigned> temp_counter{0};

}  // namespace

std::expected<void, IoError> sync_folder(const std::filesystem::path& folder) {
    const int fd =
        ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return std::unexpected(IoError::from_errno(errno));
    const int rc = ::fsync(fd);
    const int err = errno;
    ::close(fd);
    if (rc != 0)
        return std::unexpected(IoError::from_errno(err));
    return {};
}

std::expected<void, IoError> replace_file_atomically(const std::filesystem::path& target,
                                                     std::string_view bytes) {
    const std::filesystem::path folder = target.parent_path();
    const std::filesystem::path temp =
        folder /
        fmt::format(".{}.tmp-{}-{}", target.filename().string(), ::getpid(), temp_counter++);
    const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0)
        return std::unexpected(IoError::from_errno(errno));

    auto fail = [&](IoError e) -> std::expected<void, IoError> {
        ::close(fd);
        ::unlink(temp.c_str());
        return std::unexpected(std::move(e));
    };
    if (auto w = write_all(fd, std::as_bytes(std::span(bytes.data(), bytes.size()))); !w)
        return fail(w.error());
    if (::fsync(fd) != 0)
        return fail(IoError::from_errno(errno));
    if (::close(fd) != 0) {
        const int err = errno;
        ::unlink(temp.c_str());
        return std::unexpected(IoError::from_errno(err));
    }
    if (::rename(temp.c_str(), target.c_str()) != 0) {
        const int err = errno;
        ::unlink(temp.c_str());
        return std::unexpected(IoError::from_errno(err));
    }
    (void)sync_folder(folder);
    return {};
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
