/*
 * Removes the echo of the remote voice from the recorded own voice and writes the result as a new
 * WAV file. The own voice is read in order, 160 samples at a time; for each frame the matching
 * remote samples are fetched through a sliding window, at a shift derived from the two timing
 * tracks. Both go through the canceller, and the cleaned samples are written to a temporary file
 * that is renamed only after everything has succeeded. The canceller is borrowed from shared state
 * for the run and put back afterwards, so its adaptation carries over to the next one.
 */
#include "echo/echo_removal.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <new>
#include <utility>

#include "base/folder_fd.h"
#include "base/unique_fd.h"
#include "recording_files/buffered_file.h"
#include "recording_files/recording_files.h"

namespace sorvenda::echo {

namespace {

constexpr std::size_t kIoBufferBytes = 8192;
// In frames of 10 ms, so pause, cancel and progress are looked at once per 5 s of audio.
constexpr std::uint64_t kProgressEveryFrames = 500;
// The shift between the voices is worked out anew for each second of audio.
constexpr std::uint64_t kAlignEveryFrames = 100;
constexpr std::uint64_t kFrameDurationUs = 10'000;

// `out` must have room for `bytes.size() / 2` samples; an odd last byte is ignored. The bytes FE
// FF give 0xFFFE, which is -2. Each pair is read before its sample is stored, so `out` may be the
// same memory as `bytes`.
void decode_le_samples(std::span<const std::byte> bytes, std::int16_t* out) {
    const std::size_t count = bytes.size() / 2;
    for (std::size_t i = 0; i < count; ++i) {
        const auto lo = static_cast<std::uint16_t>(bytes[2 * i]);
        const auto hi = static_cast<std::uint16_t>(bytes[2 * i + 1]);
        out[i] = static_cast<std::int16_t>(static_cast<std::uint16_t>(lo | (hi << 8)));
    }
}

// The expected length is taken when a file is opened, so one that turns out shorter while being
// read is an error and is not filled up with silence.
base::IoError unexpected_end() {
    return base::IoError::other("the file ended before its expected length");
}

// A voice file opened for reading, with the bytes of samples its length gives.
struct VoiceFile {
    base::UniqueFd file;
    std::uint64_t data_bytes = 0;
};

// Opens the folder first and then the file relative to it, so the name is looked up in the folder
// actually held.
std::expected<VoiceFile, base::IoError> open_voice_file(const std::filesystem::path& path) {
    auto folder = recording_files::open_meeting_folder(path.parent_path());
    if (!folder)
        return std::unexpected(folder.error());
    auto file = base::open_regular_at(folder->get(), path.filename().string(), O_RDONLY);
    if (!file)
        return std::unexpected(file.error());
    // The size is asked of the open descriptor, so it belongs to the very file that will be read.
    struct stat st {};
    if (::fstat(file->get(), &st) != 0)
        return std::unexpected(base::IoError::from_errno(errno));
    return VoiceFile{std::move(*file),
                     recording_files::wav_data_bytes(static_cast<std::uint64_t>(st.st_size))};
}

std::expected<void, base::IoError> seek_to(int fd, std::uint64_t offset) {
    if (::lseek(fd, static_cast<off_t>(offset), SEEK_SET) < 0)
        return std::unexpected(base::IoError::from_errno(errno));
    return {};
}

// Reads exactly `out.size()` bytes at the current position.
std::expected<void, base::IoError> read_exactly(int fd, std::span<std::byte> out) {
    // A single read may return fewer bytes than asked for, so the rest is requested until the span
    // is empty.
    while (!out.empty()) {
        auto got = base::read_up_to(fd, out);
        if (!got)
            return std::unexpected(got.error());
        if (*got == 0)
            return std::unexpected(unexpected_end());
        out = out.subspan(*got);
    }
    return {};
}

// The far voice, read from its file through a window around the place the clocks point to, so
// that memory does not grow with the recording. The window keeps a second behind the frame, for
// the small steps back that clock drift makes, and slides forward reusing what it already holds.
class FarReader {
  public:
    static std::expected<FarReader, base::IoError> open(const std::filesystem::path& path) {
        auto voice = open_voice_file(path);
        if (!voice)
            return std::unexpected(voice.error());
        // A failed allocation is answered as ENOMEM like the other errors, instead of throwing.
        std::unique_ptr<std::int16_t[]> window(new (std::nothrow) std::int16_t[kWindowSamples]);
        if (!window)
            return std::unexpected(base::IoError::from_errno(ENOMEM));
        return FarReader(std::move(voice->file), voice->data_bytes / 2, std::move(window));
    }

