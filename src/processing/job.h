#pragma once
// The processing job: one meeting's run through transcription, speaker attribution and minutes (or
// a minutes rebuild) on the core's one long-lived thread, named "processing" (JobRunner). At most
// one job sits in the processing slot; when a job ends, that thread hands the slot to the next
// queued meeting and runs it next.
//
// Lock order: the processing slot's lock, then a job's `mutex`, then the store lock or the
// recording slot's lock (the pause source takes it under the job lock). Nothing takes the
// processing slot's lock while holding a job lock. The runner's own lock is a leaf: a start takes
// it under the slot's lock, and nothing is taken while it is held.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/errors.h"
#include "meeting_core/minutes/format.h"
#include "meeting_core/transcript/line.h"
#include "ports/core_slots.h"
#include "ports/service_ports.h"
#include "ports/slot.h"
#include "ports/stage_reporter.h"
#include "ports/work_error.h"
#include "store/processing_stage.h"
#include "store/store.h"

namespace sorvenda::processing {

using ProcessingSlot = ports::Slot<std::optional<ports::RunningJob>>;
using RebuildFailureSlot = ports::Slot<std::optional<ports::RebuildFailure>>;
using ProcessingStage = store::ProcessingStage;

// True while processing must wait: a recording exists. Called under the job lock.
using PauseSource = std::function<bool()>;

// Starts `body` on a new thread; the system error when no thread can be made.
using ThreadLauncher =
    std::function<std::expected<std::thread, base::IoError>(std::function<void()> body)>;

// The one "processing" thread of a core: it waits for the next job and runs the jobs one after
// another, so that every job runs on a thread with an owner who joins it. The thread starts with
// the first job. Thread-safe. Its owner calls stop() at the end; the destructor stops it too.
class JobRunner {
  public:
    // Empty `launch`: a real thread named "processing".
    explicit JobRunner(ThreadLauncher launch = {});
    ~JobRunner();
    JobRunner(const JobRunner&) = delete;
    JobRunner& operator=(const JobRunner&) = delete;

    // Hands `work` to the thread, which runs it next. Fails when the thread cannot be made, or
    // (ECANCELED) once stopping. At most one work waits: the slot holds its job until it ended.
    std::expected<void, base::IoError> submit(std::function<void()> work);
    // From here on the work in hand only winds down and no new work is taken.
    void begin_stop();
    bool stopping() const;
    // begin_stop, then waits until the thread has run what it holds and ended. Not on the thread
    // itself.
    void stop();
    // No work waits or runs.
    bool idle() const;

  private:
    void run();

    ThreadLauncher launch_;
    mutable std::mutex mutex_;
    std::condition_variable wake_;
    std::function<void()> next_;      // guarded by mutex_
    std::function<void()> finished_;  // guarded by mutex_; see run()
    bool running_ = false;            // guarded by mutex_
    bool stopping_ = false;           // guarded by mutex_
    std::thread thread_;              // started under mutex_, joined by stop()
};

// What runs after a job has made a meeting's documents (automatic saving). Handles its own
// failures; nothing it does reaches the job.
using AutoSave = std::function<void(const store::MeetingStore& store, ports::Clock& clock,
                                    std::int64_t meeting_id,
                                    const std::vector<transcript::TranscriptLine>& lines)>;

inline constexpr std::chrono::milliseconds kPausePollInterval{25};
inline constexpr const char* kProcessingThreadName = "processing";
inline constexpr std::string_view kDiskFullRetryText =
    "空き容量が足りなくなりました。空きを作ってから、「再試行」を押してください。";

// What a job's thread receives; every member is shared with the core.
struct ProcessingContext {
    std::filesystem::path data_dir;
    store::MeetingStore store;
    ports::ServicePorts ports;
    std::shared_ptr<ProcessingSlot> processing_slot;
    PauseSource pause_source;
    std::shared_ptr<RebuildFailureSlot> rebuild_failure;
    // Empty: automatic saving is not there yet, nothing happens.
    AutoSave auto_save;
    // The thread the jobs run on; shared by every context of one core.
    std::shared_ptr<JobRunner> runner;
    std::chrono::milliseconds pause_poll = kPausePollInterval;
};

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

// Starts a job. The caller holds the processing slot's lock (`slot` is its value), has found it
// empty and, for a full job, has marked the meeting processing. On success the slot holds the
// new job; on failure it keeps what it held.
std::expected<void, base::IoError> start_processing_job(const ProcessingContext& context,
                                                        std::optional<ports::RunningJob>& slot,
                                                        std::int64_t meeting_id,
                                                        std::int64_t audio_seconds, JobKind kind);

// What the "processing" thread runs for a job: the work, its ending, then the hand-over to the
// next queued meeting. Once the runner is stopping, the work winds down and neither the ending nor
// the hand-over runs: the meeting stays as it is for the next start-up to repair. Nothing thrown
// inside leaves it.
void processing_thread_main(const ProcessingContext& context,
                            const std::shared_ptr<ProcessingJob>& job,
                            const std::filesystem::path& meeting_folder);

// The end of the program's processing: the runner stops taking work, the running job is asked to
// stop (its meeting keeps its status, which the next start-up repairs), and the thread is joined.
// Takes the slot's lock, then the job's; not under either.
void stop_processing(const ProcessingContext& context);

// A processing meeting becomes failed with a notification; logs store errors.
void record_stage_failure(const ProcessingContext& context, std::int64_t meeting_id,
                          ProcessingStage stage, std::string_view reason);
// As record_stage_failure, at the stage the meeting had reached.
void fail_queued_meeting(const ProcessingContext& context, std::int64_t meeting_id,
                         std::string_view reason);

// "文字起こし", "話し手の区別", "議事録".
std::string_view stage_display_name(ProcessingStage stage);

// A port's error as the outcome of the stage that called it.
JobOutcome outcome_of_work_error(const ports::WorkError& error, ProcessingStage stage);

}  // namespace sorvenda::processing
