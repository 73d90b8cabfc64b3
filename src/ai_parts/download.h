#pragma once
// The control of the AI-parts download and the work of its thread "ai-parts": every manifest
// file in turn is downloaded into its part file (resuming where an earlier run stopped), checked
// against its SHA-256 digest, joined from its chunks where it has them, and put in place; the run
// waits while a recording runs and for the connection when the network drops.
//
// start_ai_parts and pause_ai_parts may be called from any thread at any time; only the thread
// started by start_ai_parts runs the file work.

#include <memory>
#include <string>

#include "ai_parts/manager.h"
#include "ai_parts/parts_state.h"

namespace sorvenda::ai_parts {

// Starts or resumes the download, or, while one runs, only ends its wait for the connection.
// Never fails: a refusal or a thread that cannot start shows as the failed status.
PartsState start_ai_parts(const std::shared_ptr<PartsManager>& manager);
// The same for a manager made by new_parts_manager, reached by reference.
PartsState start_ai_parts(PartsManager& manager);

// Asks the running download to pause; the thread turns the status to paused at its next check.
PartsState pause_ai_parts(PartsManager& manager);

// The body of the "ai-parts" thread; sets the run's outcome in the state at its end.
void download_all_parts(PartsManager& manager);

// The failure texts the file work ends with.
DownloadFailure storage_failure(const base::IoError& error);
DownloadFailure network_failure();
DownloadFailure hash_failure();
DownloadFailure status_failure(std::uint16_t status);

}  // namespace sorvenda::ai_parts
