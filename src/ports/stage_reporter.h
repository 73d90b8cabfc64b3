#pragma once
// The callbacks a processing stage gets from its job. Called from the stage's own thread; the
// job's implementation is thread-safe.

namespace sorvenda::ports {

class StageReporter {
  public:
    virtual ~StageReporter() = default;
    // A fraction of the stage's work; the job clamps it to [0, 1] and keeps only growth.
    virtual void report(float fraction) = 0;
    virtual bool cancel_requested() = 0;
    // True while a recording occupies the recording slot.
    virtual bool paused() = 0;
};

}  // namespace sorvenda::ports
