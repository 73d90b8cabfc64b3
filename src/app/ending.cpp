#include "app/ending.h"

#include <fmt/format.h>

#include "app/processing_context.h"
#include "app/recording.h"
#include "processing/job.h"

namespace sorvenda::app {

void end_core(CoreState& core) {
    if (recording_occupied(core)) {
        if (auto stopped = finish_recording(core, std::nullopt, std::nullopt); !stopped)
            fmt::print(stderr, "終了の前に録音を止められません: {}\n", stopped.error().message());
    }
    processing::stop_processing(processing_context(core));
}

}  // namespace sorvenda::app
