#pragma once
// The processing job's flow: its start, what its thread runs (the stages, the ending, the failure
// records) and the hand-over to the next queued meeting, on the core's one long-lived thread
// (JobRunner, job_runner.h). At most one job sits in the processing slot; the job's state is in
// job_state.h.
//
// Lock order: the processing slot's lock, then a job's `mutex`, then the store lock or the
// recording slot's lock (the pause source takes it under the job lock). Nothing takes the
// processing slot's lock while holding a job lock. The runner's own lock is a leaf: a start takes
// it under the slot's lock, and nothing is taken while it is held. The unwritten moves' lock may
// be taken under the slot's lock, never under a job's; only the store lock is taken inside it.

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "base/errors.h"
#include "base/said_once.h"
#include "meeting_core/transcript/line.h"
#include "ports/core_slots.h"
#include "ports/service_ports.h"
#include "ports/slot.h"
#include "processing/job_runner.h"
#include "processing/job_state.h"
#include "store/store.h"
#include "store/unwritten_moves.h"

namespace sorvenda::processing {

using ProcessingSlot = ports::Slot<std::optional<ports::RunningJob>>;
using RebuildFailureSlot = ports::Slot<std::optional<ports::RebuildFailure>>;

// What runs after a job has made a meeting's documents (automatic saving). Handles its own
// failures; nothing it does reaches the job.
using AutoSave = std::function<void(const store::MeetingStore& store, ports::Clock& clock,
                                    std::int64_t meeting_id,
                                    const std::vector<transcript::TranscriptLine>& lines)>;

// What a job's thread receives; every member is shared with the core.
struct ProcessingContext {
    std::filesystem::path data_dir;
    // The data folder's path when the core started (gone_data_folder); empty: not known.
    std::filesystem::path data_dir_named{};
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
    // Failures the store could not take yet; shared by every context of one core.
    std::shared_ptr<store::UnwrittenMoves> unwritten_moves =
        std::make_shared<store::UnwrittenMoves>();
    // What the ticks' start of due schedules has logged; shared by every context of one core.
    std::shared_ptr<base::SaidOnce> schedule_log = std::make_shared<base::SaidOnce>();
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

// A queue that a job's end could not hand over (the store refused the move, a full disk): when no
// job holds the slot, starts its next meeting as the end of a job would, so that it goes on once
// the store takes writes again. Without such a queue, or once the runner is stopping, does
// nothing and takes no lock. Takes the slot's lock; not under any lock.
void take_up_queue(const ProcessingContext& context);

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

}  // namespace sorvenda::processing
