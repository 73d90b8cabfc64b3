#include "app/ending.h"

#include "app/processing_context.h"
#include "app/recording.h"
#include "base/log.h"
#include "processing/job.h"

namespace sorvenda::app {
namespace {

constexpr base::Logger kLog{"app"};

}  // namespace

void end_core(CoreState& core) {
    if (recording_occupied(core)) {
        if (auto stopped = finish_recording(core, std::nullopt, std::nullopt); !stopped)
            kLog.error("終了の前に録音を止められません: {}", stopped.error().message());
    }
    processing::stop_processing(processing_context(core));
    // The last chance for what the store refused; the next start-up repairs what is left.
    (void)core.unwritten_moves->write(core.store);
    // Nothing of the store works in the background once the program ends; the index's next start
    // goes on where this one stopped.
    end_ahead_reads(core);
    store::stop_text_index(core.store);
}

}  // namespace sorvenda::app
