/*
 * Collects an import's audio under a temporary name and publishes it by rename once it is
 * complete. The order is create, write_import_samples for each decoded block, finish with the
 * total, move_import_to_new_own_voice_at, then moved_away. If an import stops before that last
 * call, the destructor removes the temporary file. Entries are named relative to open folder
 * descriptors, and existing ones are not replaced.
 */
#include "audio_import/import_files.h"

#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <atomic>
#include <bit>
#include <cerrno>
#include <utility>

#include <fmt/format.h>

#include "base/folder_fd.h"
#include "base/unique_fd.h"
#include "recording_files/recording_files.h"

namespace sorvenda::audio_import {

namespace {

std::atomic<std::uint64_t> g_import_counter{0};

}  // namespace

std::expected<void, base::IoError> append_all(int fd, std::span<const std::byte> bytes) {
    return base::write_all(fd, bytes);
}

std::string import_temp_file_name(pid_t pid, std::uint64_t counter) {
    return fmt::format("{}{}-{}.wav", kImportTempPrefix, pid, counter);
}

ImportTempFile::ImportTempFile(base::UniqueFd folder, std::string name, base::UniqueFd fd,
                               AppendBytes append)
    : folder_(std::move(folder)),
      name_(std::move(name)),
      fd_(std::move(fd)),
      append_(std::move(append)) {}

ImportTempFile::ImportTempFile(ImportTempFile&& other) noexcept
    : folder_(std::move(other.folder_)),
      name_(std::move(other.name_)),
      fd_(std::move(other.fd_)),
      append_(std::move(other.append_)),
      removed_(std::exchange(other.removed_, true)) {}

ImportTempFile::~ImportTempFile() {
    fd_.reset();
    if (!removed_)
        (void)base::remove_entry_at(folder_.get(), name_);
}

std::expected<ImportTempFile, base::IoError> ImportTempFile::create(int meetings_fd,
                                                                    AppendBytes append) {
    // Its own hold on the folder: the file is removed from there whatever its owner holds.
    const int folder = ::fcntl(meetings_fd, F_DUPFD_CLOEXEC, 0);
    if (folder < 0)
        return std::unexpected(base::IoError::from_errno(errno));
    // Owned from here on, so the early return below closes the duplicate.
    base::UniqueFd held(folder);
    // Yields the value before the increment: the first import of process 1234 is
    // .importing-1234-0.wav. Relaxed order is enough because the counter guards no other data.
    const std::uint64_t counter = g_import_counter.fetch_add(1, std::memory_order_relaxed);
    std::string name = import_temp_file_name(::getpid(), counter);
    // O_EXCL turns a leftover of the same name, say from an earlier process with this pid, into
    // EEXIST instead of writing into it.
    auto fd = base::open_regular_at(meetings_fd, name, O_WRONLY | O_CREAT | O_EXCL, 0644);
    if (!fd)
        return std::unexpected(fd.error());
    // Calling an empty std::function throws, so an empty argument is replaced by the default here.
    return ImportTempFile(std::move(held), std::move(name), std::move(*fd),
                          append ? std::move(append) : AppendBytes(append_all));
}

std::expected<void, base::IoError> ImportTempFile::append(std::span<const std::byte> bytes) {
    if (!fd_)
        return std::unexpected(base::IoError::from_errno(EBADF));
    return append_(fd_.get(), bytes);
}

std::expected<void, base::IoError> ImportTempFile::finish(std::uint64_t samples) {
    if (!fd_)
        return std::unexpected(base::IoError::from_errno(EBADF));
    // The sizes are known only after the last block, so `samples` must be the final total.
    if (auto header = recording_files::rewrite_wav_header(fd_.get(), samples); !header)
        return header;
    // The rename publishes the file: its bytes must be on disk before that.
    if (::fsync(fd_.get()) != 0)
        return std::unexpected(base::IoError::from_errno(errno));
    // Closing can fail too, so its result is returned instead of being lost in the destructor.
    return fd_.close();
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
            // The cast keeps the bit pattern: −2 becomes 0xFFFE and is stored as FE FF.
            const auto u = static_cast<std::uint16_t>(samples[i]);
            bytes[2 * i] = static_cast<std::byte>(u & 0xFF);
            bytes[2 * i + 1] = static_cast<std::byte>(u >> 8);
        }
        written = file.append(bytes);
    }
    // On failure `samples` and `total` keep their values, though part of the block may already be
    // in the file.
    if (!written)
        return std::unexpected(import_error_from_io(std::move(written.error())));
    total += samples.size();
    samples.clear();
    // Exactly `limit` samples still pass. The check follows the write, so the total can exceed the
    // limit by up to one block.
    if (total > limit)
        return std::unexpected(ImportError::too_long());
    return {};
}

std::expected<void, base::IoError> write_new_empty_remote_voice_at(int folder_fd) {
    auto file = base::open_regular_at(
        folder_fd, recording_files::voice_wav_file_name(recording_files::Voice::Remote),
        O_WRONLY | O_CREAT | O_EXCL, 0644);
    if (!file)
        return std::unexpected(file.error());
    // A count of zero gives a header that declares no audio data.
    const auto header = recording_files::wav_header(0);
    if (auto written = base::write_all(file->get(), header); !written)
        return written;
    return file->close();
}

std::expected<void, base::IoError> move_import_to_new_own_voice_at(const ImportTempFile& temp,
                                                                   int folder_fd) {
    // A rename works only within one file system, else it fails with EXDEV. `temp` is const here,
    // so after success the caller has to call moved_away itself.
    if (::renameat2(temp.folder(), temp.name().c_str(), folder_fd,
                    recording_files::voice_wav_file_name(recording_files::Voice::Own).c_str(),
                    RENAME_NOREPLACE) != 0)
        return std::unexpected(base::IoError::from_errno(errno));
    // Makes the rename itself survive a crash; the file is in place either way.
    (void)::fsync(folder_fd);
    return {};
}

}  // namespace sorvenda::audio_import
