#include "app/processing_context.h"

#include "processing/schedule.h"

namespace sorvenda::app {

processing::ProcessingContext processing_context(const CoreState& core) {
    auto pause_source = [recording = core.recording] {
        return recording->with([](const auto& slot) { return slot != nullptr; });
    };
    processing::ProcessingContext context{.data_dir = core.data_dir,
                                          .store = core.store,
                                          .ports = core.ports,
                                          .processing_slot = core.processing,
                                          .pause_source = std::move(pause_source),
                                          .rebuild_failure = core.rebuild_failure,
                                          .auto_save = {},
                                          .launch_thread = {},
                                          .pause_poll = processing::kPausePollInterval};
    return context;
}

void start_due_schedules(CoreState& core) {
    processing::start_due_schedules(processing_context(core));
}

}  // namespace sorvenda::app
