#pragma once
// A meeting's recording files and how to read them.
//
// Each meeting has a folder "<data>/meetings/<id>" holding, per voice, "<voice>.wav" (16 kHz mono
// 16-bit PCM behind a fixed 44-byte header) and "<voice>.timing" (16-byte records tying positions
// in the WAV file to the capture clock shared by both voices of a recording).
//
// Readers take the samples, and their number, from everything after the first 44 bytes, never from
// the header: while a recording runs, and after a crash until repair_voice_file runs, the header
// still holds the sizes of an empty file.
//
// All functions are safe to call from any thread; they share no state.

#include <array>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "base/errors.h"
#include "base/folder_fd.h"
#include "base/unique_fd.h"
#include "ports/timing_record.h"
#include "ports/voice.h"

namespace sorvenda::recording_files {

using ports::TimingRecord;
using ports::Voice;
using ports::voice_file_base_name;
using ports::voice_request_text;

class BufferedFile;

inline constexpr std::size_t kWavHeaderBytes = 44;
inline constexpr std::uint32_t kSampleRateHz = 16'000;
inline constexpr std::size_t kTimingRecordBytes = 16;

struct RecordingPaths {
    std::filesystem::path own_voice;
    std::filesystem::path remote_voice;
    std::filesystem::path own_timing;
    std::filesystem::path remote_timing;
};

// "<data>/meetings/<id>", the id in decimal.
std::filesystem::path meeting_folder(const std::filesystem::path& data_dir,
                                     std::int64_t meeting_id);
// "own_voice.wav", "remote_voice.timing": the files' names inside the meeting folder.
std::string voice_wav_file_name(Voice voice);
std::string timing_file_name(Voice voice);
std::filesystem::path voice_wav_path(const std::filesystem::path& meeting_folder, Voice voice);
std::filesystem::path timing_file_path(const std::filesystem::path& meeting_folder, Voice voice);
RecordingPaths recording_file_paths(const std::filesystem::path& data_dir, std::int64_t meeting_id);

// The 44-byte header for `data_bytes` of samples: the data size is capped at 0xFFFFFFFF and the
// RIFF size (data size + 36) saturates there too. wav_header(0) is the header of a recording that
// is still being written.
std::array<std::byte, kWavHeaderBytes> wav_header(std::uint64_t data_bytes);

// Bytes of samples in a WAV file of `file_length` bytes: what follows the header, rounded down to
// whole samples (0 for a file shorter than the header).
constexpr std::uint64_t wav_data_bytes(std::uint64_t file_length) {
    return file_length < kWavHeaderBytes ? 0 : (file_length - kWavHeaderBytes) & ~std::uint64_t{1};
}

// Writes the header for `samples` samples over the first 44 bytes; the file position is unchanged.
// The BufferedFile form writes its buffer out first so that the header lands on what is buffered.
std::expected<void, base::IoError> rewrite_wav_header(int fd, std::uint64_t samples);
std::expected<void, base::IoError> rewrite_wav_header(BufferedFile& file, std::uint64_t samples);

// "<data>/meetings", opened (made when `create`; the data folder must be there) without following a
// link in its place.
std::expected<base::UniqueFd, base::IoError> open_meetings_folder(
    const std::filesystem::path& data_dir, bool create);

// Makes a new meeting's folder, exclusively: an entry of that name already there (a folder left
// by an earlier meeting, a link, anything) is EEXIST and stays untouched. Answers the new folder.
std::expected<base::UniqueFd, base::IoError> create_meeting_folder(int meetings_fd,
                                                                   std::int64_t meeting_id);

// A new meeting's id and its folder, held.
struct NewMeetingFolder {
    std::int64_t id = 0;
    base::UniqueFd folder;
};

// How many ids a new meeting passes over whose folders are taken before it gives up.
inline constexpr int kMaxTakenMeetingIds = 100'000;

// Adds a meeting's row with `insert` (std::expected<std::int64_t, E>) and makes its folder new.
// A folder already there under the row's id (a store restored from a backup counts its ids again
// from an older value) belongs to another meeting: `discard(id)` takes that row back and the next
// id is taken, the store never giving one twice. A folder that cannot be made is
// `folder_error(IoError)`, an E, its row taken back too.
template <typename Insert, typename Discard, typename FolderError>
auto insert_with_new_meeting_folder(int meetings_fd, Insert insert, Discard discard,
                                    FolderError folder_error)
    -> std::expected<NewMeetingFolder, typename std::invoke_result_t<Insert&>::error_type> {
    for (int attempt = 0;; ++attempt) {
        auto id = insert();
        if (!id)
            return std::unexpected(std::move(id.error()));
        auto folder = create_meeting_folder(meetings_fd, *id);
        if (folder)
            return NewMeetingFolder{*id, std::move(*folder)};
        discard(*id);
        if (folder.error().os_code != EEXIST || attempt + 1 >= kMaxTakenMeetingIds)
            return std::unexpected(folder_error(std::move(folder.error())));
    }
}

// Undoes create_meeting_folder: removes the named files the program made in it, then the folder
// if nothing else is left in it.
void remove_created_meeting_folder(int meetings_fd, std::int64_t meeting_id,
                                   std::span<const std::string> file_names);

// The recording files' names (both voices' WAV and timing files, and the stop's title), for
// remove_created_meeting_folder.
std::array<std::string, 5> recording_file_names();

// "stop_title": the title given at a stop, kept beside the voices for a start that finds the
// meeting still recording (the store refused the stop, a full disk mostly, and the program ended
// before it took it). The file is made with all its room when the recording starts, so that the
// stop writes over its own bytes and needs no free space. The title, then NULs to the end. A file
// at that name that has another name too is never written or read (EMLINK): it is not the
// meeting's own.
inline constexpr std::size_t kStopTitleBytes = 512;
std::string stop_title_file_name();
// Makes the file empty (all NULs) in the new meeting's folder open as `folder_fd`, and syncs it.
std::expected<void, base::IoError> reserve_stop_title(int folder_fd);
// Writes `title` over the file's bytes, cut at a whole character to fit, and syncs it.
std::expected<void, base::IoError> write_stop_title(const std::filesystem::path& meeting_folder,
                                                    std::string_view title);
// The title the file holds; none for a missing, empty or unreadable file.
std::optional<std::string> read_stop_title(const std::filesystem::path& meeting_folder);
// Removes the file once the store holds what the stop wrote; a missing one is fine.
void remove_stop_title(const std::filesystem::path& meeting_folder);

// The meeting's folder, opened to open its files with openat, without following a symbolic link:
// a folder that is a link counts as missing (ENOENT), like one that does not exist. `how` is
// Existing or CreateMissing, for "meetings" and the meeting's folder alike.
std::expected<base::UniqueFd, base::IoError> open_meeting_folder(
    const std::filesystem::path& meeting_folder, base::FolderOpen how = base::FolderOpen::Existing);

// Makes a voice's files consistent after a stop or a crash: the WAV file is cut to whole samples
// (or lengthened to a bare header), its header gets the real sizes, and the timing file loses the
// records that point past the WAV file's end and any torn last record. A missing WAV file becomes
// a bare header, a missing timing file an empty one. Returns the number of samples. On failure,
// what was done before the failing step stays done. Symbolic links are never followed: a meeting
// folder that is a link is missing (open_meeting_folder), a file that is one a failure (ELOOP)
// that leaves the link's target untouched.
std::expected<std::uint64_t, base::IoError> repair_voice_file(
    const std::filesystem::path& meeting_folder, Voice voice);
// The same in the meeting folder open as `folder_fd` (from open_meeting_folder).
std::expected<std::uint64_t, base::IoError> repair_voice_file_at(int folder_fd, Voice voice);

// The whole timing file as records; a missing file is an empty list, a torn last record is ignored.
// A file that is a symbolic link is not followed (ELOOP).
std::expected<std::vector<TimingRecord>, base::IoError> read_timing_file(
    const std::filesystem::path& path);
// The same for a voice's timing file in the meeting folder open as `folder_fd`.
std::expected<std::vector<TimingRecord>, base::IoError> read_timing_file_at(int folder_fd,
                                                                            Voice voice);
// Whole 16-byte records of `bytes` (two unsigned 64-bit little-endian integers, clock first).
std::vector<TimingRecord> timing_records_from_bytes(std::span<const std::byte> bytes);

// Sample time of a record: the position, in microseconds of the file, of the end of its chunk.
constexpr std::uint64_t record_sample_time_us(const TimingRecord& record) {
    return record.samples * 1'000'000 / kSampleRateHz;  // wraps like the records' writer did
}

// The capture clock at position `t_us` (microseconds of sample time) of a voice's file, from the
// records within 10 seconds of it (or the nearest record when none is that close); none for an
// empty list. Records are expected in writing order; other orders give some answer, never a fault.
std::optional<std::uint64_t> clock_at_sample_zero(std::span<const TimingRecord> records,
                                                  std::uint64_t t_us);

// The same answers as clock_at_sample_zero for many positions of one list: the minimum over the
// window comes from precomputed block minima instead of a scan of every record in it. The records
// must outlive the lookup.
class ClockLookup {
  public:
    explicit ClockLookup(std::span<const TimingRecord> records);
    std::optional<std::uint64_t> at(std::uint64_t t_us) const;

  private:
    static constexpr std::size_t kBlock = 32;
    std::span<const TimingRecord> records_;
    std::vector<std::int64_t> offsets_;
    std::vector<std::int64_t> block_min_;
};

// The remote voice's capture clock minus the own voice's at position `t_us` of both files, in
// microseconds; 0 when either list is empty.
std::int64_t clock_at_sample_zero_for_echo(std::span<const TimingRecord> own,
                                           std::span<const TimingRecord> remote,
                                           std::uint64_t t_us);

}  // namespace sorvenda::recording_files
