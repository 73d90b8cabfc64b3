/*
 * Gathers small writes in memory and hands them to the file descriptor in the order they came. The
 * write, sync, close, move assignment and destructor all empty the buffer through flush_buffer(),
 * which drops exactly the bytes the system accepted. An object without a file, such as one closed
 * before, answers EBADF to writing, flushing and syncing, while closing it again succeeds.
 */
#include "recording_files/buffered_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "base/folder_fd.h"
#include "recording_files/recording_files.h"

namespace sorvenda::recording_files {

using base::IoError;

BufferedFile::BufferedFile(base::UniqueFd file, std::size_t capacity_bytes)
    : file_(std::move(file)), capacity_(capacity_bytes) {
    // The buffer never grows past its capacity, so reserving once spares reallocations during
    // later writes.
    buffer_.reserve(capacity_);
}

BufferedFile& BufferedFile::operator=(BufferedFile&& other) noexcept {
    if (this != &other) {
        // An assignment has no way to return an error, so a failed write-out is lost here.
        if (file_)
            (void)flush_buffer();
        file_ = std::move(other.file_);
        buffer_ = std::move(other.buffer_);
        capacity_ = other.capacity_;
    }
    return *this;
}

BufferedFile::~BufferedFile() {
    if (file_)
        (void)flush_buffer();
}

std::expected<BufferedFile, IoError> BufferedFile::create_new(const std::filesystem::path& path,
                                                              std::size_t capacity_bytes) {
    auto folder = open_meeting_folder(path.parent_path());
    if (!folder)
        return std::unexpected(folder.error());
    return create_new_at(folder->get(), path.filename().string(), capacity_bytes);
}

std::expected<BufferedFile, IoError> BufferedFile::create_new_at(int folder_fd,
                                                                 std::string_view name,
                                                                 std::size_t capacity_bytes) {
    auto file = base::open_regular_at(folder_fd, name, O_WRONLY | O_CREAT | O_EXCL);
    if (!file)
        return std::unexpected(file.error());
    return BufferedFile(std::move(*file), capacity_bytes);
}

std::expected<void, IoError> BufferedFile::write(std::span<const std::byte> bytes) {
    if (!file_)
        return std::unexpected(IoError::from_errno(EBADF));
    // With capacity 8 and 6 bytes buffered, 4 new bytes make 10: the 6 are written out and the 4
    // buffered.
    if (buffer_.size() + bytes.size() > capacity_) {
        if (auto flushed = flush_buffer(); !flushed)
            return flushed;
    }
    // The buffer is empty at this point, as anything in it would have pushed the sum over the
    // capacity and been flushed, so writing directly keeps the byte order.
    if (bytes.size() >= capacity_)
        return base::write_all(file_.get(), bytes);
    buffer_.insert(buffer_.end(), bytes.begin(), bytes.end());
    return {};
}

std::expected<void, IoError> BufferedFile::flush_buffer() {
    if (!file_)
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
            // A write that takes nothing and reports no error would make this loop endless, so it
            // becomes EIO.
            result = std::unexpected(IoError::from_errno(EIO));
            break;
        }
        done += static_cast<std::size_t>(n);
    }
    // If 60 of 100 bytes were taken before an error, the remaining 40 move to the front.
    buffer_.erase(buffer_.begin(), buffer_.begin() + static_cast<std::ptrdiff_t>(done));
    return result;
}

std::expected<void, IoError> BufferedFile::sync() {
    // fsync knows nothing of bytes still in buffer_, so they must reach the system first.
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
    if (!file_)
        return {};
    auto flushed = flush_buffer();
    // Bytes that could not be written are given up here. The file is closed all the same, and the
    // flush error, being the earlier one, is the one returned.
    buffer_.clear();
    auto closed = file_.close();
    if (!flushed)
        return flushed;
    return closed;
}

}  // namespace sorvenda::recording_files
