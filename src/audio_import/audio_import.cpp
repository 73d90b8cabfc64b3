/*
 * Turns one audio file into a stored meeting. import_audio_file checks the source, then pulls
 * packets through the decoder, which pushes mono blocks into ResamplingWriter; the writer
 * resamples them and appends the samples to a temporary file. Only when that file is finished and
 * its sample count known are the meeting's row and folder made and the file moved in, so earlier
 * failures have nothing to undo in the store. Failures of the lower layers are turned into
 * ImportError where they occur.
 */
#include "audio_import/audio_import.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <string>
#include <system_error>
#include <vector>

#include "audio_import/audio_decoder.h"
#include "audio_import/audio_sniff.h"
#include "audio_import/import_resampler.h"
#include "base/unicode.h"
#include "base/unique_fd.h"
#include "meeting_core/meeting/meeting_title.h"
#include "meeting_core/meeting/schedule_label.h"
#include "recording_files/recording_files.h"
#include "store/meetings.h"

namespace sorvenda::audio_import {

namespace {

// Opens the chosen file for reading. Non-blocking, so that a FIFO (which would wait for a writer)
// cannot hang the import, and then only a regular file is kept, back in blocking mode; a folder is
// EISDIR, anything else not a regular file. The error is OpenFailed's.
std::expected<base::UniqueFd, base::IoError> open_source(const std::filesystem::path& source) {
    auto fd = base::open_fd(source, O_RDONLY | O_NONBLOCK);
    if (!fd)
        return fd;
    struct stat st {};
    // Asked of the open descriptor rather than the path, so the type checked is that of the file
    // that will be read, even if the path is replaced meanwhile.
    if (::fstat(fd->get(), &st) != 0)
        return std::unexpected(base::IoError::from_errno(errno));
    if (S_ISDIR(st.st_mode))
        return std::unexpected(base::IoError::from_errno(EISDIR));
    if (!S_ISREG(st.st_mode))
        return std::unexpected(base::IoError::other("not a regular file"));
    // The flags are read first so that only O_NONBLOCK is cleared and the others stay as they
    // were.
    const int flags = ::fcntl(fd->get(), F_GETFL);
    if (flags < 0 || ::fcntl(fd->get(), F_SETFL, flags & ~O_NONBLOCK) != 0)
        return std::unexpected(base::IoError::from_errno(errno));
    return fd;
}

// Resamples each decoded block and appends it to the temporary file as it comes.
class ResamplingWriter final : public MonoBlockSink {
  public:
    ResamplingWriter(ImportTempFile& file, std::uint64_t limit) : file_(file), limit_(limit) {}

    bool take_block(std::uint32_t sample_rate_hz, std::span<const float> mono) override {
        // The sample rate is known only once a block has been decoded, so the first block creates
        // the resampler. It is built for that one rate, which is why a later block with another
        // rate ends the import.
        if (!resampler_) {
            auto made = new_import_resampler(sample_rate_hz);
            if (!made) {
                failure_ = ImportError::undecodable(made.error().text());
                return false;
            }
            resampler_ = std::move(*made);
            rate_hz_ = sample_rate_hz;
        } else if (sample_rate_hz != rate_hz_) {
            failure_ = ImportError::undecodable("途中で音の周波数が変わっています");
            return false;
        }
        resample_block(*resampler_, mono, out_);
        return write();
    }

    // To be called once after the decoder's End, for what the resampler still holds. Without a
    // resampler no block ever came: the total stays 0 and the import answers that there is no
    // audio.
    bool flush() {
        if (!resampler_)
            return true;
        flush_import_resampler(*resampler_, out_);
        return write();
    }

    std::uint64_t total() const { return total_; }
    // Set whenever take_block or flush has answered false, so the import may dereference it then,
    // and only then.
    std::optional<ImportError>& failure() { return failure_; }

  private:
    bool write() {
        if (auto written = write_import_samples(out_, total_, limit_, file_); !written) {
            failure_ = std::move(written.error());
            return false;
        }
        return true;
    }

