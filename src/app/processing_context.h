#pragma once
// The processing job's view of the core: the pieces a "processing" thread shares with it.

#include "app/core_state.h"
#include "processing/job.h"

namespace sorvenda::app {

// Every member shared with the core; the pause source answers whether a recording occupies the
// recording slot.
processing::ProcessingContext processing_context(const CoreState& core);

// The supervisor's tick step: starts or queues the scheduled meetings that have come due.
void start_due_schedules(CoreState& core);

}  // namespace sorvenda::app
