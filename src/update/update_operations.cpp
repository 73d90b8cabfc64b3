/*
 * Carries out update checks and installations and reports their outcomes to the tracker.
 * update_check_step asks for an update without touching the tracker; the manual check, the
 * installation and the background loop each wrap it in their own tracker calls. An installation
 * claims the status, repeats the check, downloads under a stall watch, and installs on the calling
 * thread. The background loop takes its waiting times from the tracker and sleeps through a
 * function that also tells it when to stop.
 */
#include "update/update_operations.h"

#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <stop_token>
#include <system_error>

#include <fmt/format.h>

#include "base/log.h"

namespace sorvenda::update {
namespace {

constexpr std::string_view kCheckFailed = "更新の確認に失敗しました（更新なしとは扱いません）";
constexpr std::string_view kDownloadFailed = "更新ファイルの取得に失敗しました";
constexpr std::string_view kDownloadStalled =
    "更新ファイルの取得が止まりました（無通信の上限を超えました）";
constexpr std::string_view kInstallFailed = "更新のインストールに失敗しました";
// Linux allows a thread name 15 characters besides the terminator; these 12 fit, and a longer name
// would be refused.
constexpr std::string_view kThreadName = "update-check";

constexpr base::Logger kLog{"update"};

bool busy(const UpdateApp& app) {
    return app.processing_busy && app.processing_busy();
}

std::int64_t steady_ms(const UpdateApp& app) {
    return app.clock ? app.clock->steady_ms() : ports::steady_clock_ms();
}

struct DownloadRun {
    std::mutex mutex;
    std::condition_variable done_changed;
    bool done = false;                                                  // guarded by mutex
    std::optional<std::expected<VerifiedPackage, UpdateError>> result;  // guarded by mutex
};

enum class DownloadEnd { Finished, Stalled };

// Runs the download on a thread of its own and watches it: a chunk stores the milliseconds since
// the start on the steady clock; a watch tick that finds too many whole seconds since then stops
// the download. A change of the system time neither ends a download nor keeps one alive.
std::expected<DownloadEnd, UpdateError> watched_download(
    const UpdateApp& app, const Updater& updater, const Update& update,
    const UpdateTimings& timings, std::optional<std::expected<VerifiedPackage, UpdateError>>& out) {
    const std::int64_t start_ms = steady_ms(app);
    // Clamped at zero because on_chunk casts the value to unsigned, where a clock reading before
    // start_ms would wrap to a huge number.
    const auto elapsed_ms = [&] { return std::max<std::int64_t>(steady_ms(app) - start_ms, 0); };
    std::atomic<std::uint64_t> last_chunk_ms{0};
    std::atomic<bool> stop{false};
    DownloadRun run;
    const auto on_chunk = [&](std::size_t) {
        last_chunk_ms.store(static_cast<std::uint64_t>(elapsed_ms()));
    };
    std::thread downloader;
    try {
        downloader = std::thread([&] {
            auto result = updater.download(update, on_chunk, stop);
            // Locked only after the download has returned. The watcher needs this mutex to come
            // back from each timed wait, so holding it during the download would keep a stall from
            // being noticed.
            std::scoped_lock lock(run.mutex);
            run.result.emplace(std::move(result));
            run.done = true;
            run.done_changed.notify_all();
        });
    } catch (const std::system_error& error) {
        return std::unexpected(
            UpdateError::io(fmt::format("the download thread cannot start: {}", error.what())));
    }
    DownloadEnd end = DownloadEnd::Finished;
    {
        std::unique_lock lock(run.mutex);
        // The predicate is tested before waiting, so a download that is already done is not
        // missed. A false result means stall_poll passed without an end, which makes one watch
        // tick.
        while (!run.done_changed.wait_for(lock, timings.stall_poll, [&] { return run.done; })) {
            // A chunk stored after the clock was read makes this negative: no silence.
            const std::int64_t silent_ms =
                elapsed_ms() - static_cast<std::int64_t>(last_chunk_ms.load());
            // The division drops the fraction: with the default limit of 59, a silence of 59,999
            // ms counts as 59 and goes on, while 60,000 ms counts as 60 and stalls.
            if (silent_ms / 1000 > timings.stall_limit_seconds) {
                end = DownloadEnd::Stalled;
                stop.store(true);
                break;
            }
        }
    }
    // The thread uses this function's locals by reference, so it must end before they do. The
    // block above has released the mutex by now; joining with it held would deadlock with the
    // thread storing its result. After a stall this still waits until the download returns.
    downloader.join();
    // Read without the mutex because the thread has been joined. After a stall the result is
    // discarded, even if the download completed in the meantime.
    if (end == DownloadEnd::Finished)
        out = std::move(run.result);
    return end;
}

}  // namespace

CheckOutcome update_check_step(const UpdateApp& app, const UpdateTimings& timings) {
    auto updater = Updater::build(app.settings, timings.updater_timeout);
    if (!updater) {
        // A build without a feed is not broken: its status says so, and no line at every start.
        if (app.settings.endpoint.empty())
            return {AppUpdateCheckResult::feed_not_configured(), std::nullopt, std::nullopt};
        kLog.error(update_failure_text(kCheckFailed, updater.error()));
        return {AppUpdateCheckResult::failed(), std::nullopt, std::nullopt};
    }
    auto checked = updater->check();
    if (!checked) {
        kLog.error(update_failure_text(kCheckFailed, checked.error()));
        return {AppUpdateCheckResult::failed(), std::nullopt, std::nullopt};
    }
    // Two layers: the outer value says the check worked, the inner one is empty when there is no
    // update.
    if (!*checked)
        return {AppUpdateCheckResult::no_update(), std::nullopt, std::nullopt};
    // Copied out first, because the update itself is moved into the outcome below.
    auto version = (*checked)->version;
    return {AppUpdateCheckResult::found(std::move(version)), std::move(*updater),
            std::move(**checked)};
}

AppUpdateStatus check_app_update(const UpdateApp& app, UpdateTracker& tracker,
                                 const UpdateTimings& timings) {
    // When the check is refused, for example because the background one is running, the caller
    // simply gets the current status.
    if (tracker.begin_manual_check())
        tracker.store_update_result(update_check_step(app, timings).result);
    return tracker.app_update_status();
}

std::string_view install_refusal_word(InstallRefusal refusal) {
    switch (refusal) {
        case InstallRefusal::Busy:
            return "busy";
        case InstallRefusal::Unavailable:
            return "unavailable";
        case InstallRefusal::Gone:
            return "gone";
        case InstallRefusal::Download:
            return "download";
        case InstallRefusal::Verify:
            return "verify";
        case InstallRefusal::Install:
            return "install";
    }
    return "install";
}

std::expected<void, InstallRefusal> install_app_update(const UpdateApp& app, UpdateTracker& tracker,
                                                       const UpdateTimings& timings) {
    // Tested before begin_install, so this refusal leaves the tracker as it was.
    if (busy(app))
        return std::unexpected(InstallRefusal::Busy);
    // Success sets Installing, which shuts out checks and a second installation. Each failing exit
    // below must therefore leave the status out of Installing, or no later attempt could start.
    if (!tracker.begin_install())
        return std::unexpected(InstallRefusal::Unavailable);

    auto recheck = update_check_step(app, timings);
    switch (tracker.apply_install_recheck(recheck.result)) {
        case RecheckVerdict::Gone:
            return std::unexpected(InstallRefusal::Gone);
        case RecheckVerdict::RecheckFailed:
            return std::unexpected(InstallRefusal::Download);
        case RecheckVerdict::Proceed:
            break;
    }
    // Proceed arises only from an UpdateFound result, which update_check_step returns with both
    // optionals filled. These references point into `recheck`, which must outlive them.
    const Updater& updater = *recheck.updater;
    const Update& update = *recheck.update;

    std::optional<std::expected<VerifiedPackage, UpdateError>> downloaded;
    auto watched = watched_download(app, updater, update, timings, downloaded);
    if (!watched) {
        kLog.error(update_failure_text(kDownloadFailed, watched.error()));
        tracker.fail_install(UpdateFailureStage::Download);
        return std::unexpected(InstallRefusal::Download);
    }
    if (*watched == DownloadEnd::Stalled) {
        kLog.error(kDownloadStalled);
        tracker.fail_install(UpdateFailureStage::Download);
        return std::unexpected(InstallRefusal::Download);
    }
    // A finished download has stored a result, so the optional is filled; the test is on the
    // expected inside it.
    if (!*downloaded) {
        const auto& failure = downloaded->error();
        kLog.error(update_failure_text(kDownloadFailed, failure));
        if (failure.kind() == UpdateError::Kind::Signature) {
            tracker.fail_install(UpdateFailureStage::Verify);
            return std::unexpected(InstallRefusal::Verify);
        }
        tracker.fail_install(UpdateFailureStage::Download);
        return std::unexpected(InstallRefusal::Download);
    }

    // Work may have begun during the download. The version stays on offer, but the package is
    // dropped with this call, so the next attempt checks and downloads again.
    if (busy(app)) {
        tracker.back_to_available();
        return std::unexpected(InstallRefusal::Busy);
    }
    // The caller is already a task worker that may block, so the installation needs no worker
    // of its own.
    if (auto installed = updater.install(**downloaded); !installed) {
        kLog.error(update_failure_text(kInstallFailed, installed.error()));
        tracker.fail_install(UpdateFailureStage::Install);
        return std::unexpected(InstallRefusal::Install);
    }
    // Success makes no tracker call: the status stays Installing when the callback runs.
    if (app.installed)
        app.installed(updater.settings().install_target);
    return {};
}

void background_update_check(const UpdateApp& app, UpdateTracker& tracker, const CheckSleep& sleep,
                             std::chrono::seconds idle_wait, const UpdateTimings& timings) {
    for (;;) {
        const auto delay = tracker.next_check_delay();
        // No check is due in this status, so the loop only looks again after idle_wait.
        if (!delay) {
            if (!sleep(idle_wait))
                return;
            continue;
        }
        if (!sleep(*delay))
            return;
        // The status may have changed during the sleep, for example through a manual check. A
        // refusal goes back to take a new delay.
        if (!tracker.begin_update_check())
            continue;
        tracker.store_update_result(update_check_step(app, timings).result);
    }
}

std::expected<std::jthread, UpdateError> start_background_update_check(
    UpdateApp app, std::shared_ptr<UpdateTracker> tracker, const base::Environment& env) {
    if (env.get("SORVENDA_DATA_DIR"))
        return std::jthread();
    // exchange returns the old value, so among simultaneous callers just one sees false and goes
    // on.
    if (tracker->started.exchange(true))
        return std::jthread();
    try {
        // The thread owns its copy of `app` and a share of the tracker, so neither depends on the
        // caller's lifetime.
        return std::jthread([app = std::move(app), tracker](std::stop_token stop) {
            pthread_setname_np(pthread_self(), std::string(kThreadName).c_str());
            std::mutex mutex;
            std::condition_variable_any woken;
            const CheckSleep sleep = [&](std::chrono::seconds wait) {
                std::unique_lock lock(mutex);
                // The predicate stays false, so a spurious wake does not shorten the wait: it ends
                // on the timeout or a stop request, and the return value tells which. A check
                // already running is not interrupted by the stop.
                woken.wait_for(lock, stop, wait, [] { return false; });
                return !stop.stop_requested();
            };
            background_update_check(app, *tracker, sleep);
        });
    } catch (const std::system_error& error) {
        return std::unexpected(UpdateError::io(error.what()));
    }
}

}  // namespace sorvenda::update
