#pragma once
// The "recording-supervisor" thread: once a second, until its owner stops it, it writes the moves
// the store refused before (store/unwritten_moves.h), starts the next queued meeting when no job
// runs (a queue whose hand-over the store refused), lets the recording checks look at a running
// recording, starts scheduled processing that has come due, purges expired audio on its first
// counted tick and every 3,600th after it, and brings the tray and windows in line with the
// recording. Ticks are counted, not timed; no error ends the loop, a
// stop request of its owner does.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <stop_token>
#include <string_view>
#include <thread>

#include "app/core_registry.h"
#include "app/core_state.h"

namespace sorvenda::app {

// The thread's name as Linux shows it (15 characters at most).
inline constexpr std::string_view kSupervisorThreadName = "recording-super";
inline constexpr std::chrono::milliseconds kSupervisorInterval{1000};
inline constexpr std::uint64_t kPurgeEveryTicks = 3600;

// The work of a tick that other parts of the program own; an empty function does nothing. Each
// handles its own failures.
struct SupervisorSteps {
    // Device notices, the time limit and the low-disk stop of a running recording.
    std::function<void(CoreState&)> supervise_recording;
    // Starts or queues the meetings whose scheduled time has come.
    std::function<void(CoreState&)> start_due_schedules;
    // The tray icon, its tooltip and menu, and the windows; runs on every tick.
    std::function<void()> refresh_recording_indicators;
};

// The loop's state; used by one thread only.
class RecordingSupervisor {
  public:
    RecordingSupervisor(std::shared_ptr<const CoreRegistry> registry, SupervisorSteps steps);

    // One tick without the sleep before it. A tick on which no core is registered runs only the
    // indicator refresh and is not counted.
    void tick();
    std::uint64_t counted_ticks() const { return ticks_; }

  private:
    void retention_step(const CoreState& core);

    std::shared_ptr<const CoreRegistry> registry_;
    SupervisorSteps steps_;
    std::uint64_t ticks_ = 0;
};

// The thread body: sleep `interval`, tick, until `stop` is requested; a stop request ends the
// sleep at once.
void run_recording_supervisor(std::shared_ptr<const CoreRegistry> registry, SupervisorSteps steps,
                              std::chrono::milliseconds interval = kSupervisorInterval,
                              std::stop_token stop = {});

// Starts the supervisor thread, owned by the caller (destroying it stops and joins it). When it
// cannot be started, writes "録音の見守りを始められません: {}" to standard error and answers a
// thread that is not joinable.
std::jthread spawn_recording_supervisor(std::shared_ptr<const CoreRegistry> registry,
                                        SupervisorSteps steps,
                                        std::chrono::milliseconds interval = kSupervisorInterval);

}  // namespace sorvenda::app
