/*
 * Creates, opens, repairs and reads the files of one meeting, and turns timing records into
 * capture clock answers. Files are opened by name from a folder descriptor, and errors travel back
 * as IoError, except where a reader answers "none" or a removal is best effort. reserve_stop_title
 * has to come before write_stop_title, which only overwrites a file that is already there. Timing
 * bytes pass through record_at into lists; candidate_range picks the records near a position, and
 * the smallest clock offset among them gives the answer. ClockLookup does the same with
 * precomputed minima, so the two paths must change together.
 */
#include "recording_files/recording_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>
#include <string>
#include <utility>

#include <fmt/format.h>

#include "base/folder_fd.h"
#include "base/unique_fd.h"
#include "recording_files/buffered_file.h"

namespace sorvenda::recording_files {

using base::IoError;

namespace {

// Largest value the header's two 32-bit size fields can hold.
constexpr std::uint64_t kMaxU32 = 0xFFFF'FFFF;
// Ten seconds in microseconds, applied on each side of a position, so a full window spans twenty
// seconds.
constexpr std::uint64_t kLookupWindowUs = 10'000'000;
// Whole records per read, so that only the file's last read can end inside a record.
constexpr std::size_t kTimingReadBytes = 4096 * kTimingRecordBytes;

// Low byte first, as WAV requires, whatever the byte order of the machine: 16 is stored as 0x10,
// 0x00.
void put_u16(std::byte* at, std::uint16_t v) {
    at[0] = std::byte(v & 0xFF);
    at[1] = std::byte(v >> 8);
}

void put_u32(std::byte* at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i)
        at[i] = std::byte((v >> (8 * i)) & 0xFF);
}

// The array type has room for four characters and the literal's closing NUL; only the four
// characters are copied, so a tag of another length does not compile.
void put_tag(std::byte* at, const char (&tag)[5]) {
    std::memcpy(at, tag, 4);
}

// Reads little-endian by starting at the highest byte, at[7], and shifting it up as the lower ones
// follow; at[0] ends in the lowest eight bits.
std::uint64_t get_u64(const std::byte* at) {
    std::uint64_t v = 0;
    for (int i = 7; i >= 0; --i)
        v = (v << 8) | std::to_integer<std::uint64_t>(at[i]);
    return v;
}

// The values are filled in by position, clock first and then samples, so this depends on the
// member order of TimingRecord.
TimingRecord record_at(const std::byte* at) {
    return TimingRecord{get_u64(at), get_u64(at + 8)};
}

std::expected<std::uint64_t, IoError> file_length(int fd) {
    struct stat st {};
    if (::fstat(fd, &st) != 0)
        return std::unexpected(IoError::from_errno(errno));
    return static_cast<std::uint64_t>(st.st_size);
}

// Cuts the file, or lengthens it with zero bytes when it is shorter. A call interrupted by a
// signal is repeated.
std::expected<void, IoError> set_length(int fd, std::uint64_t length) {
    int rc;
    do {
        rc = ::ftruncate(fd, static_cast<off_t>(length));
    } while (rc != 0 && errno == EINTR);
    if (rc != 0)
        return std::unexpected(IoError::from_errno(errno));
    return {};
}

// Returns once fsync has succeeded; an interrupted call is repeated, any other failure goes to the
// caller.
std::expected<void, IoError> sync_fd(int fd) {
    int rc;
    do {
        rc = ::fsync(fd);
    } while (rc != 0 && errno == EINTR);
    if (rc != 0)
        return std::unexpected(IoError::from_errno(errno));
    return {};
}

// Calls `keep_going(record)` for each whole record of the file from its current position until it
// answers false or the file ends; a torn last record is skipped. Reads in blocks, never whole.
template <typename F>
std::expected<void, IoError> scan_timing_records(int fd, F&& keep_going) {
    std::vector<std::byte> block(kTimingReadBytes);
    for (;;) {
        auto got = base::read_up_to(fd, block);
        if (!got)
            return std::unexpected(got.error());
        // The division leaves out the bytes of a torn last record: 40 bytes read give 2 records
        // and 8 ignored bytes.
        const std::size_t whole = *got / kTimingRecordBytes;
        for (std::size_t i = 0; i < whole; ++i) {
            // Stopping early at the callback's wish is a success, not an error.
            if (!keep_going(record_at(block.data() + i * kTimingRecordBytes)))
                return {};
        }
        // A block that was not filled means the end of the file. A file of exactly 65,536 bytes
        // fills the first block and ends on a second read that gets nothing.
        if (*got < block.size())
            return {};
    }
}

// The records of an open timing file; a missing file (`opened` failing with ENOENT) is none.
std::expected<std::vector<TimingRecord>, IoError> read_timing_records(
    std::expected<base::UniqueFd, IoError> opened) {
    if (!opened) {
        // Only ENOENT becomes an empty list; every other failure to open stays an error, so
        // callers can tell "no timing" from "cannot read the timing".
        if (opened.error().os_code == ENOENT)
            return std::vector<TimingRecord>{};
        return std::unexpected(opened.error());
    }
    std::vector<TimingRecord> records;
    // The size only sizes the first allocation: a sparse file may claim far more than it holds.
    constexpr std::uint64_t kMaxReservedRecords = 1 << 20;
    // A failed length query is ignored here, since it costs only the early allocation; the scan
    // below finds the real number of records.
    if (auto length = file_length(opened->get()); length)
        records.reserve(std::min(*length / kTimingRecordBytes, kMaxReservedRecords));
    auto scanned = scan_timing_records(opened->get(), [&](const TimingRecord& record) {
        records.push_back(record);
        return true;
    });
    if (!scanned)
        return std::unexpected(scanned.error());
    return records;
}

// The stop's title file, only while this is its one name: a file that has another (a copy of the
// data folder made with links, or a link put in its place) is someone else's too, and is neither
// written nor read (EMLINK).
std::expected<base::UniqueFd, IoError> open_stop_title(int folder_fd, int flags) {
    auto file = base::open_regular_at(folder_fd, stop_title_file_name(), flags);
    if (!file)
        return file;
    struct stat st {};
    // The link count is taken from the open descriptor, so it belongs to the very file that will
    // be read or written, even if the name is changed meanwhile.
    if (::fstat(file->get(), &st) != 0)
        return std::unexpected(IoError::from_errno(errno));
    if (st.st_nlink != 1)
        return std::unexpected(IoError::from_errno(EMLINK));
    return file;
}

}  // namespace

