#pragma once
// Starting, renaming and stopping the one recording, in the core's recording slot.
//
// Locks: a start holds the recording slot from its check until the slot is filled (across the
// store insert, the file creation and the wait for the capture thread); a rename holds it across
// its store write; a stop holds it only to mark the recording stopping and to empty the slot, and
// does the slow work (ending the capture thread, finishing the files) without it. The pending
// stopped notice is taken only while the slot is not held. Every function is safe to call from
// any thread.

#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>

#include "app/active_recording.h"
#include "app/core_registry.h"
#include "app/core_state.h"
#include "store/meetings.h"

namespace sorvenda::app {

// Starts a recording: a meeting row "recording" with the automatic title, its folder with both
// voices' files, the capture thread on the microphone of the settings; then the bookmark hot key
// (a failed registration is logged and the recording goes on) and clears the pending stopped
// notice. A failed start leaves no row, folder or file behind. Once the capture runs the start
// succeeds: a failed read-back answers the record from what the start knows.
std::expected<store::MeetingRecord, app::RecordingError> begin_recording(CoreState& core);

// Stops the recording: ends the capture thread, finishes the files, marks the meeting recorded
// with its duration, stores `title` when given (normalised; empty gives the automatic title),
// counts an automatic stop (`reason` given), and leaves the StoppedNotice of a successful stop.
// Whatever fails, the capture is ended and the slot emptied. When the files cannot be finished
// they are repaired as start-up would: if that works the stop succeeds with a notice that says so;
// if not the meeting stays "recording", so that the next start-up repairs it, and the stop answers
// Files. A full disk that keeps the meeting from being marked leaves the row "recording" for the
// next start-up too, but the stop succeeds: it answers the meeting as that repair will store it,
// and its notice names the full disk. Any other store failure of the mark answers Store.
std::expected<store::MeetingRecord, app::RecordingError> finish_recording(
    CoreState& core, std::optional<std::string_view> title, std::optional<app::StopReason> reason);

// The user's title for the running (or stopping) recording, stored at once.
std::expected<void, app::RecordingError> rename_recording(CoreState& core, std::string_view title);

// The supervisor's stop; a failure goes to standard error.
void stop_recording_automatically(CoreState& core, app::StopReason reason);

// Body of the tray's short stop thread: stops the registered core's recording (a failure goes to
// standard error), then refreshes the indicators whether or not a core was there.
void stop_recording_thread_main(const std::shared_ptr<const CoreRegistry>& registry,
                                const std::function<void()>& refresh_recording_indicators);

}  // namespace sorvenda::app
