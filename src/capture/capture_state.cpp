/*
 * Writes the chunks of two voices into a WAV and a timing file each, and keeps the levels, heard
 * times and first write error beside them. A chunk enters through write_capture_chunk, updates the
 * heard time, then goes to its voice's files, with a sync of all four files about every two
 * seconds of chunk clock. Access to the shared content goes through a CaptureGuard, which holds
 * the mutex and notes a holder that left by an exception. finish_capture takes the content out for
 * good, closes the files and repairs them from disk.
 */
#include "capture/capture_state.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <span>

#include <fmt/format.h>

#include "recording_files/recording_files.h"

namespace sorvenda::capture {

using base::IoError;

namespace {

std::uint32_t peak_of(const std::vector<std::int16_t>& samples) {
    std::uint32_t peak = 0;
    for (const std::int16_t s : samples) {
        // Widened first, because the magnitude of -32,768 does not fit in 16 bits.
        const auto magnitude = static_cast<std::uint32_t>(std::abs(static_cast<std::int32_t>(s)));
        peak = std::max(peak, magnitude);
    }
    return peak;
}

std::expected<void, IoError> append_samples(recording_files::BufferedFile& wav,
                                            const std::vector<std::int16_t>& samples) {
    // WAV samples are little-endian, so a little-endian machine can write the memory as it is;
    // others swap byte by byte.
    if constexpr (std::endian::native == std::endian::little) {
        return wav.write(std::as_bytes(std::span(samples)));
    } else {
        std::vector<std::byte> bytes(samples.size() * 2);
        for (std::size_t i = 0; i < samples.size(); ++i) {
            const auto u = static_cast<std::uint16_t>(samples[i]);
            bytes[2 * i] = std::byte(u & 0xFF);
            bytes[2 * i + 1] = std::byte(u >> 8);
        }
        return wav.write(bytes);
    }
}

std::expected<void, IoError> append_record(recording_files::BufferedFile& timing,
                                           const ports::TimingRecord& record) {
    std::array<std::byte, recording_files::kTimingRecordBytes> bytes{};
    // Two 64-bit little-endian numbers, the clock in bytes 0 to 7 and the sample count in bytes 8
    // to 15. A count of 1,600 (0x640) is stored as 40 06 and six zero bytes.
    for (int i = 0; i < 8; ++i) {
        bytes[i] = std::byte((record.clock_us >> (8 * i)) & 0xFF);
        bytes[8 + i] = std::byte((record.samples >> (8 * i)) & 0xFF);
    }
    return timing.write(bytes);
}

std::expected<void, IoError> append_chunk(CaptureContent& content, const CaptureChunk& chunk) {
    VoiceWriter& writer = content.writer(chunk.voice);
    writer.level_peak = std::max(writer.level_peak, peak_of(chunk.samples));
    if (auto r = append_samples(writer.wav, chunk.samples); !r)
        return r;
    // Counted before the record is made, so each record holds the voice's total including its own
    // chunk: two chunks of 1,600 samples give records of 1,600 and 3,200.
    writer.samples_written += chunk.samples.size();
    if (auto r = append_record(writer.timing, {chunk.clock_us, writer.samples_written}); !r)
        return r;
    content.latest_clock_us = std::max(content.latest_clock_us, chunk.clock_us);
    // The unsigned subtraction cannot wrap: the last flush clock is only ever copied from
    // latest_clock_us, which never goes down. After a flush at 0, a clock of 1,999,999 does not
    // flush and 2,000,000 does.
    if (content.latest_clock_us - content.last_flush_clock_us > kFlushIntervalUs)
        return flush_voice_writers(content);
    return {};
}

float level_of(std::uint32_t peak) {
    // The square root lifts quiet sounds: a peak of 8,192 is 0.25 of full scale and gives 0.5.
    return std::sqrt(std::min(1.0f, static_cast<float>(peak) / 32768.0f));
}

}  // namespace

std::expected<VoiceWriter, IoError> create_voice_writer(const std::filesystem::path& meeting_folder,
                                                        ports::Voice voice) {
    auto wav = recording_files::BufferedFile::create_new(
        recording_files::voice_wav_path(meeting_folder, voice), kRecordingWriteBufferBytes);
    if (!wav)
        return std::unexpected(wav.error());
    // The header goes out before the timing file is created, so a failure there still leaves a WAV
    // file with its header.
    if (auto r = wav->write(recording_files::wav_header(0)); !r)
        return std::unexpected(r.error());
    if (auto r = wav->flush_buffer(); !r)
        return std::unexpected(r.error());
    auto timing = recording_files::BufferedFile::create_new(
        recording_files::timing_file_path(meeting_folder, voice), kRecordingWriteBufferBytes);
    if (!timing)
        return std::unexpected(timing.error());
    return VoiceWriter{.wav = std::move(*wav),
                       .timing = std::move(*timing),
                       .samples_written = 0,
                       .level_peak = 0};
}

CaptureState::CaptureState(VoiceWriter own, VoiceWriter remote)
    : content_(CaptureContent{.own_heard_us = std::nullopt,
                              .remote_heard_us = std::nullopt,
                              .own_writer = std::move(own),
                              .remote_writer = std::move(remote),
                              .write_error = std::nullopt,
                              .latest_clock_us = 0,
                              .last_flush_clock_us = 0}) {}

void CaptureState::write_chunk(const CaptureChunk& chunk) {
    write_capture_chunk(*this, chunk);
}

void CaptureState::capture_failed(std::string_view cause) {
    auto guard = lock_capture_state(*this);
    auto& content = guard.content();
    // The first error is kept, since it is the one that stopped the writing; a finished state has
    // nowhere to put a cause.
    if (content && !content->write_error)
        content->write_error = fmt::format("録音のスレッドが止まりました: {}", cause);
}

CaptureGuard::CaptureGuard(CaptureState& state)
    : state_(state), lock_(state.mutex_), exceptions_at_entry_(std::uncaught_exceptions()) {
    if (state_.interrupted_) {
        if (state_.content_ && !state_.content_->write_error)
            state_.content_->write_error = "録音の書き込みが途中で中断されました";
        state_.interrupted_ = false;
    }
}

CaptureGuard::~CaptureGuard() {
    // Members are destroyed after this body, so the mark is still set under the lock.
    if (std::uncaught_exceptions() > exceptions_at_entry_)
        state_.interrupted_ = true;
}

CaptureGuard lock_capture_state(CaptureState& state) {
    // The guard cannot be copied or moved; returning it directly builds it in the caller's
    // variable.
    return CaptureGuard(state);
}

void write_capture_chunk(CaptureState& state, const CaptureChunk& chunk) {
    auto guard = lock_capture_state(state);
    auto& content = guard.content();
    if (!content)
        return;
    // Comes before the write_error check, so the heard times go on after writing has failed. A
    // peak of 165 counts as heard, 164 does not.
    if (!chunk.samples.empty() && peak_of(chunk.samples) > kHeardThreshold) {
        auto& heard = content->heard_us(chunk.voice);
        heard = std::max(heard.value_or(0), chunk.clock_us);
    }
    if (content->write_error)
        return;
    // Also catches a failed periodic sync, which stops all later writing in the same way.
    if (auto r = append_chunk(*content, chunk); !r)
        content->write_error = fmt::format("録音をファイルへ書き込めません: {}", r.error().text());
}

std::expected<void, IoError> flush_voice_writers(CaptureContent& content) {
    for (recording_files::BufferedFile* file :
         {&content.own_writer.wav, &content.own_writer.timing, &content.remote_writer.wav,
          &content.remote_writer.timing}) {
        if (auto r = file->sync(); !r)
            return r;
    }
    content.last_flush_clock_us = content.latest_clock_us;
    return {};
}

VoiceLevels take_voice_levels(CaptureState& state) {
    auto guard = lock_capture_state(state);
    auto& content = guard.content();
    if (!content)
        return {};
    // Reading and restarting happen under one lock, so no chunk's peak falls between them.
    const VoiceLevels levels{level_of(content->own_writer.level_peak),
                             level_of(content->remote_writer.level_peak)};
    content->own_writer.level_peak = 0;
    content->remote_writer.level_peak = 0;
    return levels;
}

std::expected<RecordedSamples, IoError> finish_capture(
    CaptureState& state, const std::filesystem::path& meeting_folder) {
    std::optional<CaptureContent> content;
    {
        auto guard = lock_capture_state(state);
        // Only the exchange happens under the lock. The slow syncing and closing run on the local
        // copy, while a late chunk finds the state empty and is dropped.
        content = std::exchange(guard.content(), std::nullopt);
    }
    if (content) {
        // The repair below works from whatever reached the disk.
        (void)flush_voice_writers(*content);
        for (recording_files::BufferedFile* file :
             {&content->own_writer.wav, &content->own_writer.timing, &content->remote_writer.wav,
              &content->remote_writer.timing})
            (void)file->close();
    }
    // Works from the paths and not from the content, which is why a second call on a finished
    // state still returns counts. The files are closed by now.
    auto own = recording_files::repair_voice_file(meeting_folder, ports::Voice::Own);
    if (!own)
        return std::unexpected(own.error());
    auto remote = recording_files::repair_voice_file(meeting_folder, ports::Voice::Remote);
    if (!remote)
        return std::unexpected(remote.error());
    return RecordedSamples{.own = *own, .remote = *remote};
}

}  // namespace sorvenda::capture