    // far[160 × frame_index + shift + k] / 32768, silence outside the far voice.
    std::expected<void, base::IoError> fill(std::uint64_t frame_index, std::int64_t shift,
                                            Frame& frame) {
        // Positions are signed because a negative shift can put a frame before the first sample;
        // the length is capped to fit.
        const auto samples = static_cast<std::int64_t>(std::min<std::uint64_t>(
            samples_, static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())));
        const std::int64_t start = static_cast<std::int64_t>(frame_index * kFrameSamples) + shift;
        // The part of the frame that lies inside the far voice. With frame 0 and shift -80 the
        // frame covers [-80, 80), so `lo` is 0 and `hi` is 80, and the first 80 samples become
        // silence.
        const std::int64_t lo = std::clamp<std::int64_t>(start, 0, samples);
        const std::int64_t hi =
            std::clamp<std::int64_t>(start + static_cast<std::int64_t>(kFrameSamples), 0, samples);
        // Loads only when the needed part is not wholly in the window. A frame entirely outside
        // the far voice has `lo == hi` and reads nothing.
        if (lo < hi && (lo < base_ || hi > base_ + static_cast<std::int64_t>(count_))) {
            if (auto ok = load_from(std::max<std::int64_t>(0, lo - kKeptBehindSamples), samples);
                !ok)
                return ok;
        }
        // The window begins at far index `base_`, so subtracting that from the shift turns far
        // positions into window positions. Whatever falls outside the window here is also outside
        // the far voice, and becomes silence.
        fill_far_frame(std::span<const std::int16_t>(window_.get(), count_), frame_index,
                       shift - base_, frame);
        return {};
    }

  private:
    // 65,536 samples, about 4.1 s of audio in 128 KiB. It must exceed the second kept behind plus
    // one frame, or a load could not cover the frame that asked for it.
    static constexpr std::size_t kWindowSamples = 1 << 16;
    static constexpr std::int64_t kKeptBehindSamples = 16'000;

    FarReader(base::UniqueFd file, std::uint64_t samples, std::unique_ptr<std::int16_t[]> window)
        : file_(std::move(file)), samples_(samples), window_(std::move(window)) {}

    // Makes the window hold far[base, base + kWindowSamples), cut at the far voice's end.
    std::expected<void, base::IoError> load_from(std::int64_t base, std::int64_t samples) {
        const auto count = static_cast<std::size_t>(
            std::min<std::int64_t>(static_cast<std::int64_t>(kWindowSamples), samples - base));
        std::size_t kept = 0;
        const std::int64_t old_end = base_ + static_cast<std::int64_t>(count_);
        // Reuse works only when sliding forward; a base before the window, or at or past its end,
        // reads everything anew. Example: the window holds [143200, 208736) and a frame needs
        // [208640, 208800). The new base is 192640, so 16,096 samples are kept and 49,440 are
        // read.
        if (base >= base_ && base < old_end) {
            kept = std::min(static_cast<std::size_t>(old_end - base), count);
            // The old and new places can overlap, which memmove allows and memcpy does not.
            std::memmove(window_.get(), window_.get() + (base - base_),
                         kept * sizeof(std::int16_t));
        }
        // Until the read has worked the window holds only what was kept.
        base_ = base;
        count_ = kept;
        if (kept < count) {
            const std::uint64_t from = static_cast<std::uint64_t>(base) + kept;
            // Two bytes per sample after the header. The seek is needed each time because the file
            // position says nothing about the new base.
            if (auto ok = seek_to(file_.get(), recording_files::kWavHeaderBytes + 2 * from); !ok)
                return ok;
            const auto bytes =
                std::as_writable_bytes(std::span(window_.get() + kept, count - kept));
            if (auto ok = read_exactly(file_.get(), bytes); !ok)
                return ok;
            // On a little-endian machine the bytes read are already the samples; elsewhere they
            // are converted in place.
            if constexpr (std::endian::native != std::endian::little)
                decode_le_samples(bytes, window_.get() + kept);
        }
        count_ = count;
        return {};
    }

    base::UniqueFd file_;
    std::uint64_t samples_ = 0;
    std::unique_ptr<std::int16_t[]> window_;
    std::int64_t base_ = 0;  // far index of window_[0]
    std::size_t count_ = 0;
};

// The near voice, read frame by frame through a fixed buffer.
class NearReader {
  public:
    explicit NearReader(base::UniqueFd file) : file_(std::move(file)) {}