std::filesystem::path meeting_folder(const std::filesystem::path& data_dir,
                                     std::int64_t meeting_id) {
    return data_dir / "meetings" / std::to_string(meeting_id);
}

std::string voice_wav_file_name(Voice voice) {
    return fmt::format("{}.wav", voice_file_base_name(voice));
}

std::string timing_file_name(Voice voice) {
    return fmt::format("{}.timing", voice_file_base_name(voice));
}

std::filesystem::path voice_wav_path(const std::filesystem::path& meeting_folder, Voice voice) {
    return meeting_folder / voice_wav_file_name(voice);
}

std::filesystem::path timing_file_path(const std::filesystem::path& meeting_folder, Voice voice) {
    return meeting_folder / timing_file_name(voice);
}

RecordingPaths recording_file_paths(const std::filesystem::path& data_dir,
                                    std::int64_t meeting_id) {
    const auto folder = meeting_folder(data_dir, meeting_id);
    return RecordingPaths{
        .own_voice = voice_wav_path(folder, Voice::Own),
        .remote_voice = voice_wav_path(folder, Voice::Remote),
        .own_timing = timing_file_path(folder, Voice::Own),
        .remote_timing = timing_file_path(folder, Voice::Remote),
    };
}

std::array<std::byte, kWavHeaderBytes> wav_header(std::uint64_t data_bytes) {
    // Capping first keeps the sum below from wrapping, as it is done in 64 bits. For one second of
    // sound, 32,000 bytes, the sizes are 32,000 and 32,036; at the cap both fields hold
    // 0xFFFFFFFF.
    const std::uint64_t data_size = std::min(data_bytes, kMaxU32);
    const std::uint64_t riff_size = std::min(data_size + 36, kMaxU32);
    std::array<std::byte, kWavHeaderBytes> h{};
    put_tag(&h[0], "RIFF");
    put_u32(&h[4], static_cast<std::uint32_t>(riff_size));
    put_tag(&h[8], "WAVE");
    put_tag(&h[12], "fmt ");
    // The format chunk is 16 bytes long: PCM (1), one channel, the sample rate, bytes per second
    // (32,000), bytes per sample frame (2) and bits per sample (16). The last three follow from
    // mono 16-bit samples and must change with them.
    put_u32(&h[16], 16);
    put_u16(&h[20], 1);
    put_u16(&h[22], 1);
    put_u32(&h[24], kSampleRateHz);
    put_u32(&h[28], kSampleRateHz * 2);
    put_u16(&h[32], 2);
    put_u16(&h[34], 16);
    put_tag(&h[36], "data");
    put_u32(&h[40], static_cast<std::uint32_t>(data_size));
    return h;
}