    ImportTempFile& file_;
    std::uint64_t limit_;
    std::optional<ImportResampler> resampler_;
    std::uint32_t rate_hz_ = 0;
    std::vector<std::int16_t> out_;
    std::uint64_t total_ = 0;
    std::optional<ImportError> failure_;
};

std::string lossy_text(std::string_view bytes) {
    if (base::is_valid_utf8(bytes))
        return std::string(bytes);
    std::string text;
    // The loop has no step of its own: decode_utf8_at moves pos past what it read.
    for (std::size_t pos = 0; pos < bytes.size();)
        base::append_utf8(text, base::decode_utf8_at(bytes, pos));
    return text;
}

// The last component of the path, without trailing separators; none for "." and "..".
std::string last_component(const std::filesystem::path& path) {
    std::string_view s = path.native();
    // "/music/talk.m4a//" is cut to "/music/talk.m4a" and gives "talk.m4a". A lone "/" is kept by
    // the size check and gives an empty name.
    while (s.size() > 1 && s.back() == '/')
        s.remove_suffix(1);
    const std::size_t slash = s.rfind('/');
    std::string_view name = slash == std::string_view::npos ? s : s.substr(slash + 1);
    if (name == "." || name == "..")
        return {};
    return std::string(name);
}

// Whole seconds, the fraction dropped. When there is no answer, imported_started_at falls back to
// the current time.
std::optional<std::int64_t> modified_at(int fd) {
    struct stat st {};
    if (::fstat(fd, &st) != 0)
        return std::nullopt;
    return static_cast<std::int64_t>(st.st_mtim.tv_sec);
}

// What the database layer reports for a read that found no row.
store::DbError no_rows_error() {
    return store::DbError{store::kConversionFailureCode, "Query returned no rows"};
}

}  // namespace

std::int64_t import_duration_seconds(std::uint64_t samples) {
    // Adding half a second before the integer division does the rounding: 24000 samples give 32000
    // / 16000 = 2, 23999 give 1, and fewer than 8000 give 0.
    return static_cast<std::int64_t>((samples + 8000) / 16000);
}

std::int64_t imported_started_at(std::optional<std::int64_t> modified,
                                 std::int64_t duration_seconds, std::int64_t now) {
    // Modified at 1000 with 90 seconds of audio gives 910. With 1000 seconds the start would be 0,
    // which is refused in favour of now.
    if (modified && *modified <= now && *modified - duration_seconds > 0)
        return *modified - duration_seconds;
    return now;
}

std::string imported_meeting_title(const std::filesystem::path& source, std::int64_t started_at,
                                   std::int32_t utc_offset_seconds) {
    // The stem is taken from the last component because a path ending in a separator has an empty
    // stem of its own. "talk.final.m4a" gives "talk.final"; only the last extension goes.
    const std::string name = last_component(source);
    const std::string stem =
        name.empty() ? std::string() : std::filesystem::path(name).stem().string();
    const std::string automatic = meeting::default_meeting_title(started_at, utc_offset_seconds);
    return meeting::normalise_meeting_title(lossy_text(stem), automatic).text;
}

std::string audio_file_display_name(const std::filesystem::path& path) {
    return lossy_text(last_component(path));
}

std::expected<store::MeetingRecord, ImportError> import_audio_file(
    const ImportContext& context, const std::filesystem::path& source) {
    if (context.recording_in_progress())
        return std::unexpected(ImportError::recording_in_progress());

    auto meetings = recording_files::open_meetings_folder(context.data_dir, true);
    if (!meetings)
        return std::unexpected(import_error_from_io(std::move(meetings.error())));

    // Before the temporary file: a source that cannot be opened leaves nothing to clean up.
    auto src = open_source(source);
    if (!src)
        return std::unexpected(ImportError::open_failed(std::move(src.error())));

    // From here on the temporary file goes away with every failure.
    auto temp = ImportTempFile::create(meetings->get(), context.append);
    if (!temp)
        return std::unexpected(import_error_from_io(std::move(temp.error())));

    std::array<std::byte, kSniffBytes> head{};
    auto got = base::read_up_to(src->get(), head);
    if (!got)
        return std::unexpected(ImportError::open_failed(std::move(got.error())));
    // Only the bytes actually read are judged: a file shorter than the buffer leaves zeros behind
    // them that are not its content.
    if (!sniff_audio_format(std::span(head).first(*got)))
        return std::unexpected(ImportError::unsupported());
    // Sniffing moved the file offset, and the decoder expects the descriptor at the file's start.
    if (::lseek(src->get(), 0, SEEK_SET) != 0)
        return std::unexpected(ImportError::open_failed(base::IoError::from_errno(errno)));

    std::uint64_t total = 0;
    {
        // The decoder borrows the descriptor of src and the writer refers to temp. Both end with
        // this block, before the temporary file is finished and moved; only the total is carried
        // out.
        auto decoder = AudioDecoder::open(src->get());
        if (!decoder)
            return std::unexpected(ImportError::undecodable(decoder.error().text));

        // The header has to come before the samples, but their number is known only after
        // decoding, so it is written for 0 samples here and the total goes to finish below.
        if (auto header = temp->append(recording_files::wav_header(0)); !header)
            return std::unexpected(import_error_from_io(std::move(header.error())));

        ResamplingWriter writer(*temp, context.sample_limit);
        for (;;) {
            if (context.recording_in_progress())
                return std::unexpected(ImportError::recording_started());
            auto step = decoder->decode_next_packet(writer);
            if (!step)
                return std::unexpected(ImportError::undecodable(step.error().text));
            // Stopped says only that the sink refused a block; the reason is in the writer.
            if (*step == AudioDecoder::Step::Stopped)
                return std::unexpected(std::move(*writer.failure()));
            if (*step == AudioDecoder::Step::End)
                break;
        }
        if (!writer.flush())
            return std::unexpected(std::move(*writer.failure()));
        total = writer.total();
    }
    // Decoding can reach its end without a single sample, for instance when every packet was
    // skipped as damaged. This is caught before a meeting exists.
    if (total == 0)
        return std::unexpected(ImportError::no_audio());
    if (auto finished = temp->finish(total); !finished)
        return std::unexpected(import_error_from_io(std::move(finished.error())));

    const std::int64_t now = context.now();
    const std::int64_t duration_seconds = import_duration_seconds(total);
    // The modification time comes from the descriptor that was decoded, so src has to stay open
    // until here.
    const std::int64_t started_at =
        imported_started_at(modified_at(src->get()), duration_seconds, now);
    const std::string title = imported_meeting_title(source, started_at, context.utc_offset());

    // The helper is given three steps: insert the row and answer its id, delete the row of a given
    // id, and turn an I/O error into an ImportError.
    auto made = recording_files::insert_with_new_meeting_folder(
        meetings->get(),
        [&]() -> std::expected<std::int64_t, ImportError> {
            auto inserted =
                store::insert_imported_meeting(context.store, title, started_at, duration_seconds);
            if (!inserted)
                return std::unexpected(import_error_from_store(std::move(inserted.error())));
            return *inserted;
        },
        [&](std::int64_t taken) { (void)store::delete_meeting_rows(context.store, taken); },
        [](base::IoError error) { return import_error_from_io(std::move(error)); });
    if (!made)
        return std::unexpected(std::move(made.error()));
    const std::int64_t meeting_id = made->id;
    base::UniqueFd folder = std::move(made->folder);

    // The own voice goes last and is tried only when the empty remote voice was written, so a
    // failure in either step means that the recording is not in the folder.
    std::expected<void, base::IoError> placed = write_new_empty_remote_voice_at(folder.get());
    if (placed)
        placed = move_import_to_new_own_voice_at(*temp, folder.get());
    if (!placed) {
        (void)store::delete_meeting_rows(context.store, meeting_id);
        // Only the remote voice can be this import's: own_voice.wav is there only when the move
        // worked.
        const std::array<std::string, 1> made_here{
            recording_files::voice_wav_file_name(recording_files::Voice::Remote)};
        folder.reset();
        recording_files::remove_created_meeting_folder(meetings->get(), meeting_id, made_here);
        return std::unexpected(import_error_from_io(std::move(placed.error())));
    }
    // Said only once both files are in place. From here the audio belongs to the meeting, and an
    // error while reading the row back does not remove it.
    temp->moved_away();

    auto record = store::read_meeting(context.store, meeting_id);
    if (!record)
        return std::unexpected(import_error_from_store(std::move(record.error())));
    // The read has two ways to fail: the outer result carries a store error, while an empty inner
    // one means that the row is no longer there.
    if (!*record)
        return std::unexpected(ImportError::store(store::StoreError::sqlite(no_rows_error())));
    store::MeetingRecord meeting = std::move(**record);
    // The label depends on the current time and the UTC offset, so it is worked out here for the
    // answer; a meeting without a scheduled time gets none.
    meeting.scheduled = meeting.scheduled_at
                            ? std::optional(meeting::schedule_label(
                                  *meeting.scheduled_at, context.now(), context.utc_offset()))
                            : std::nullopt;
    return meeting;
}

}  // namespace sorvenda::audio_import
