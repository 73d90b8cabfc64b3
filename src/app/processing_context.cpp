/*
 * Bundles the core's pieces into the context that processing jobs and the schedule step work with.
 * The recording slot and the export step go in as callbacks, so the processing side asks through
 * them instead of reaching into the core.
 */
#include "app/processing_context.h"

#include "app/export_files.h"
#include "processing/schedule.h"

namespace sorvenda::app {

processing::ProcessingContext processing_context(const CoreState& core) {
    // Captures the slot's handle by value, not the core by reference, since the callback outlives
    // this call. It answers true during a stop as well, because the slot stays filled until the
    // stop has finished the files.
    auto pause_source = [recording = core.recording] {
        return recording->with([](const auto& slot) { return slot != nullptr; });
    };
    // The store and clock arrive as arguments at call time; the notifier is the one piece captured
    // here.
    auto auto_save = [notifier = core.ports.notifier](
                         const store::MeetingStore& store, ports::Clock& clock,
                         std::int64_t meeting_id,
                         const std::vector<transcript::TranscriptLine>& lines) {
        auto_save_after_processing(store, clock, meeting_id, lines, *notifier);
    };
    processing::ProcessingContext context{.data_dir = core.data_dir,
                                          .data_dir_named = core.data_dir_named,
                                          .store = core.store,
                                          .ports = core.ports,
                                          .processing_slot = core.processing,
                                          .pause_source = std::move(pause_source),
                                          .rebuild_failure = core.rebuild_failure,
                                          .auto_save = std::move(auto_save),
                                          .runner = core.job_runner,
                                          .pause_poll = processing::kPausePollInterval,
                                          .unwritten_moves = core.unwritten_moves,
                                          .schedule_log = core.schedule_log};
    return context;
}

void start_due_schedules(CoreState& core) {
    processing::start_due_schedules(processing_context(core));
}

}  // namespace sorvenda::app
