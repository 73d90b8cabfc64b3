#pragma once
// Where threads and shell callbacks that hold only the application find the core state. Until
// setup registers it, lookups answer null, which callers treat as nothing to do (no core yet, no
// recording). Thread-safe.

#include <functional>
#include <memory>
#include <mutex>

#include "app/core_state.h"

namespace sorvenda::app {

class CoreRegistry {
  public:
    void put(std::shared_ptr<CoreState> core) {
        std::scoped_lock lock(mutex_);
        core_ = std::move(core);
    }
    std::shared_ptr<CoreState> get() const {
        std::scoped_lock lock(mutex_);
        return core_;
    }

  private:
    mutable std::mutex mutex_;
    std::shared_ptr<CoreState> core_;  // guarded by mutex_
};

// The closure the AI-parts manager takes: it holds the registry, not the core, and looks the core
// up at every call; false while no core is registered.
ports::RecordingInProgress recording_in_progress(std::shared_ptr<const CoreRegistry> registry);

// The same for an application update: whether the registered core records or runs a processing
// job; false while no core is registered.
std::function<bool()> processing_busy_probe(std::shared_ptr<const CoreRegistry> registry);

}  // namespace sorvenda::app
