#pragma once
// The orderly end of the program, the same for the tray's quit, the stop signals and the harness.

#include "app/core_state.h"

namespace sorvenda::app {

// A running recording is stopped as the page's stop stops it (both files finished, the meeting
// recorded with its duration; a failure goes to standard error), then the "processing" thread is
// stopped and joined, its meeting left for the next start-up to repair, and last the start's reads
// ahead and the store's text index work are joined (store::stop_text_index), so that nothing
// reaches the data folder in the background once its lock is let go. Call it once every thread that
// could start a recording or a job has ended; the child groups still alive are the caller's to kill
// afterwards. The stop may wait for the main thread: not on it unless it is served.
void end_core(CoreState& core);

}  // namespace sorvenda::app
