#pragma once
// Looking at the running recording from outside: the page's status poll, the notice the last stop
// left, and the supervisor's once-a-second check that turns device events into notices and stops
// the recording when a device is lost, at the 4-hour limit or on low disk.
//
// Locks: the status holds the recording slot throughout and takes the CaptureState's lock inside
// it; the supervisor takes the device-event list's lock only while the slot is not held, and
// starts a stop only once it holds no lock.

#include <memory>
#include <optional>

#include "app/core_state.h"
#include "app/recording_values.h"

namespace sorvenda::app {

// None when nothing records. Never fails: a write failure of the files shows in `error`. Touches
// neither the store nor the system beyond the clock. Takes the level peaks: the next call's levels
// cover only what came after.
std::optional<app::RecordingStatus> recording_status(CoreState& core);

// The notice the last stop left, handed out once; null when there is none.
std::shared_ptr<const StoppedNotice> take_stopped_notice(const CoreState& core);

// One supervision tick; the supervisor's `supervise_recording` step. Does nothing while no
// recording runs or a stop is running.
void supervise_recording(CoreState& core);

}  // namespace sorvenda::app