std::expected<void, IoError> rewrite_wav_header(int fd, std::uint64_t samples) {
    // Doubling a count above half the 64-bit range would wrap to a small size, so such a count
    // goes straight to the cap that wav_header would apply anyway.
    const std::uint64_t data_bytes =
        samples > std::numeric_limits<std::uint64_t>::max() / 2 ? kMaxU32 : samples * 2;
    const auto header = wav_header(data_bytes);
    return base::pwrite_all(fd, header, 0);
}

std::expected<void, IoError> rewrite_wav_header(BufferedFile& file, std::uint64_t samples) {
    // When the flush fails the header is left as it was, so it never announces samples that did
    // not reach the file.
    if (auto flushed = file.flush_buffer(); !flushed)
        return flushed;
    return rewrite_wav_header(file.fd(), samples);
}

std::expected<base::UniqueFd, IoError> open_meetings_folder(const std::filesystem::path& data_dir,
                                                            bool create) {
    // The data folder is never created here; `create` affects only "meetings" inside it.
    auto data = base::open_folder_path(data_dir);
    if (!data)
        return std::unexpected(data.error());
    return base::open_folder_at(
        data->get(), "meetings",
        create ? base::FolderOpen::CreateMissing : base::FolderOpen::Existing);
}

std::expected<base::UniqueFd, IoError> create_meeting_folder(int meetings_fd,
                                                             std::int64_t meeting_id) {
    // CreateNew makes a taken name fail with EEXIST, the code by which
    // insert_with_new_meeting_folder knows to try the next id.
    return base::open_folder_at(meetings_fd, std::to_string(meeting_id),
                                base::FolderOpen::CreateNew);
}

void remove_created_meeting_folder(int meetings_fd, std::int64_t meeting_id,
                                   std::span<const std::string> file_names) {
    const std::string name = std::to_string(meeting_id);
    // Best effort: a folder that cannot be opened ends the work, and failed removals are ignored.
    // The files go first because only an empty folder is removed, so a folder holding anything not
    // named stays.
    auto folder = base::open_folder_at(meetings_fd, name, base::FolderOpen::Existing);
    if (!folder)
        return;
    for (const std::string& file : file_names)
        (void)base::remove_entry_at(folder->get(), file);
    (void)base::remove_empty_folder_at(meetings_fd, name);
}

std::array<std::string, 5> recording_file_names() {
    // A file made in a new meeting's folder but not listed here would keep
    // remove_created_meeting_folder from removing that folder.
    return {voice_wav_file_name(Voice::Own), timing_file_name(Voice::Own),
            voice_wav_file_name(Voice::Remote), timing_file_name(Voice::Remote),
            stop_title_file_name()};
}

std::string stop_title_file_name() {
    return "stop_title";
}

std::expected<void, IoError> reserve_stop_title(int folder_fd) {
    // O_EXCL makes this fail if the name is already taken, instead of clearing a title that is
    // there.
    auto file =
        base::open_regular_at(folder_fd, stop_title_file_name(), O_WRONLY | O_CREAT | O_EXCL);
    if (!file)
        return std::unexpected(file.error());
    // Real zero bytes are written rather than just setting the length, which could leave a hole
    // with no disk space behind it and make the later write need free space.
    const std::array<std::byte, kStopTitleBytes> empty{};
    if (auto r = base::pwrite_all(file->get(), empty, 0); !r)
        return std::unexpected(r.error());
    if (auto r = sync_fd(file->get()); !r)
        return std::unexpected(r.error());
    // The result of closing is passed on, since an error can still show up there.
    return file->close();
}

