#pragma once
// Echo removal: the microphone's recording (own voice, the near end) also holds what the
// loudspeakers played (remote voice, the far end). remove_echo feeds both, 10 ms at a time, through
// the echo canceller and writes the cleaned own voice as a new WAV file with exactly the own file's
// number of samples. The far voice is read where the timing records say it was heard.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/errors.h"
#include "echo/echo_canceller.h"
#include "ports/stage_reporter.h"
#include "ports/work_error.h"
#include "recording_files/recording_files.h"

namespace sorvenda::echo {

inline constexpr std::string_view kEchoFailedSentence = "回り込みを除けませんでした";
inline constexpr std::chrono::milliseconds kPausePoll{25};

// The echo remover's state between runs: the canceller, with everything it has adapted, or none
// before the first run. Thread-safe; the lock is held only to take the canceller out or put it
// back, never while audio is processed.
class EchoCancellerState {
  public:
    // Leaves the state empty.
    std::unique_ptr<EchoCanceller> take();
    // Replaces whatever is there.
    void put_back(std::unique_ptr<EchoCanceller> canceller);
    bool holds_canceller() const;

  private:
    mutable std::mutex mutex_;
    std::unique_ptr<EchoCanceller> canceller_;  // guarded by mutex_
};

// Cleans `own_wav` of the echo of `remote_wav` into `output`. Samples are taken from everything
// after the first 44 bytes of each file, never from the header. Both voices stream from their
// files through fixed buffers, so memory does not grow with the length of the recording. The result
// is written to the output path with the extension "part" and renamed to `output` only on success;
// on failure or cancel the temporary file is removed (except after a failed rename) and the input
// files are never changed. The reporter is asked every 5 seconds of audio: while paused() it waits
// in `pause_poll` steps of its wait_for_cancel(), which a cancel cuts short; cancel_requested()
// then ends the run with Cancelled. Errors: DiskFull for
// a full disk, Failed with "回り込みを除けませんでした（詳細: …）" for other file or canceller
// failures, Cancelled.
std::expected<void, ports::WorkError> remove_echo(
    EchoCancellerState& state, const std::filesystem::path& own_wav,
    const std::filesystem::path& remote_wav,
    std::span<const recording_files::TimingRecord> own_timing,
    std::span<const recording_files::TimingRecord> remote_timing,
    const std::filesystem::path& output, ports::StageReporter& reporter,
    std::chrono::milliseconds pause_poll = kPausePoll);

// Little-endian byte pairs as signed 16-bit samples; a last odd byte is ignored.
std::vector<std::int16_t> samples_from_le_bytes(std::span<const std::byte> bytes);

// DiskFull for a full disk, else Failed with the sentence and the error's text.
ports::WorkError echo_io_error(const base::IoError& error);

// "{}（詳細: {}）" with the sentence and the canceller's error text.
std::string with_echo_detail(std::string_view sentence, const CancellerError& error);

// How many samples the far voice is read ahead of the near voice, for a remote-minus-own clock
// difference of `offset_us`: (−offset) × 16000 / 1000000, truncated toward zero. Offsets beyond
// what any recording can hold are clamped so that the arithmetic cannot overflow.
std::int64_t far_shift_samples(std::int64_t offset_us);

// The far frame for near frame `frame_index`: far[160 × frame_index + shift + k] / 32768, silence
// where that index lies outside the far voice.
void fill_far_frame(std::span<const std::int16_t> far, std::uint64_t frame_index,
                    std::int64_t shift, Frame& frame);

// A cleaned value as a sample: clamped to [−1, 1], scaled by 32767, truncated toward zero; NaN
// gives 0.
std::int16_t pcm16_from_cleaned(float value);

}  // namespace sorvenda::echo
