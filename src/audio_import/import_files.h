#pragma once
// The files an import writes: the temporary ".importing-" file in the meetings folder that
// collects the decoded audio, and the two voice files of the new meeting's folder.
//
// Nothing here is shared between threads: each import owns its temporary file, and the counter
// that names it is atomic.

#include <sys/types.h>

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "audio_import/import_error.h"
#include "base/errors.h"
#include "base/unique_fd.h"

namespace sorvenda::audio_import {

inline constexpr std::string_view kImportTempPrefix = ".importing-";

// Appends bytes at the end of the temporary file: all of them, or an error. Replaceable so that a
// test can play a full disk without filling one.
using AppendBytes =
    std::function<std::expected<void, base::IoError>(int fd, std::span<const std::byte> bytes)>;

// The default: base::write_all (write(2) until every byte is out, retrying short writes and EINTR).
std::expected<void, base::IoError> append_all(int fd, std::span<const std::byte> bytes);

// ".importing-{pid}-{counter}.wav".
std::string import_temp_file_name(pid_t pid, std::uint64_t counter);

// The temporary file of one import. Removed (errors ignored) when its owner lets it go, unless
// `moved_away` says it has been renamed into the meeting's folder.
class ImportTempFile {
  public:
    // Makes the next name of this process (the counter grows by one on every call) and creates the
    // file in the meetings folder open as `meetings_fd` for writing; an entry of that name already
    // there is a failure.
    static std::expected<ImportTempFile, base::IoError> create(int meetings_fd, AppendBytes append);

    ImportTempFile(ImportTempFile&& other) noexcept;
    ImportTempFile& operator=(ImportTempFile&&) = delete;
    ImportTempFile(const ImportTempFile&) = delete;
    ~ImportTempFile();

    // The file's name in the folder it was made in, held as `folder()`.
    const std::string& name() const { return name_; }
    int folder() const { return folder_.get(); }

    std::expected<void, base::IoError> append(std::span<const std::byte> bytes);
    // Writes the true sizes for `samples` into the header, syncs and closes the file.
    std::expected<void, base::IoError> finish(std::uint64_t samples);
    void moved_away() { removed_ = true; }

  private:
    ImportTempFile(base::UniqueFd folder, std::string name, base::UniqueFd fd, AppendBytes append);

    base::UniqueFd folder_;
    std::string name_;
    base::UniqueFd fd_;
    AppendBytes append_;
    bool removed_ = false;
};

// Appends the samples as little-endian 16-bit values in one write, adds their number to `total`
// and empties the list. A total above `limit` is TooLong (the samples are written by then; the
// temporary file goes with the failed import). A write failure is import_error_from_io.
std::expected<void, ImportError> write_import_samples(std::vector<std::int16_t>& samples,
                                                      std::uint64_t& total, std::uint64_t limit,
                                                      ImportTempFile& file);

// The two files of an import, in the meeting's new folder open as `folder_fd`: remote_voice.wav
// made new as a 44-byte header with no samples, and the temporary file renamed to own_voice.wav.
// Neither may be there yet (EEXIST), so nothing of another meeting is replaced; a link in either
// place is never written through.
std::expected<void, base::IoError> write_new_empty_remote_voice_at(int folder_fd);
std::expected<void, base::IoError> move_import_to_new_own_voice_at(const ImportTempFile& temp,
                                                                   int folder_fd);

}  // namespace sorvenda::audio_import