std::expected<void, IoError> write_stop_title(const std::filesystem::path& meeting_folder,
                                              std::string_view title) {
    auto folder = open_meeting_folder(meeting_folder);
    if (!folder)
        return std::unexpected(folder.error());
    // No O_CREAT: without the room made at the start there is nothing to write over.
    auto file = open_stop_title(folder->get(), O_WRONLY);
    if (!file)
        return std::unexpected(file.error());
    // title[length] is the first byte left out. While it is a UTF-8 continuation byte (10xxxxxx),
    // the cut would split a character, so it moves back. With 511 ASCII bytes and then a two-byte
    // character, length goes from 512 to 511 and the character is dropped whole. A title that fits
    // skips the loop, which also keeps the index inside the text.
    std::size_t length = std::min(title.size(), kStopTitleBytes);
    while (length < title.size() && length > 0 &&
           (static_cast<unsigned char>(title[length]) & 0xC0) == 0x80)
        --length;
    // All 512 bytes are written every time, so the zeros after a short title wipe what is left of
    // a longer earlier one.
    std::array<std::byte, kStopTitleBytes> bytes{};
    std::memcpy(bytes.data(), title.data(), length);
    if (auto r = base::pwrite_all(file->get(), bytes, 0); !r)
        return std::unexpected(r.error());
    if (auto r = sync_fd(file->get()); !r)
        return std::unexpected(r.error());
    return file->close();
}

std::optional<std::string> read_stop_title(const std::filesystem::path& meeting_folder) {
    auto folder = open_meeting_folder(meeting_folder);
    if (!folder)
        return std::nullopt;
    auto file = open_stop_title(folder->get(), O_RDONLY);
    if (!file)
        return std::nullopt;
    std::array<std::byte, kStopTitleBytes> bytes{};
    auto got = base::pread_up_to(file->get(), bytes, 0);
    if (!got)
        return std::nullopt;
    std::string title(reinterpret_cast<const char*>(bytes.data()), *got);
    // Cuts at the first NUL. A title that fills all 512 bytes has none; find then answers npos,
    // and the minimum keeps the full size.
    title.resize(std::min(title.size(), title.find('\0')));
    if (title.empty())
        return std::nullopt;
    return title;
}

void remove_stop_title(const std::filesystem::path& meeting_folder) {
    // Goes by name, without the link count check of open_stop_title, and ignores failures.
    if (auto folder = open_meeting_folder(meeting_folder))
        (void)base::remove_entry_at(folder->get(), stop_title_file_name());
}

std::expected<base::UniqueFd, IoError> open_meeting_folder(
    const std::filesystem::path& meeting_folder, base::FolderOpen how) {
    // The data folder as given, then "meetings" and the meeting's own folder from its descriptor,
    // so that a link in either place is never followed.
    auto folder = base::open_folder_steps(meeting_folder, 2, how);
    // A link in the folder's place is refused as not a folder: tell it apart as missing.
    if (!folder && folder.error().os_code == ENOTDIR) {
        // Looks at the entry itself, not at what it points to. Only a link becomes ENOENT; a plain
        // file in the folder's place keeps ENOTDIR, and so does a case where the parent cannot be
        // opened. The difference matters to read_timing_file, which reads ENOENT as an empty list.
        auto parent = base::open_folder_steps(meeting_folder.parent_path(), 1);
        struct stat st {};
        if (parent &&
            ::fstatat(parent->get(), meeting_folder.filename().c_str(), &st, AT_SYMLINK_NOFOLLOW) ==
                0 &&
            S_ISLNK(st.st_mode))
            return std::unexpected(IoError::from_errno(ENOENT));
    }
    return folder;
}

std::expected<std::uint64_t, IoError> repair_voice_file(const std::filesystem::path& meeting_folder,
                                                        Voice voice) {
    auto folder = open_meeting_folder(meeting_folder);
    if (!folder)
        return std::unexpected(folder.error());
    return repair_voice_file_at(folder->get(), voice);
}