    // Reads the next `count` samples, at most `kFrameSamples`, and fills the rest of the frame
    // with silence, since the canceller takes whole frames only.
    std::expected<void, base::IoError> read_samples(std::size_t count, Frame& frame) {
        std::array<std::byte, 2 * kFrameSamples> bytes;
        std::span<std::byte> want(bytes.data(), 2 * count);
        std::size_t filled = 0;
        while (filled < want.size()) {
            // Both positions start at 0, so the first call reads from the file. A frame can
            // straddle two reads: after 25 frames, 8,000 bytes of a full 8,192-byte buffer are
            // used, so the next takes 192 bytes and then 128 from the following read.
            if (at_ == end_) {
                auto got = base::read_up_to(file_.get(), buffer_);
                if (!got)
                    return std::unexpected(got.error());
                if (*got == 0)
                    return std::unexpected(unexpected_end());
                at_ = 0;
                end_ = *got;
            }
            const std::size_t take = std::min(want.size() - filled, end_ - at_);
            std::copy_n(buffer_.begin() + static_cast<std::ptrdiff_t>(at_), take,
                        want.begin() + static_cast<std::ptrdiff_t>(filled));
            at_ += take;
            filled += take;
        }
        std::array<std::int16_t, kFrameSamples> samples;
        decode_le_samples(want, samples.data());
        // Dividing by 32768 maps -32768 to exactly -1.0 and keeps 32767 just below 1.0. Entries of
        // `samples` from `count` on were never set and are not read.
        for (std::size_t k = 0; k < kFrameSamples; ++k)
            frame[k] = k < count ? static_cast<float>(samples[k]) / 32768.0f : 0.0f;
        return {};
    }

  private:
    base::UniqueFd file_;
    std::array<std::byte, kIoBufferBytes> buffer_;
    std::size_t at_ = 0;
    std::size_t end_ = 0;
};

struct NearVoice {
    NearReader reader;
    std::uint64_t data_bytes = 0;
};

std::expected<NearVoice, base::IoError> open_near_voice(const std::filesystem::path& path) {
    auto voice = open_voice_file(path);
    if (!voice)
        return std::unexpected(voice.error());
    // The reader goes straight on from the current position, so the header has to be skipped
    // before it takes the file.
    if (auto ok = seek_to(voice->file.get(), recording_files::kWavHeaderBytes); !ok)
        return std::unexpected(ok.error());
    return NearVoice{NearReader(std::move(voice->file)), voice->data_bytes};
}

// Where the cleaned voice is written: its folder held (a meeting's work folder, reached without
// following a link), the temporary name beside the final one.
struct OutputPlace {
    base::UniqueFd folder;
    std::string name;
    std::string temp;
};

std::expected<OutputPlace, base::IoError> open_output_place(const std::filesystem::path& output) {
    auto folder = base::open_folder_steps(output.parent_path(), 3);
    if (!folder)
        return std::unexpected(folder.error());
    // Only the extension changes, e.g. voice.wav becomes voice.part. Being in the same folder lets
    // the final rename replace the output in one step.
    std::filesystem::path temp = output.filename();
    temp.replace_extension("part");
    return OutputPlace{std::move(*folder), output.filename().string(), temp.string()};
}

// Steps through the near voice frame by frame with the canceller. The output receives exactly the
// near voice's samples.
std::expected<void, ports::WorkError> clean_frames(
    EchoCanceller& canceller, NearVoice& near, FarReader& far,
    std::span<const recording_files::TimingRecord> own_timing,
    std::span<const recording_files::TimingRecord> remote_timing,
    recording_files::BufferedFile& out, ports::StageReporter& reporter,
    std::chrono::milliseconds pause_poll) {
    const std::uint64_t samples = near.data_bytes / 2;
    // Rounded up so that a short last frame is processed too: 401 samples make 3 frames of 160,
    // 160 and 81 samples. An empty voice makes none, so the loop and its division by `frames` are
    // skipped.
    const std::uint64_t frames = (samples + kFrameSamples - 1) / kFrameSamples;
    std::int64_t shift = 0;
    Frame near_frame{};
    Frame far_frame{};
    Frame cleaned{};
    std::array<std::byte, 2 * kFrameSamples> out_bytes;

    for (std::uint64_t a = 0; a < frames; ++a) {
        const auto n =
            static_cast<std::size_t>(std::min<std::uint64_t>(samples - kFrameSamples * a, 160));
        if (a % kProgressEveryFrames == 0) {
            // A pause holds the run here, waking at each poll interval; a cancel request ends the
            // wait, and the check after it then ends the run.
            while (reporter.paused() && !reporter.cancel_requested())
                reporter.wait_for_cancel(pause_poll);
            if (reporter.cancel_requested())
                return std::unexpected(ports::WorkError::cancelled());
            reporter.report(static_cast<float>(a) / static_cast<float>(frames));
        }
        // True for frame 0, so the shift is set before its first use. Later rounds follow the
        // drift between the two clocks; frame 100 asks for the offset at 1,000,000 µs.
        if (a % kAlignEveryFrames == 0) {
            shift = far_shift_samples(recording_files::clock_at_sample_zero_for_echo(
                own_timing, remote_timing, a * kFrameDurationUs));
        }
        if (auto ok = near.reader.read_samples(n, near_frame); !ok)
            return std::unexpected(echo_io_error(ok.error()));
        if (auto ok = far.fill(a, shift, far_frame); !ok)
            return std::unexpected(echo_io_error(ok.error()));
        // The canceller adapts from frame to frame, so the frames must reach it in order and
        // without gaps.
        if (auto ok = canceller.process(far_frame, near_frame, cleaned); !ok)
            return std::unexpected(
                ports::WorkError::failed(with_echo_detail(kEchoFailedSentence, ok.error())));
        // Writes only the `n` real samples, low byte first, so the silence that padded the last
        // frame does not lengthen the output.
        for (std::size_t k = 0; k < n; ++k) {
            const auto v = static_cast<std::uint16_t>(pcm16_from_cleaned(cleaned[k]));
            out_bytes[2 * k] = static_cast<std::byte>(v & 0xFF);
            out_bytes[2 * k + 1] = static_cast<std::byte>(v >> 8);
        }
        if (auto ok = out.write(std::span(out_bytes.data(), 2 * n)); !ok)
            return std::unexpected(echo_io_error(ok.error()));
    }
    reporter.report(1.0f);
    return {};
}

}  // namespace

