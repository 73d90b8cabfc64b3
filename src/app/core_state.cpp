#include "app/core_state.h"

#include <utility>

#include "base/folder_fd.h"
#include "processing/job.h"
#include "recording_files/recording_files.h"

namespace sorvenda::app {

CoreState::CoreState(std::filesystem::path data_dir_in, store::MeetingStore store_in,
                     ports::ServicePorts ports_in)
    : data_dir(std::move(data_dir_in)),
      data_dir_named(base::outside_path(data_dir).value_or(data_dir)),
      store(std::move(store_in)),
      ports(std::move(ports_in)),
      processing(std::make_shared<ProcessingSlot>()),
      job_runner(std::make_shared<processing::JobRunner>()),
      rebuild_failure(std::make_shared<RebuildFailureSlot>()),
      recording(std::make_shared<RecordingSlot>()),
      stopped_notice(std::make_shared<StoppedNoticeSlot>()),
      picked_audio_file(std::make_shared<PickedAudioFileSlot>()),
      meeting_prompt(std::make_shared<MeetingPromptSlot>()),
      unwritten_moves(std::make_shared<store::UnwrittenMoves>([folder = data_dir](std::int64_t id) {
          recording_files::remove_stop_title(recording_files::meeting_folder(folder, id));
      })) {}

CoreState::~CoreState() {
    end_ahead_reads(*this);
    // Before the data folder's descriptor goes: the index's thread reaches its files through it,
    // and would open and remove its journal through whatever the number names next. A copy of
    // the store that outlives the core keeps its index up to date by its own writes.
    store::stop_text_index(store);
    // The last job's work holds its context, and so this store and the runner itself: left so, the
    // store outlived the core, its index thread still reaching the data folder by a descriptor's
    // path that the next core in the process may be given. A job still running is its ender's.
    if (job_runner->idle())
        job_runner->stop();
}

void end_ahead_reads(CoreState& core) {
    if (core.ahead_reads.joinable()) {
        core.ahead_reads.request_stop();
        core.ahead_reads.join();
    }
}

bool recording_occupied(const CoreState& core) {
    return core.recording->with([](const auto& slot) { return slot != nullptr; });
}

}  // namespace sorvenda::app
