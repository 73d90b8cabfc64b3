#include "app/supervisor.h"

#include <exception>
#include <string>
#include <utility>

#include "app/audio_retention.h"
#include "app/processing_context.h"
#include "app/ticking_loop.h"
#include "base/log.h"

namespace sorvenda::app {
namespace {

constexpr base::Logger kLog{"app"};

}  // namespace

RecordingSupervisor::RecordingSupervisor(std::shared_ptr<const CoreRegistry> registry,
                                         SupervisorSteps steps)
    : registry_(std::move(registry)), steps_(std::move(steps)) {}

void RecordingSupervisor::retention_step(const CoreState& core) {
    auto retention = read_audio_retention(core);
    if (!retention) {
        kLog.error("音声の自動削除に失敗しました: {}", retention.error().message());
        return;
    }
    if (auto purged = purge_old_audio(core, *retention); !purged)
        kLog.error("音声の自動削除に失敗しました: {}", purged.error().message());
}

void RecordingSupervisor::tick() {
    if (auto core = registry_->get()) {
        // Counted before the steps run: one that throws must not bring the purge back next tick.
        const std::uint64_t tick = ticks_++;
        // What the store refused (a full disk) is written once it takes writes again, and a queue
        // whose hand-over it refused goes on.
        (void)core->unwritten_moves->write(core->store);
        processing::take_up_queue(processing_context(*core));
        if (tick % kPurgeEveryTicks == 0)
            retention_step(*core);
        if (steps_.supervise_recording)
            steps_.supervise_recording(*core);
        if (steps_.start_due_schedules)
            steps_.start_due_schedules(*core);
    }
    if (steps_.refresh_recording_indicators)
        steps_.refresh_recording_indicators();
}

void run_recording_supervisor(std::shared_ptr<const CoreRegistry> registry, SupervisorSteps steps,
                              std::chrono::milliseconds interval, std::stop_token stop) {
    RecordingSupervisor supervisor(std::move(registry), std::move(steps));
    run_ticking_loop(interval, std::move(stop), [&supervisor] {
        // An exception must not end the thread (and with it the process).
        try {
            supervisor.tick();
        } catch (const std::exception& e) {
            kLog.error("録音の見守りの一回分に失敗しました: {}", e.what());
        }
    });
}

std::jthread spawn_recording_supervisor(std::shared_ptr<const CoreRegistry> registry,
                                        SupervisorSteps steps, std::chrono::milliseconds interval) {
    return start_named_thread(kSupervisorThreadName, "録音の見守りを始められません: {}",
                              [registry = std::move(registry), steps = std::move(steps),
                               interval](std::stop_token stop) mutable {
                                  run_recording_supervisor(std::move(registry), std::move(steps),
                                                           interval, std::move(stop));
                              });
}

}  // namespace sorvenda::app