std::expected<std::uint64_t, IoError> repair_voice_file_at(int folder_fd, Voice voice) {
    // O_CREAT turns a missing WAV file into an empty one, which the steps below lengthen to a bare
    // header.
    auto wav = base::open_regular_at(folder_fd, voice_wav_file_name(voice), O_RDWR | O_CREAT);
    if (!wav)
        return std::unexpected(wav.error());
    auto length = file_length(wav->get());
    if (!length)
        return std::unexpected(length.error());
    // A file of 47 bytes has 3 after the header, so 2 count and it is cut to 46; one of 10 bytes
    // counts as 0 and grows to 44.
    const std::uint64_t data_bytes = wav_data_bytes(*length);
    if (auto r = set_length(wav->get(), data_bytes + kWavHeaderBytes); !r)
        return std::unexpected(r.error());
    if (auto r = base::pwrite_all(wav->get(), wav_header(data_bytes), 0); !r)
        return std::unexpected(r.error());
    // The WAV file is synced and closed before the timing file is touched, so the timing is cut to
    // match a length that is already settled.
    if (auto r = sync_fd(wav->get()); !r)
        return std::unexpected(r.error());
    if (auto r = wav->close(); !r)
        return std::unexpected(r.error());

    const std::uint64_t samples = data_bytes / 2;
    const std::string timing_name = timing_file_name(voice);
    std::uint64_t kept = 0;
    if (auto timing = base::open_regular_at(folder_fd, timing_name, O_RDONLY); timing) {
        // Keeps the leading run of records and stops at the first that points past the end,
        // dropping all after it. With 1,000 samples and records at 400, 800 and 1,200, two are
        // kept. A record exactly at the end stays.
        auto scanned = scan_timing_records(timing->get(), [&](const TimingRecord& record) {
            if (record.samples > samples)
                return false;
            ++kept;
            return true;
        });
        if (!scanned)
            return std::unexpected(scanned.error());
    } else if (timing.error().os_code != ENOENT) {
        // A missing timing file goes on with zero records kept; any other error stops here, before
        // the timing file is changed.
        return std::unexpected(timing.error());
    }

    // Opened a second time, now for writing, and made if missing.
    auto timing = base::open_regular_at(folder_fd, timing_name, O_WRONLY | O_CREAT);
    if (!timing)
        return std::unexpected(timing.error());
    // Counting in whole records also cuts off a torn tail: two kept records leave 32 bytes.
    if (auto r = set_length(timing->get(), kept * kTimingRecordBytes); !r)
        return std::unexpected(r.error());
    if (auto r = sync_fd(timing->get()); !r)
        return std::unexpected(r.error());
    if (auto r = timing->close(); !r)
        return std::unexpected(r.error());
    return samples;
}

std::expected<std::vector<TimingRecord>, IoError> read_timing_file(
    const std::filesystem::path& path) {
    // The path must lie in "<data>/meetings/<id>", as open_meeting_folder treats the parent's last
    // two steps specially. A failure to open the folder passes through read_timing_records too, so
    // a missing folder also gives an empty list.
    auto folder = open_meeting_folder(path.parent_path());
    if (!folder)
        return read_timing_records(std::unexpected(folder.error()));
    return read_timing_records(
        base::open_regular_at(folder->get(), path.filename().string(), O_RDONLY));
}

std::expected<std::vector<TimingRecord>, IoError> read_timing_file_at(int folder_fd, Voice voice) {
    return read_timing_records(base::open_regular_at(folder_fd, timing_file_name(voice), O_RDONLY));
}

std::vector<TimingRecord> timing_records_from_bytes(std::span<const std::byte> bytes) {
    // Bytes after the last whole record are ignored.
    const std::size_t count = bytes.size() / kTimingRecordBytes;
    std::vector<TimingRecord> records;
    records.reserve(count);
    for (std::size_t i = 0; i < count; ++i)
        records.push_back(record_at(bytes.data() + i * kTimingRecordBytes));
    return records;
}

namespace {

// The records within the lookup window of `t_us`, or the nearest one when none is that close, as
// indices [first, end) of a non-empty list.
std::pair<std::size_t, std::size_t> candidate_range(std::span<const TimingRecord> records,
                                                    std::uint64_t t_us) {
    // Both ends are clamped, as unsigned arithmetic would otherwise wrap: a position of 3 s gives
    // a window from 0 to 13 s.
    const std::uint64_t lo = t_us < kLookupWindowUs ? 0 : t_us - kLookupWindowUs;
    const std::uint64_t hi = t_us > std::numeric_limits<std::uint64_t>::max() - kLookupWindowUs
                                 ? std::numeric_limits<std::uint64_t>::max()
                                 : t_us + kLookupWindowUs;
    const auto begin = records.begin();
    // Two binary searches find the first record at or after `lo` and the first one after `hi`.
    // They count on sample times that do not decrease; with another order the indices still lie
    // within the list but may not mark the true window.
    const auto first = std::partition_point(
        begin, records.end(), [&](const TimingRecord& r) { return record_sample_time_us(r) < lo; });
    const auto end = std::partition_point(begin, records.end(), [&](const TimingRecord& r) {
        return record_sample_time_us(r) <= hi;
    });
    if (first < end)
        return {static_cast<std::size_t>(first - begin), static_cast<std::size_t>(end - begin)};
    // With nothing in the window, `first` is the record following it, or the list's end when all
    // records lie before it; the minimum then picks the last record. If the records stop at 5 s
    // and the position is 60 s, the last one is used.
    const auto index =
        std::min<std::size_t>(static_cast<std::size_t>(first - begin), records.size() - 1);
    return {index, index + 1};
}

// How far the capture clock runs ahead of the sample time at the record.
std::int64_t clock_offset(const TimingRecord& r) {
    // The unsigned difference wraps when the sample time is the larger, and the cast turns it into
    // the negative offset. A clock of 5,000,000 at 16,000 samples (1,000,000 µs) gives 4,000,000.
    return static_cast<std::int64_t>(r.clock_us - record_sample_time_us(r));
}

}  // namespace

