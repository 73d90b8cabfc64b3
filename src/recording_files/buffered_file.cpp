#include "recording_files/buffered_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

namespace sorvenda::recording_files {

using base::IoError;

FileHandle& FileHandle::operator=(FileHandle&& other) noexcept {
    if (this != &other) {
        if (fd_ >= 0)
            ::close(fd_);
        fd_ = other.release();
    }
    return *this;
}

FileHandle::~FileHandle() {
    if (fd_ >= 0)
        ::close(fd_);
}

std::expected<FileHandle, IoError> FileHandle::open(const std::filesystem::path& path, int flags,
                                                    unsigned mode) {
    int fd;
    do {
        fd = ::open(path.c_str(), flags | O_CLOEXEC, mode);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0)
        return std::unexpected(IoError::from_errno(errno));
    return FileHandle(fd);
}

int FileHandle::release() noexcept {
    return std::exchange(fd_, -1);
}

std::expected<void, IoError> FileHandle::close() {
    if (fd_ < 0)
        return {};
    // Linux releases the descriptor even when close fails: never retry.
    if (::close(release()) != 0 && errno != EINTR)
        return std::unexpected(IoError::from_errno(errno));
    return {};
}

std::expected<std::size_t, IoError> read_up_to(int fd, std::span<std::byte> out) {
    std::size_t total = 0;
    while (total < out.size()) {
        const ssize_t n = ::read(fd, out.data() + total, out.size() - total);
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

BufferedFile::BufferedFile(FileHandle file, std::size_t capacity_bytes)
    : file_(std::move(file)), capacity_(capacity_bytes) {
    buffer_.reserve(capacity_);
}

BufferedFile& BufferedFile::operator=(BufferedFile&& other) noexcept {
    if (this != &other) {
        if (file_.valid())
            (void)flush_buffer();
        file_ = std::move(other.file_);
        buffer_ = std::move(other.buffer_);
        capacity_ = other.capacity_;
    }
    return *this;
}

BufferedFile::~BufferedFile() {
    if (file_.valid())
        (void)flush_buffer();
}

std::expected<BufferedFile, IoError> BufferedFile::create(const std::filesystem::path& path,
                                                          std::size_t capacity_bytes) {
    auto file = FileHandle::open(path, O_WRONLY | O_CREAT | O_TRUNC);
    if (!file)
        return std::unexpected(file.error());
    return BufferedFile(std::move(*file), capacity_bytes);
}

std::expected<void, IoError> BufferedFile::write(std::span<const std::byte> bytes) {
    if (!file_.valid())
        return std::unexpected(IoError::from_errno(EBADF));
    if (buffer_.size() + bytes.size() > capacity_) {
        if (auto flushed = flush_buffer(); !flushed)
            return flushed;
    }
    if (bytes.size() >= capacity_)
        return write_all(file_.get(), bytes);
    buffer_.insert(buffer_.end(), bytes.begin(), bytes.end());
    return {};
}

std::expected<void, IoError> BufferedFile::flush_buffer() {
    if (!file_.valid())
        return std::unexpected(IoError::from_errno(EBADF));
    std::size_t done = 0;
    std::expected<void, IoError> result;
    while (done < buffer_.size()) {
        const ssize_t n = ::write(file_.get(), buffer_.data() + done, buffer_.size() - done);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            result = std::unexpected(IoError::from_errno(errno));
            break;
        }
        if (n == 0) {
            result = std::unexpected(IoError::from_errno(EIO));
            break;
        }
        done += static_cast<std::size_t>(n);
    }
    buffer_.erase(buffer_.begin(), buffer_.begin() + static_cast<std::ptrdiff_t>(done));
    return result;
}

std::expected<void, IoError> BufferedFile::sync() {
    if (auto flushed = flush_buffer(); !flushed)
        return flushed;
    int rc;
    do {
        rc = ::fsync(file_.get());
    } while (rc != 0 && errno == EINTR);
    if (rc != 0)
        return std::unexpected(IoError::from_errno(errno));
    return {};
}

std::expected<void, IoError> BufferedFile::close() {
    if (!file_.valid())
        return {};
    auto flushed = flush_buffer();
    buffer_.clear();
    auto closed = file_.close();
    if (!flushed)
        return flushed;
    return closed;
}

}  // namespace sorvenda::recording_files
