/*
 * Moves ownership of file descriptors between UniqueFd objects and wraps the POSIX calls that
 * open, read and write them. An fd_ of -1 stands for holding nothing. The opening functions hand
 * back an owning UniqueFd, while the transfer functions borrow a plain descriptor and leave it
 * open. Reads and writes share transfer_up_to, which carries on after short counts and
 * interruptions.
 */
#include "base/unique_fd.h"

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <utility>

namespace sorvenda::base {

UniqueFd& UniqueFd::operator=(UniqueFd&& other) noexcept {
    // The source gives up its descriptor before this object takes it, so the two never hold it
    // together; reset closes what was held here before.
    if (this != &other)
        reset(other.release());
    return *this;
}

int UniqueFd::release() noexcept {
    return std::exchange(fd_, -1);
}

void UniqueFd::reset(int fd) noexcept {
    const int old = std::exchange(fd_, fd);
    // Setting the descriptor already held must not close it, or fd_ would name a closed one. The
    // result of this close is dropped; call close() where a failure matters.
    if (old >= 0 && old != fd)
        ::close(old);
}

std::expected<void, IoError> UniqueFd::close() {
    if (fd_ < 0)
        return {};
    // release() sets fd_ to -1 before the system call runs, so even after a failure nothing closes
    // that number again, by when it might belong to another file. EINTR counts as done for the
    // same reason: Linux has freed the descriptor by then.
    if (::close(release()) != 0 && errno != EINTR)
        return std::unexpected(IoError::from_errno(errno));
    return {};
}

std::expected<UniqueFd, IoError> open_fd(const std::filesystem::path& path, int flags,
                                         mode_t mode) {
    // AT_FDCWD makes a relative path start from the current working directory.
    return open_fd_at(AT_FDCWD, path, flags, mode);
}

std::expected<UniqueFd, IoError> open_fd_at(int dir_fd, const std::filesystem::path& name,
                                            int flags, mode_t mode) {
    int fd;
    do {
        // O_CLOEXEC is added whatever the caller passes, so a program started by exec does not
        // inherit the descriptor. `mode` matters when the flags can create a file.
        fd = ::openat(dir_fd, name.c_str(), flags | O_CLOEXEC, mode);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0)
        return std::unexpected(IoError::from_errno(errno));
    return UniqueFd(fd);
}

namespace {

// Calls `call(done so far)` until `size` bytes are through, a call moves none, or a call fails
// other than by interruption; answers the bytes moved.
template <typename Call>
std::expected<std::size_t, IoError> transfer_up_to(std::size_t size, Call call) {
    // If 10 bytes are wanted and the first call moves 4, the next is call(4) for the remaining 6.
    // An interrupted call leaves the total as it was and is repeated. A real error answers without
    // the count of bytes already moved.
    std::size_t total = 0;
    while (total < size) {
        const ssize_t n = call(total);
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

// A write that moved nothing would do no better when called again: EIO.
std::expected<void, IoError> all_written(std::expected<std::size_t, IoError> written,
                                         std::size_t size) {
    if (!written)
        return std::unexpected(written.error());
    // A size of 0 passes: no call is made and 0 is not below 0.
    if (*written < size)
        return std::unexpected(IoError::from_errno(EIO));
    return {};
}

}  // namespace

// A count below out.size() means the end of the input was reached, not merely a short read;
// read_to_end relies on this.
std::expected<std::size_t, IoError> read_up_to(int fd, std::span<std::byte> out) {
    return transfer_up_to(out.size(), [&](std::size_t done) {
        return ::read(fd, out.data() + done, out.size() - done);
    });
}

std::expected<std::size_t, IoError> pread_up_to(int fd, std::span<std::byte> out,
                                                std::uint64_t offset) {
    return transfer_up_to(out.size(), [&](std::size_t done) {
        // The offset advances with the bytes done, and pread leaves the descriptor's own file
        // position alone.
        return ::pread(fd, out.data() + done, out.size() - done, static_cast<off_t>(offset + done));
    });
}

std::expected<std::string, IoError> read_to_end(int fd) {
    std::string text;
    std::array<char, 65536> block;
    for (;;) {
        auto got = read_up_to(fd, std::as_writable_bytes(std::span(block)));
        if (!got)
            return std::unexpected(got.error());
        text.append(block.data(), *got);
        // A partly filled block marks the end. With 70000 bytes the blocks are 65536 and 4464;
        // with exactly 65536, a second round gets 0 and returns.
        if (*got < block.size())
            return text;
    }
}

std::expected<void, IoError> write_all(int fd, std::span<const std::byte> bytes) {
    auto written = transfer_up_to(bytes.size(), [&](std::size_t done) {
        return ::write(fd, bytes.data() + done, bytes.size() - done);
    });
    return all_written(written, bytes.size());
}

std::expected<void, IoError> pwrite_all(int fd, std::span<const std::byte> bytes,
                                        std::uint64_t offset) {
    auto written = transfer_up_to(bytes.size(), [&](std::size_t done) {
        return ::pwrite(fd, bytes.data() + done, bytes.size() - done,
                        static_cast<off_t>(offset + done));
    });
    return all_written(written, bytes.size());
}

}  // namespace sorvenda::base