// Takes the smallest offset in the window and adds the position, so a record whose clock was read
// late, and whose offset is therefore larger, does not move the answer. Offsets of 5,000,400 and
// 5,000,000 at position 2,000,000 give 7,000,000.
std::optional<std::uint64_t> clock_at_sample_zero(std::span<const TimingRecord> records,
                                                  std::uint64_t t_us) {
    if (records.empty())
        return std::nullopt;
    const auto [first, end] = candidate_range(records, t_us);
    std::int64_t d = std::numeric_limits<std::int64_t>::max();
    for (std::size_t i = first; i < end; ++i)
        d = std::min(d, clock_offset(records[i]));
    // A negative offset becomes a huge unsigned number, and the wrapping sum then subtracts it as
    // intended.
    return t_us + static_cast<std::uint64_t>(d);
}

// offsets_ runs parallel to the records, and block_min_[k] holds the minimum of the 32 offsets
// starting at 32 * k; the last block may be shorter. Seventy records give blocks of 32, 32 and 6.
ClockLookup::ClockLookup(std::span<const TimingRecord> records) : records_(records) {
    offsets_.reserve(records.size());
    for (const auto& r : records)
        offsets_.push_back(clock_offset(r));
    block_min_.reserve(records.size() / kBlock + 1);
    for (std::size_t at = 0; at < offsets_.size(); at += kBlock) {
        const auto block_end = std::min(at + kBlock, offsets_.size());
        block_min_.push_back(
            *std::min_element(offsets_.begin() + static_cast<std::ptrdiff_t>(at),
                              offsets_.begin() + static_cast<std::ptrdiff_t>(block_end)));
    }
}

std::optional<std::uint64_t> ClockLookup::at(std::uint64_t t_us) const {
    if (records_.empty())
        return std::nullopt;
    // The window is covered in three parts: single offsets up to a block boundary, whole blocks by
    // their minimum, then the single offsets left. For indices 30 to 99 that is 30 and 31, blocks
    // 1 and 2 (32 to 95), then 96 to 99.
    auto [i, end] = candidate_range(records_, t_us);
    std::int64_t d = std::numeric_limits<std::int64_t>::max();
    for (; i < end && i % kBlock != 0; ++i)
        d = std::min(d, offsets_[i]);
    // A block counts only when it lies wholly inside the window; otherwise its minimum could come
    // from a record outside and differ from clock_at_sample_zero.
    for (; i + kBlock <= end; i += kBlock)
        d = std::min(d, block_min_[i / kBlock]);
    for (; i < end; ++i)
        d = std::min(d, offsets_[i]);
    return t_us + static_cast<std::uint64_t>(d);
}

std::int64_t clock_at_sample_zero_for_echo(std::span<const TimingRecord> own,
                                           std::span<const TimingRecord> remote,
                                           std::uint64_t t_us) {
    const auto remote_clock = clock_at_sample_zero(remote, t_us);
    const auto own_clock = clock_at_sample_zero(own, t_us);
    if (!remote_clock || !own_clock)
        return 0;
    // Negative when the remote clock is behind: 7,000,000 against 7,250,000 gives -250,000. The 0
    // returned above for an empty list looks the same as two clocks that agree.
    return static_cast<std::int64_t>(*remote_clock - *own_clock);
}

}  // namespace sorvenda::recording_files
