#include "audio_import/import_files.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <bit>
#include <cerrno>
#include <system_error>
#include <utility>

#include <fmt/format.h>

#include "base/atomic_file.h"
#include "recording_files/recording_files.h"

namespace sorvenda::audio_import {

namespace {

std::atomic<std::uint64_t> g_import_counter{0};

struct Fd {
    int fd = -1;
    ~Fd() {
        if (fd >= 0)
            ::close(fd);
    }
};

}  // namespace

std::expected<void, base::IoError> append_all(int fd, std::span<const std::byte> bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return std::unexpected(base::IoError::from_errno(errno));
        }
        bytes = bytes.subspan(static_cast<std::size_t>(n));
    }
    return {};
}

std::string import_temp_file_name(pid_t pid, std::uint64_t counter) {
    return fmt::format("{}{}-{}.wav", kImportTempPrefix, pid, counter);
}

ImportTempFile::ImportTempFile(std::filesystem::path path, int fd, AppendBytes append)
    : path_(std::move(path)), fd_(fd), append_(std::move(append)) {}

ImportTempFile::ImportTempFile(ImportTempFile&& other) noexcept
    : path_(std::move(other.path_)),
      fd_(std::exchange(other.fd_, -1)),
      append_(std::move(other.append_)),
      removed_(std::exchange(other.removed_, true)) {}

ImportTempFile::~ImportTempFile() {
    close_fd();
    if (!removed_) {
        std::error_code ignored;
        std::filesystem::remove(path_, ignored);
    }
}

void ImportTempFile::close_fd() {
    if (fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
    }
}

std::expected<ImportTempFile, base::IoError> ImportTempFile::create(
    const std::filesystem::path& meetings_dir, AppendBytes append) {
    const std::uint64_t counter = g_import_counter.fetch_add(1, std::memory_order_relaxed);
    std::filesystem::path path = meetings_dir / import_temp_file_name(::getpid(), counter);
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0)
        return std::unexpected(base::IoError::from_errno(errno));
    return ImportTempFile(std::move(path), fd,
                          append ? std::move(append) : AppendBytes(append_all));
}

std::expected<void, base::IoError> ImportTempFile::append(std::span<const std::byte> bytes) {
    if (fd_ < 0)
        return std::unexpected(base::IoError::from_errno(EBADF));
    return append_(fd_, bytes);
}

std::expected<void, base::IoError> ImportTempFile::finish(std::uint64_t samples) {
    if (fd_ < 0)
        return std::unexpected(base::IoError::from_errno(EBADF));
    if (auto header = recording_files::rewrite_wav_header(fd_, samples); !header)
        return header;
    // The rename publishes the file: its bytes must be on disk before that.
    if (::fsync(fd_) != 0)
        return std::unexpected(base::IoError::from_errno(errno));
    const int fd = std::exchange(fd_, -1);
    if (::close(fd) != 0)
        return std::unexpected(base::IoError::from_errno(errno));
    return {};
}

std::expected<void, ImportError> write_import_samples(std::vector<std::int16_t>& samples,
                                                      std::uint64_t& total, std::uint64_t limit,
                                                      ImportTempFile& file) {
    if (samples.empty())
        return {};
    std::expected<void, base::IoError> written;
    if constexpr (std::endian::native == std::endian::little) {
        written = file.append(std::as_bytes(std::span(samples)));
    } else {
        std::vector<std::byte> bytes(samples.size() * 2);
        for (std::size_t i = 0; i < samples.size(); ++i) {
            const auto u = static_cast<std::uint16_t>(samples[i]);
            bytes[2 * i] = static_cast<std::byte>(u & 0xFF);
            bytes[2 * i + 1] = static_cast<std::byte>(u >> 8);
        }
        written = file.append(bytes);
    }
    if (!written)
        return std::unexpected(import_error_from_io(std::move(written.error())));
    total += samples.size();
    samples.clear();
    if (total > limit)
        return std::unexpected(ImportError::too_long());
    return {};
}

std::expected<void, base::IoError> write_empty_remote_voice(
    const std::filesystem::path& meeting_folder) {
    const std::filesystem::path path =
        recording_files::voice_wav_path(meeting_folder, recording_files::Voice::Remote);
    Fd file{::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644)};
    if (file.fd < 0)
        return std::unexpected(base::IoError::from_errno(errno));
    const auto header = recording_files::wav_header(0);
    if (auto written = append_all(file.fd, header); !written)
        return written;
    const int fd = std::exchange(file.fd, -1);
    if (::close(fd) != 0)
        return std::unexpected(base::IoError::from_errno(errno));
    return {};
}

std::expected<void, base::IoError> move_import_to_own_voice(
    const std::filesystem::path& temp_file, const std::filesystem::path& meeting_folder) {
    std::error_code ec;
    std::filesystem::rename(
        temp_file, recording_files::voice_wav_path(meeting_folder, recording_files::Voice::Own),
        ec);
    if (ec)
        return std::unexpected(base::IoError::from_error_code(ec));
    // Makes the rename itself survive a crash; the file is in place either way.
    (void)base::sync_folder(meeting_folder);
    return {};
}

}  // namespace sorvenda::audio_import
