#pragma once
// The shared state of one recording's files while the recording runs.
//
// The capture thread appends every chunk of both voices (write_capture_chunk); the status reads the
// levels, the heard fields and the write error; the stop finishes the files (finish_capture). All
// of them go through lock_capture_state. Lock order: the recording slot before this lock; no other
// lock is taken while it is held. Share the state with std::shared_ptr.

#include <cstddef>
#include <cstdint>
#include <exception>
#include <expected>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "base/errors.h"
#include "ports/capture_chunk.h"
#include "recording_files/buffered_file.h"
#include "recording_files/recording_files.h"

namespace sorvenda::capture {

using ports::CaptureChunk;
using ports::ChunkSink;

// Write buffer of each recording file: 32.768 seconds of audio in a WAV buffer.
inline constexpr std::size_t kRecordingWriteBufferBytes = 1'048'576;
// A chunk is heard when its largest absolute sample value exceeds this.
inline constexpr std::uint32_t kHeardThreshold = 164;
// The files are flushed and synced when the chunk clocks moved more than this past the last flush.
inline constexpr std::uint64_t kFlushIntervalUs = 1'999'999;

// The open files of one voice.
struct VoiceWriter {
    recording_files::BufferedFile wav;     // starts with the placeholder header
    recording_files::BufferedFile timing;  // starts empty
    std::uint64_t samples_written = 0;
    // Largest absolute sample value since the last take_voice_levels, 0 to 32,768.
    std::uint32_t level_peak = 0;
};

// Creates (or replaces) the voice's WAV file with the 44-byte header of an empty recording, and an
// empty timing file. When the timing file cannot be made, the WAV file stays with its header.
std::expected<VoiceWriter, base::IoError> create_voice_writer(
    const std::filesystem::path& meeting_folder, ports::Voice voice);

// The content of an open CaptureState.
struct CaptureContent {
    std::optional<std::uint64_t> own_heard_us;     // capture clock of the latest heard own chunk
    std::optional<std::uint64_t> remote_heard_us;  // the same for the remote voice
    VoiceWriter own_writer;
    VoiceWriter remote_writer;
    // The first failure of writing; once set, no audio or timing record is written any more.
    std::optional<std::string> write_error;
    std::uint64_t latest_clock_us = 0;      // largest chunk clock written so far
    std::uint64_t last_flush_clock_us = 0;  // latest_clock_us at the last successful flush

    VoiceWriter& writer(ports::Voice voice) {
        return voice == ports::Voice::Own ? own_writer : remote_writer;
    }
    std::optional<std::uint64_t>& heard_us(ports::Voice voice) {
        return voice == ports::Voice::Own ? own_heard_us : remote_heard_us;
    }
};

class CaptureGuard;

// Open from the start of the recording until finish_capture takes the content out; it never opens
// again. As the capture thread's chunk sink it forwards to write_capture_chunk.
class CaptureState final : public ChunkSink {
  public:
    CaptureState(VoiceWriter own, VoiceWriter remote);
    CaptureState(const CaptureState&) = delete;
    CaptureState& operator=(const CaptureState&) = delete;

    void write_chunk(const CaptureChunk& chunk) override;
    // The capture ended early: the write error becomes "録音のスレッドが止まりました: {cause}"
    // unless an earlier failure is there already.
    void capture_failed(std::string_view cause) override;

  private:
    friend class CaptureGuard;
    std::mutex mutex_;
    // Both guarded by mutex_.
    bool interrupted_ = false;  // a holder left by an exception
    std::optional<CaptureContent> content_;
};

// Holds the CaptureState lock. When the holder leaves by an exception the state is marked, and the
// next lock_capture_state turns the mark into the write error
// "録音の書き込みが途中で中断されました".
class CaptureGuard {
  public:
    explicit CaptureGuard(CaptureState& state);
    CaptureGuard(const CaptureGuard&) = delete;
    CaptureGuard& operator=(const CaptureGuard&) = delete;
    ~CaptureGuard();

    // Empty once the recording is finished.
    std::optional<CaptureContent>& content() { return state_.content_; }

  private:
    CaptureState& state_;
    std::unique_lock<std::mutex> lock_;
    int exceptions_at_entry_;
};

CaptureGuard lock_capture_state(CaptureState& state);

// Appends a chunk to its voice's files, or only notes whether it was heard once writing has failed;
// dropped after finish_capture. Never fails: the first failure goes into write_error.
void write_capture_chunk(CaptureState& state, const CaptureChunk& chunk);

// Writes out and syncs the own voice's WAV and timing files, then the remote voice's, stopping at
// the first failure. Marks the flush done only when all of them succeeded.
std::expected<void, base::IoError> flush_voice_writers(CaptureContent& content);

struct VoiceLevels {
    float own = 0;
    float remote = 0;
};

// √(peak / 32,768) per voice since the last call (0 to 1), then both peaks restart at 0. A finished
// state gives zeros.
VoiceLevels take_voice_levels(CaptureState& state);

struct RecordedSamples {
    std::uint64_t own = 0;
    std::uint64_t remote = 0;
};

// Ends the recording's writing: takes the content out (later chunks are dropped), flushes and
// closes the files ignoring their failures, then repairs the own voice's files and the remote
// voice's, returning their sample counts or the first repair failure. Call after the capture thread
// has ended; also works on a state that is already finished.
std::expected<RecordedSamples, base::IoError> finish_capture(
    CaptureState& state, const std::filesystem::path& meeting_folder);

}  // namespace sorvenda::capture
