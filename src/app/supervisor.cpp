#include "app/supervisor.h"

#include <pthread.h>

#include <cstdio>
#include <exception>
#include <string>
#include <system_error>
#include <thread>
#include <utility>

#include <fmt/format.h>

#include "app/audio_retention.h"

namespace sorvenda::app {
namespace {

void write_stderr(const std::string& line) {
    std::fputs(line.c_str(), stderr);
}

}  // namespace

RecordingSupervisor::RecordingSupervisor(std::shared_ptr<const CoreRegistry> registry,
                                         SupervisorSteps steps)
    : registry_(std::move(registry)), steps_(std::move(steps)) {}

void RecordingSupervisor::retention_step(const CoreState& core) {
    auto retention = read_audio_retention(core);
    if (!retention) {
        write_stderr(
            fmt::format("音声の自動削除に失敗しました: {}\n", retention.error().message()));
        return;
    }
    if (auto purged = purge_old_audio(core, *retention); !purged)
        write_stderr(fmt::format("音声の自動削除に失敗しました: {}\n", purged.error().message()));
}

void RecordingSupervisor::tick() {
    if (auto core = registry_->get()) {
        // Counted before the steps run: one that throws must not bring the purge back next tick.
        const std::uint64_t tick = ticks_++;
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
    while (!stop.stop_requested()) {
        std::this_thread::sleep_for(interval);
        if (stop.stop_requested())
            return;
        // An exception must not end the thread (and with it the process).
        try {
            supervisor.tick();
        } catch (const std::exception& e) {
            write_stderr(fmt::format("録音の見守りの一回分に失敗しました: {}\n", e.what()));
        }
    }
}

void spawn_recording_supervisor(std::shared_ptr<const CoreRegistry> registry,
                                SupervisorSteps steps) {
    try {
        std::thread thread([registry = std::move(registry), steps = std::move(steps)]() mutable {
            pthread_setname_np(pthread_self(), std::string(kSupervisorThreadName).c_str());
            run_recording_supervisor(std::move(registry), std::move(steps));
        });
        thread.detach();
    } catch (const std::system_error& e) {
        write_stderr(fmt::format("録音の見守りを始められません: {}\n",
                                 base::IoError::from_error_code(e.code()).text()));
    }
}

}  // namespace sorvenda::app