// Leaves the state empty, and the caller owns the canceller until it is put back. The lock covers
// only the move, so a long run does not block others; one that takes meanwhile gets null and has
// to create its own.
std::unique_ptr<EchoCanceller> EchoCancellerState::take() {
    std::scoped_lock lock(mutex_);
    return std::move(canceller_);
}

void EchoCancellerState::put_back(std::unique_ptr<EchoCanceller> canceller) {
    // Declared outside the locked block so that a canceller being replaced is destroyed after the
    // mutex is released. When two runs put one back, the later stays.
    std::unique_ptr<EchoCanceller> dropped;
    {
        std::scoped_lock lock(mutex_);
        dropped = std::exchange(canceller_, std::move(canceller));
    }
}

// Also false while a run has the canceller out.
bool EchoCancellerState::holds_canceller() const {
    std::scoped_lock lock(mutex_);
    return canceller_ != nullptr;
}

std::vector<std::int16_t> samples_from_le_bytes(std::span<const std::byte> bytes) {
    std::vector<std::int16_t> samples(bytes.size() / 2);
    decode_le_samples(bytes, samples.data());
    return samples;
}

// A full disk keeps its own kind of error; every other cause is added as detail to the general
// echo sentence.
ports::WorkError echo_io_error(const base::IoError& error) {
    if (base::is_disk_full_io(error))
        return ports::WorkError::disk_full();
    return ports::WorkError::failed(base::with_io_detail(kEchoFailedSentence, error));
}

std::string with_echo_detail(std::string_view sentence, const CancellerError& error) {
    return base::with_text_detail(sentence, error.text());
}

// Converts a clock offset in microseconds to a shift in 16 kHz samples, with the sign turned:
// 50,000 µs gives -800, so the frame takes far samples from 50 ms earlier. Fractions are cut
// toward zero: 100 µs is -1.6 samples and gives -1.
std::int64_t far_shift_samples(std::int64_t offset_us) {
    // The largest offset whose product with 16,000 still fits in 64 bits. Clamping also keeps the
    // negation from overflowing at the lowest value.
    constexpr std::int64_t limit = std::numeric_limits<std::int64_t>::max() / 16'000;
    const std::int64_t clamped = std::clamp(offset_us, -limit, limit);
    return (-clamped) * 16'000 / 1'000'000;
}

