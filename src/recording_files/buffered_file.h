#pragma once
// A write-buffered file, for the recording files. Not thread-safe: each object has one user at a
// time (the recording files are used under the capture state's lock).

#include <cstddef>
#include <expected>
#include <filesystem>
#include <span>
#include <string_view>
#include <vector>

#include "base/errors.h"
#include "base/unique_fd.h"

namespace sorvenda::recording_files {

// A file behind a fixed-capacity write buffer: data reaches the file only when the buffer would
// overflow, on flush_buffer(), sync() and close(). Bytes the system took stay written; on a
// failure the rest stays buffered, so a later flush continues where the failed one stopped.
class BufferedFile {
  public:
    BufferedFile(base::UniqueFd file, std::size_t capacity_bytes);
    BufferedFile(BufferedFile&&) noexcept = default;
    // Writes out what the target still buffered before taking over.
    BufferedFile& operator=(BufferedFile&& other) noexcept;
    // Closing writes out what is buffered; failures there are lost (call close() to see them).
    ~BufferedFile();

    // Makes a new file for writing: an entry already in its place is EEXIST and stays as it was
    // (a link is not followed, a FIFO never opened). The file's folder is reached as a meeting's
    // folder is (open_meeting_folder).
    static std::expected<BufferedFile, base::IoError> create_new(const std::filesystem::path& path,
                                                                 std::size_t capacity_bytes);
    // The same for `name` inside the folder open as `folder_fd`.
    static std::expected<BufferedFile, base::IoError> create_new_at(int folder_fd,
                                                                    std::string_view name,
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
    bool is_open() const { return static_cast<bool>(file_); }
    std::size_t buffered_bytes() const { return buffer_.size(); }
    std::size_t capacity_bytes() const { return capacity_; }

  private:
    base::UniqueFd file_;
    std::vector<std::byte> buffer_;
    std::size_t capacity_ = 0;
};

}  // namespace sorvenda::recording_files
