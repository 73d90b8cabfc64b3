#pragma once
// Owned file descriptors and a write-buffered file, for the recording files. Not thread-safe: each
// object has one user at a time (the recording files are used under the capture state's lock).

#include <cstddef>
#include <expected>
#include <filesystem>
#include <span>
#include <vector>

#include "base/atomic_file.h"
#include "base/errors.h"

namespace sorvenda::recording_files {

// Move-only owner of a file descriptor; closes it on destruction (errors of that close ignored).
class FileHandle {
  public:
    FileHandle() = default;
    explicit FileHandle(int fd) : fd_(fd) {}
    FileHandle(FileHandle&& other) noexcept : fd_(other.release()) {}
    FileHandle& operator=(FileHandle&& other) noexcept;
    FileHandle(const FileHandle&) = delete;
    FileHandle& operator=(const FileHandle&) = delete;
    ~FileHandle();

    // Opens with ::open; the error carries errno.
    static std::expected<FileHandle, base::IoError> open(const std::filesystem::path& path,
                                                         int flags, unsigned mode = 0644);

    int get() const { return fd_; }
    bool valid() const { return fd_ >= 0; }
    int release() noexcept;
    // Closes now and reports the close's own error.
    std::expected<void, base::IoError> close();

  private:
    int fd_ = -1;
};

// The whole-buffer writes are the base ones.
using base::pwrite_all;
using base::write_all;
// Reads up to `out.size()` bytes at the current position, retrying EINTR; fewer only at the end.
std::expected<std::size_t, base::IoError> read_up_to(int fd, std::span<std::byte> out);

// A file behind a fixed-capacity write buffer: data reaches the file only when the buffer would
// overflow, on flush_buffer(), sync() and close(). Bytes the system took stay written; on a
// failure the rest stays buffered, so a later flush continues where the failed one stopped.
class BufferedFile {
  public:
    BufferedFile(FileHandle file, std::size_t capacity_bytes);
    BufferedFile(BufferedFile&&) noexcept = default;
    // Writes out what the target still buffered before taking over.
    BufferedFile& operator=(BufferedFile&& other) noexcept;
    // Closing writes out what is buffered; failures there are lost (call close() to see them).
    ~BufferedFile();

    // Creates or truncates the file for writing.
    static std::expected<BufferedFile, base::IoError> create(const std::filesystem::path& path,
                                                             std::size_t capacity_bytes);

    // Appends to the buffer. When it does not fit, the buffer is written out first (a failure then
    // leaves `bytes` unwritten); data as large as the buffer goes straight to the file.
    std::expected<void, base::IoError> write(std::span<const std::byte> bytes);
    // Writes the buffer out.
    std::expected<void, base::IoError> flush_buffer();
    // Writes the buffer out and has the system put the file on disk (fsync).
    std::expected<void, base::IoError> sync();
    // Writes the buffer out and closes the file; the object is closed afterwards either way.
    std::expected<void, base::IoError> close();

    int fd() const { return file_.get(); }
    bool is_open() const { return file_.valid(); }
    std::size_t buffered_bytes() const { return buffer_.size(); }
    std::size_t capacity_bytes() const { return capacity_; }

  private:
    FileHandle file_;
    std::vector<std::byte> buffer_;
    std::size_t capacity_ = 0;
};

}  // namespace sorvenda::recording_files