// `shift` is relative to the start of `far`, which may itself be only a window of the whole voice.
void fill_far_frame(std::span<const std::int16_t> far, std::uint64_t frame_index,
                    std::int64_t shift, Frame& frame) {
    const auto far_size = static_cast<std::int64_t>(far.size());
    const std::int64_t start = static_cast<std::int64_t>(frame_index * kFrameSamples) + shift;
    for (std::size_t k = 0; k < kFrameSamples; ++k) {
        const std::int64_t index = start + static_cast<std::int64_t>(k);
        frame[k] = index >= 0 && index < far_size
                       ? static_cast<float>(far[static_cast<std::size_t>(index)]) / 32768.0f
                       : 0.0f;
    }
}

std::int16_t pcm16_from_cleaned(float value) {
    // Tested first because clamp lets NaN through, and converting NaN to an integer is undefined.
    if (std::isnan(value))
        return 0;
    // Scaled by 32767 so that 1.0 still fits in 16 bits; the fraction is cut off, so 0.5 gives
    // 16383.
    return static_cast<std::int16_t>(std::clamp(value, -1.0f, 1.0f) * 32767.0f);
}

std::expected<void, ports::WorkError> remove_echo(
    EchoCancellerState& state, const std::filesystem::path& own_wav,
    const std::filesystem::path& remote_wav,
    std::span<const recording_files::TimingRecord> own_timing,
    std::span<const recording_files::TimingRecord> remote_timing,
    const std::filesystem::path& output, ports::StageReporter& reporter,
    std::chrono::milliseconds pause_poll) {
    // Both voices are opened before the output is created, so a missing or unreadable input leaves
    // no temporary behind.
    auto far = FarReader::open(remote_wav);
    if (!far)
        return std::unexpected(echo_io_error(far.error()));
    auto near = open_near_voice(own_wav);
    if (!near)
        return std::unexpected(echo_io_error(near.error()));

    auto place = open_output_place(output);
    if (!place)
        return std::unexpected(echo_io_error(place.error()));
    // The temporary is this stage's own: one left by an earlier run is written over.
    auto made =
        base::open_regular_at(place->folder.get(), place->temp, O_WRONLY | O_CREAT | O_TRUNC);
    if (!made)
        return std::unexpected(echo_io_error(made.error()));
    auto out = recording_files::BufferedFile(std::move(*made), kIoBufferBytes);
    const auto remove_temp = [&] { (void)base::remove_entry_at(place->folder.get(), place->temp); };
    // The cleaned voice is as long as the near one, so the header can carry its final size from
    // the start and needs no rewriting.
    if (auto ok = out.write(recording_files::wav_header(near->data_bytes)); !ok) {
        (void)out.close();
        remove_temp();
        return std::unexpected(echo_io_error(ok.error()));
    }

    // Starts as success; the first failure below is the one that is answered.
    std::expected<void, ports::WorkError> result;
    std::unique_ptr<EchoCanceller> canceller = state.take();
    // Empty on the first run, or while another run has the canceller.
    if (!canceller) {
        auto made = EchoCanceller::create();
        if (made)
            canceller = std::move(*made);
        else
            result = std::unexpected(
                ports::WorkError::failed(with_echo_detail(kEchoFailedSentence, made.error())));
    }
    if (canceller) {
        result = clean_frames(*canceller, *near, *far, own_timing, remote_timing, out, reporter,
                              pause_poll);
        // Put back whatever the outcome, so a cancelled run also keeps what the canceller has
        // adapted to.
        state.put_back(std::move(canceller));
    }

    if (result) {
        // The cleaned track must never be seen half-written under its own name.
        if (auto ok = out.sync(); !ok)
            result = std::unexpected(echo_io_error(ok.error()));
    }
    // Closed on failure too, before the temporary is removed. A close error counts only when
    // nothing failed earlier.
    auto closed = out.close();
    if (result && !closed)
        result = std::unexpected(echo_io_error(closed.error()));
    if (!result) {
        // The final name has not been touched yet, so a cleaned track from an earlier run survives
        // a failed or cancelled one.
        remove_temp();
        return result;
    }

    // Both names are resolved in the folder held since the start. Syncing it after the rename
    // makes the new name last through a power loss; a failure there is ignored, as the track is
    // already in place.
    const int folder = place->folder.get();
    if (::renameat(folder, place->temp.c_str(), folder, place->name.c_str()) != 0)
        return std::unexpected(echo_io_error(base::IoError::from_errno(errno)));
    (void)::fsync(folder);
    return {};
}

}  // namespace sorvenda::echo
