#pragma once
// The callbacks a processing stage gets from its job. Called from the stage's own thread; the
// job's implementation is thread-safe.

#include <chrono>
#include <thread>

namespace sorvenda::ports {

class StageReporter {
  public:
    virtual ~StageReporter() = default;
    // A fraction of the stage's work; the job clamps it to [0, 1] and keeps only growth.
    virtual void report(float fraction) = 0;
    virtual bool cancel_requested() = 0;
    // True while a recording occupies the recording slot.
    virtual bool paused() = 0;
    // One step of a paused stage's wait: up to `at_most`, and no longer once a cancel has been
    // requested. Nothing tells of a pause's end, which the stage sees at its next poll. This
    // default, for reporters whose cancel nobody signals, waits the whole step.
    virtual void wait_for_cancel(std::chrono::milliseconds at_most) {
        std::this_thread::sleep_for(at_most);
    }
};

}  // namespace sorvenda::ports
