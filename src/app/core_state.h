#pragma once
// The one application state ("core"), shared by every command and background thread. Made once by
// start_core, registered with the shell, never replaced before the process ends.
//
// `data_dir`, `data_folder_lock`, `store` and `ports` never change once shared and need no lock.
// Every slot has its own lock; the slots are shared pointers so that a processing job or a
// recording can hold the ones it needs.
//
// Lock order, outermost first. A thread that holds one of these locks takes only locks that stand
// further down the list:
//   1. `processing`
//   2. a processing job's own lock
//   3. `recording` (the job's pause source takes it under the job lock)
//   4. a recording's CaptureState lock
//   5. `rebuild_failure`, `stopped_notice`, `picked_audio_file`, `meeting_prompt`, a recording's
//      device-event list: leaves; nothing but the store lock is taken while one is held, and
//      `stopped_notice`, `meeting_prompt` and the device-event list are never taken while
//      `recording` is held
//   6. the locks of what the store keeps between reads (store/kept.h): held while it is built,
//      inside them only another keeping's lock and the store lock are taken; `unwritten_moves`,
//      inside which only the store lock is taken
//   7. the store's lock, always innermost (taken inside each store operation)
// Code that needs both the recording and the processing slot reads `recording`, releases it, and
// only then takes `processing`, which it may hold across the work that must not meet a running job
// (deleting a meeting, merging speakers, purging a meeting's audio).

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <thread>

#include "base/said_once.h"
#include "base/unique_fd.h"
#include "ports/core_slots.h"
#include "ports/service_ports.h"
#include "ports/slot.h"
#include "store/store.h"
#include "store/unwritten_moves.h"

namespace sorvenda::mic_users {
struct MeetingPromptState;
}
namespace sorvenda::processing {
class JobRunner;
}

namespace sorvenda::app {

struct ActiveRecording;
struct StoppedNotice;

struct CoreState {
    using ProcessingSlot = ports::Slot<std::optional<ports::RunningJob>>;
    using RebuildFailureSlot = ports::Slot<std::optional<ports::RebuildFailure>>;
    // Occupied (not null) from a start until its stop has finished the files.
    using RecordingSlot = ports::Slot<std::shared_ptr<ActiveRecording>>;
    using StoppedNoticeSlot = ports::Slot<std::shared_ptr<const StoppedNotice>>;
    using PickedAudioFileSlot = ports::Slot<std::optional<std::filesystem::path>>;
    // Null reads as the initial prompt state: no prompt offered, its time 0, every flag false.
    using MeetingPromptSlot = ports::Slot<std::shared_ptr<mic_users::MeetingPromptState>>;

    // Every slot empty, the counter 0.
    CoreState(std::filesystem::path data_dir, store::MeetingStore store, ports::ServicePorts ports);
    // Stops the store's text index work and an idle "processing" thread (see the .cpp).
    ~CoreState();
    CoreState(const CoreState&) = delete;
    CoreState& operator=(const CoreState&) = delete;

    const std::filesystem::path data_dir;
    // The data folder's own path when the core started (base::outside_path of `data_dir`): a
    // folder no longer there was moved away from where the user keeps it.
    const std::filesystem::path data_dir_named;
    // The data folder's lock (start_core): one program per data folder for as long as the core
    // lives; its descriptor is how the store's connections reach the folder, so it goes after
    // the store, and the store's background work is stopped before either (~CoreState). Set once
    // before the core is shared.
    base::UniqueFd data_folder_lock;
    const store::MeetingStore store;
    const ports::ServicePorts ports;
    // The running processing job or minutes rebuild.
    const std::shared_ptr<ProcessingSlot> processing;
    // The "processing" thread the jobs run on; the end of the program stops it
    // (processing::stop_processing).
    const std::shared_ptr<processing::JobRunner> job_runner;
    const std::shared_ptr<RebuildFailureSlot> rebuild_failure;
    const std::shared_ptr<RecordingSlot> recording;
    // What the last stop left for the page until take_stopped takes it.
    const std::shared_ptr<StoppedNoticeSlot> stopped_notice;
    // Recordings the supervisor stopped by itself; a stop by the user does not count.
    std::atomic<std::uint64_t> finished_recordings{0};
    // The file chosen with the import picker, until the import takes it.
    const std::shared_ptr<PickedAudioFileSlot> picked_audio_file;
    const std::shared_ptr<MeetingPromptSlot> meeting_prompt;
    // Failures and stopped recordings the store could not take yet; every tick of the supervisor
    // writes them. A stop it writes takes the stop's title file away (whoever writes it).
    const std::shared_ptr<store::UnwrittenMoves> unwritten_moves;
    // What the supervisor's ticks have logged of the due schedules they could not start.
    const std::shared_ptr<base::SaidOnce> schedule_log = std::make_shared<base::SaidOnce>();
    // The reads a start makes ahead of the user (start_ahead_reads): ended (end_ahead_reads) by the
    // ending and, first of all, by the core's end, while the folder is still there. Set once before
    // the core is shared.
    std::jthread ahead_reads;
};

// Asks the start's reads ahead to stop and waits for them; nothing when they have ended.
void end_ahead_reads(CoreState& core);

// True while the recording slot is occupied, also while a stop is still finishing the files.
bool recording_occupied(const CoreState& core);

}  // namespace sorvenda::app
