#pragma once
// The application's update status, the one tracker of it per process, and every transition
// between statuses as a small locked operation.
//
// Thread-safety: every UpdateTracker operation locks the status once, copies a few fields and
// unlocks; none waits on anything else while holding the lock, so a status read never waits for a
// check or an installation.

#include <atomic>
#include <chrono>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

namespace sorvenda::update {

// Where an installation failed.
enum class UpdateFailureStage {
    Download,  // the fresh check, the download (other than its signature) or a stall
    Verify,    // the package's signature or signed version was refused
    Install,   // the installation step
};

// "download", "verify", "install".
std::string_view failure_stage_text(UpdateFailureStage stage);

struct AppUpdateStatus {
    enum class Kind {
        NotChecked,
        Checking,
        UpToDate,
        CheckFailed,
        Available,
        Installing,
        InstallFailed
    };

    Kind kind = Kind::NotChecked;
    std::string version;  // Available, Installing, InstallFailed
    UpdateFailureStage reason = UpdateFailureStage::Download;  // InstallFailed only
    // CheckFailed only: this build has no feed to ask, so trying again cannot help.
    bool not_configured = false;

    static AppUpdateStatus not_checked() { return {}; }
    static AppUpdateStatus checking() { return {Kind::Checking, {}, {}}; }
    static AppUpdateStatus up_to_date() { return {Kind::UpToDate, {}, {}}; }
    static AppUpdateStatus check_failed(bool not_configured = false) {
        return {Kind::CheckFailed, {}, {}, not_configured};
    }
    static AppUpdateStatus available(std::string v) { return {Kind::Available, std::move(v), {}}; }
    static AppUpdateStatus installing(std::string v) {
        return {Kind::Installing, std::move(v), {}};
    }
    static AppUpdateStatus install_failed(std::string v, UpdateFailureStage stage) {
        return {Kind::InstallFailed, std::move(v), stage};
    }

    bool operator==(const AppUpdateStatus&) const = default;
};

// "not-checked", "checking", …, "install-failed".
std::string_view status_kind_text(AppUpdateStatus::Kind kind);

// `kind` first, then the variant's own fields (`version`, then `reason`), nothing else; a check
// that failed for want of a feed carries `reason` "not-configured".
nlohmann::ordered_json serialize_app_update_status(const AppUpdateStatus& status);

// The outcome of one update check.
struct AppUpdateCheckResult {
    enum class Kind { NoUpdate, UpdateFound, Failed };
    Kind kind = Kind::Failed;
    std::string version;          // UpdateFound only
    bool not_configured = false;  // Failed only: no feed is set in this build

    static AppUpdateCheckResult no_update() { return {Kind::NoUpdate, {}}; }
    static AppUpdateCheckResult found(std::string v) { return {Kind::UpdateFound, std::move(v)}; }
    static AppUpdateCheckResult failed() { return {Kind::Failed, {}}; }
    static AppUpdateCheckResult feed_not_configured() { return {Kind::Failed, {}, true}; }
};

enum class RecheckVerdict { Proceed, Gone, RecheckFailed };

class UpdateTracker {
  public:
    AppUpdateStatus app_update_status() const;

    // The background check: refused while checking, available, installing or after a failed
    // installation (only the user starts again from there).
    bool begin_update_check();
    // The user's check: refused while checking, available or installing.
    bool begin_manual_check();
    // Applied only while Checking: a result that arrives after the status moved on is dropped.
    void store_update_result(const AppUpdateCheckResult& result);
    // From Available{v} or InstallFailed{v, …} to Installing{v}; v, or none and no change.
    std::optional<std::string> begin_install();
    // The check at the start of an installation; Gone (no change) when not Installing.
    RecheckVerdict apply_install_recheck(const AppUpdateCheckResult& result);
    // Installing{v} → Available{v}; otherwise no change.
    void back_to_available();
    // Installing{v} → InstallFailed{v, stage}; otherwise no change.
    void fail_install(UpdateFailureStage stage);
    // The background check's wait in the current status; none: it does not check now.
    std::optional<std::chrono::seconds> next_check_delay() const;

    // Swapped to true by the setup step, which starts the background check only when it was false.
    std::atomic<bool> started{false};

  private:
    mutable std::mutex mutex_;
    AppUpdateStatus status_;  // guarded by mutex_
};

}  // namespace sorvenda::update
