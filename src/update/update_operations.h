#pragma once
// The update check, the background check for the life of the process, the check the user asks
// for and the installation, all keeping the tracker's status current.
//
// Threads: each operation blocks its caller (a task worker, or the background thread) until it is
// done; the download runs on a thread of its own while the caller watches it for a stall. They
// meet only in the tracker.

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "base/env.h"
#include "ports/system.h"
#include "update/status.h"
#include "update/updater.h"

namespace sorvenda::update {

// What the update operations need of the application.
struct UpdateApp {
    UpdaterSettings settings;
    // Its steady time measures the download's silence; none: the steady clock itself.
    std::shared_ptr<ports::Clock> clock;
    // Whether a recording or a processing job runs; none: never.
    std::function<bool()> processing_busy;
    // Runs once the new executable is in place: ends the program and starts that executable.
    std::function<void(const std::filesystem::path& executable)> installed;
};

struct UpdateTimings {
    std::chrono::seconds updater_timeout{15};
    std::chrono::milliseconds stall_poll{1000};
    // A download with more whole seconds than this since its last chunk (or its start) stalled.
    std::int64_t stall_limit_seconds = 59;
};

// One check: the result, and the update with the updater that found it when one was found. A
// failure is written to standard error with its kind; its cause is kept nowhere else.
struct CheckOutcome {
    AppUpdateCheckResult result;
    std::optional<Updater> updater;
    std::optional<Update> update;
};
CheckOutcome update_check_step(const UpdateApp& app, const UpdateTimings& timings = {});

// The user's check: checks only when the tracker allows it, then answers the status. Never fails.
AppUpdateStatus check_app_update(const UpdateApp& app, UpdateTracker& tracker,
                                 const UpdateTimings& timings = {});

// Why an installation did not happen. Each leaves the status that tells the page the outcome.
enum class InstallRefusal {
    Busy,         // a recording or processing runs, before the download or again after it
    Unavailable,  // no version is offered
    Gone,         // a fresh check finds no newer version any more
    Download,     // the fresh check or the download failed, or the download stalled
    Verify,       // the package's signature was refused
    Install,      // the package could not be put in place
};

// The command's answer: "busy", "unavailable", "gone", "download", "verify" or "install".
std::string_view install_refusal_word(InstallRefusal refusal);

// Blocks its caller (a task worker) up to the end of the installation, which runs on that
// thread; only the download has a thread of its own.
std::expected<void, InstallRefusal> install_app_update(const UpdateApp& app, UpdateTracker& tracker,
                                                       const UpdateTimings& timings = {});

// Waits the given time; false when the waiting was ended because the loop must stop.
using CheckSleep = std::function<bool(std::chrono::seconds)>;

inline constexpr std::chrono::seconds kIdleRecheck{600};

// Checks whenever the status's delay has passed, for as long as `sleep` answers true. The delay
// is taken when the sleep begins: a status change during a sleep does not shorten it.
void background_update_check(const UpdateApp& app, UpdateTracker& tracker, const CheckSleep& sleep,
                             std::chrono::seconds idle_wait = kIdleRecheck,
                             const UpdateTimings& timings = {});

// The setup step: the background check on the thread "update-check", unless SORVENDA_DATA_DIR is
// set (and not empty) or the tracker's check has already been started. Not joinable when nothing
// was started; a stop request ends the loop at its next wait. Io when the thread cannot start.
std::expected<std::jthread, UpdateError> start_background_update_check(
    UpdateApp app, std::shared_ptr<UpdateTracker> tracker, const base::Environment& env);

}  // namespace sorvenda::update
