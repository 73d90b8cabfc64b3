#pragma once
// A processing job's state as the slot, the job's thread and the readers of its progress share
// it: its kind, outcome, progress, pause record and cancel flag, and the reporters through which
// the stages and the ports they call move it. Nothing here knows of the core or the runner.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "meeting_core/minutes/format.h"
#include "ports/service_ports.h"
#include "ports/stage_reporter.h"
#include "ports/work_error.h"
#include "store/processing_stage.h"

namespace sorvenda::processing {

using ProcessingStage = store::ProcessingStage;

// True while processing must wait: a recording exists. Called under the job lock.
using PauseSource = std::function<bool()>;

inline constexpr std::chrono::milliseconds kPausePollInterval{25};
inline constexpr std::string_view kDiskFullRetryText =
    "空き容量が足りなくなりました。空きを作ってから、「再試行」を押してください。";

// A full processing run, or a minutes rebuild with its spec.
struct JobKind {
    std::optional<minutes::MinutesSpec> rebuild;  // none: full processing

    static JobKind full() { return {}; }
    static JobKind minutes_rebuild(minutes::MinutesSpec spec) { return {std::move(spec)}; }
    bool is_full() const { return !rebuild; }
};

struct StageFailure {
    ProcessingStage stage = ProcessingStage::Transcription;
    std::string reason;

    bool operator==(const StageFailure&) const = default;
};

struct JobOutcome {
    enum class Kind { Done, Cancelled, Failed };
    Kind kind = Kind::Done;
    StageFailure failure;  // only for Failed

    static JobOutcome done() { return {}; }
    static JobOutcome cancelled() { return {Kind::Cancelled, {}}; }
    static JobOutcome failed(ProcessingStage stage, std::string reason) {
        return {Kind::Failed, {stage, std::move(reason)}};
    }
    bool operator==(const JobOutcome&) const = default;
};

// Shared by the processing slot, the job's thread and the readers of its progress.
struct ProcessingJob {
    struct State {
        std::optional<std::int64_t> paused_since;  // Unix seconds the current pause was first seen
        std::int64_t paused_total = 0;             // seconds of pauses that have ended
        float transcription_progress = 0;
        float speaker_progress = 0;
        float minutes_progress = 0;
        bool cancelling = false;
        bool completed = false;
        bool ended = false;  // the thread is done with the job, its hand-over included
        ProcessingStage stage = ProcessingStage::Transcription;
    };

    JobKind kind;
    PauseSource pause_source;
    std::shared_ptr<ports::Clock> clock;
    std::int64_t meeting_id = 0;
    std::int64_t started_at = 0;
    std::int64_t audio_seconds = 0;
    bool minutes_expected = true;
    bool speakers_expected = true;
    std::chrono::milliseconds pause_poll = kPausePollInterval;

    std::mutex mutex;
    State state;  // guarded by mutex
    // Set under `mutex` by a cancel request (mark_cancel_requested); read without it.
    std::atomic<bool> cancel_requested{false};
    // Signalled under `mutex` when `cancel_requested` is set: a paused checkpoint wakes at once.
    std::condition_variable cancel_changed;
    // Signalled under `mutex` when `state.ended` is set.
    std::condition_variable ended_changed;
};

// Waits until the thread is done with `job`. Takes the job's lock only.
void wait_until_ended(ProcessingJob& job);

// Raises `stored` to `value`; a value that is not a number, or lower, leaves it.
void raise_progress(float& stored, float value);

// Brings the pause record up to date and answers whether the job is paused now.
bool poll_paused(ProcessingJob& job);

// Sets the cancel flag and wakes the job's waits. The caller holds `job.mutex`.
void mark_cancel_requested(ProcessingJob& job);

// Waits up to `at_most`, or until a cancel is requested. Takes the job's lock.
void wait_for_cancel(ProcessingJob& job, std::chrono::milliseconds at_most);

enum class WaitResult { Go, Cancelled };
// Waits while paused, checking the cancel flag on every poll, paused or not. The pause is polled
// every `pause_poll` (nothing tells of a recording's end); a cancel ends the wait at once.
WaitResult wait_while_paused(ProcessingJob& job);

// The job's minutes progress, under its lock.
float minutes_progress(ProcessingJob& job);

// Reporters for the stages and the ports they call. Each holds the job by reference and must not
// outlive it.
// What every stage's reporter shares: the job's cancel flag and its pause checkpoint.
class JobReporter : public ports::StageReporter {
  public:
    explicit JobReporter(ProcessingJob& job) : job_(job) {}
    bool cancel_requested() override;
    bool paused() override;
    void wait_for_cancel(std::chrono::milliseconds at_most) override;

  protected:
    ProcessingJob& job_;
};

class TranscriptionReporter final : public JobReporter {
  public:
    TranscriptionReporter(ProcessingJob& job, float offset, float scale)
        : JobReporter(job), offset_(offset), scale_(scale) {}
    void report(float fraction) override;

  private:
    float offset_;
    float scale_;
};

class SpeakerReporter final : public JobReporter {
  public:
    using JobReporter::JobReporter;
    void report(float fraction) override;
};

class MinutesReporter final : public JobReporter {
  public:
    using JobReporter::JobReporter;
    void report(float fraction) override;
};

// "文字起こし", "話し手の区別", "議事録".
std::string_view stage_display_name(ProcessingStage stage);

// A port's error as the outcome of the stage that called it.
JobOutcome outcome_of_work_error(const ports::WorkError& error, ProcessingStage stage);

}  // namespace sorvenda::processing
