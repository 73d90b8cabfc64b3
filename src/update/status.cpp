/*
 * Holds the update status as a small state machine: each tracker operation takes the mutex, looks
 * at the current kind, and either replaces the whole status, leaves it alone or only reads it. A
 * check runs from begin_update_check or begin_manual_check to store_update_result. An installation
 * runs from begin_install through apply_install_recheck, and on failure ends in back_to_available
 * or fail_install. The lock is free between those calls, so each later call tests the kind again
 * before it writes.
 */
#include "update/status.h"

#include <nlohmann/json.hpp>

namespace sorvenda::update {

using Kind = AppUpdateStatus::Kind;

std::string_view failure_stage_text(UpdateFailureStage stage) {
    switch (stage) {
        case UpdateFailureStage::Download:
            return "download";
        case UpdateFailureStage::Verify:
            return "verify";
        case UpdateFailureStage::Install:
            return "install";
    }
    return "download";
}

std::string_view status_kind_text(Kind kind) {
    switch (kind) {
        case Kind::NotChecked:
            return "not-checked";
        case Kind::Checking:
            return "checking";
        case Kind::UpToDate:
            return "up-to-date";
        case Kind::CheckFailed:
            return "check-failed";
        case Kind::Available:
            return "available";
        case Kind::Installing:
            return "installing";
        case Kind::InstallFailed:
            return "install-failed";
    }
    return "not-checked";
}

nlohmann::ordered_json serialize_app_update_status(const AppUpdateStatus& status) {
    nlohmann::ordered_json out = nlohmann::ordered_json::object();
    // ordered_json keeps insertion order, so this first assignment is what puts `kind` in front. A
    // failed installation gives, for example,
    // {"kind":"install-failed","version":"1.2.0","reason":"verify"}.
    out["kind"] = status_kind_text(status.kind);
    switch (status.kind) {
        case Kind::Available:
        case Kind::Installing:
            out["version"] = status.version;
            break;
        case Kind::InstallFailed:
            out["version"] = status.version;
            out["reason"] = failure_stage_text(status.reason);
            break;
        case Kind::CheckFailed:
            if (status.not_configured)
                out["reason"] = "not-configured";
            break;
        default:
            break;
    }
    return out;
}

AppUpdateStatus UpdateTracker::app_update_status() const {
    std::scoped_lock lock(mutex_);
    return status_;
}

bool UpdateTracker::begin_update_check() {
    std::scoped_lock lock(mutex_);
    // The test and the change happen under one lock, so two callers cannot both get true. A caller
    // that does must follow with store_update_result: while the status is Checking, both kinds of
    // check and begin_install are refused.
    switch (status_.kind) {
        case Kind::NotChecked:
        case Kind::UpToDate:
        case Kind::CheckFailed:
            status_ = AppUpdateStatus::checking();
            return true;
        default:
            return false;
    }
}

bool UpdateTracker::begin_manual_check() {
    std::scoped_lock lock(mutex_);
    switch (status_.kind) {
        case Kind::NotChecked:
        case Kind::UpToDate:
        case Kind::CheckFailed:
        // The one kind accepted here but not in the background check. The failed version and its
        // reason are dropped, so installing again is possible only once this check finds an
        // update.
        case Kind::InstallFailed:
            status_ = AppUpdateStatus::checking();
            return true;
        default:
            return false;
    }
}

void UpdateTracker::store_update_result(const AppUpdateCheckResult& result) {
    std::scoped_lock lock(mutex_);
    if (status_.kind != Kind::Checking)
        return;
    switch (result.kind) {
        case AppUpdateCheckResult::Kind::NoUpdate:
            status_ = AppUpdateStatus::up_to_date();
            break;
        case AppUpdateCheckResult::Kind::UpdateFound:
            status_ = AppUpdateStatus::available(result.version);
            break;
        case AppUpdateCheckResult::Kind::Failed:
            status_ = AppUpdateStatus::check_failed(result.not_configured);
            break;
    }
}

std::optional<std::string> UpdateTracker::begin_install() {
    std::scoped_lock lock(mutex_);
    if (status_.kind != Kind::Available && status_.kind != Kind::InstallFailed)
        return std::nullopt;
    // The argument is copied before the assignment, so the version survives the replacement of the
    // status it is read from.
    status_ = AppUpdateStatus::installing(status_.version);
    return status_.version;
}

RecheckVerdict UpdateTracker::apply_install_recheck(const AppUpdateCheckResult& result) {
    std::scoped_lock lock(mutex_);
    if (status_.kind != Kind::Installing)
        return RecheckVerdict::Gone;
    switch (result.kind) {
        case AppUpdateCheckResult::Kind::NoUpdate:
            // Gone comes with a status change here, unlike the Gone returned above when nothing
            // was being installed.
            status_ = AppUpdateStatus::up_to_date();
            return RecheckVerdict::Gone;
        case AppUpdateCheckResult::Kind::Failed:
            // The version is kept so that begin_install can try again straight from InstallFailed.
            status_ =
                AppUpdateStatus::install_failed(status_.version, UpdateFailureStage::Download);
            return RecheckVerdict::RecheckFailed;
        case AppUpdateCheckResult::Kind::UpdateFound:
            // The recheck may find a newer version than the one offered: if 1.4.0 was available
            // and 1.5.0 is found now, the status goes on with 1.5.0.
            status_ = AppUpdateStatus::installing(result.version);
            return RecheckVerdict::Proceed;
    }
    return RecheckVerdict::Gone;
}

void UpdateTracker::back_to_available() {
    std::scoped_lock lock(mutex_);
    if (status_.kind == Kind::Installing)
        status_ = AppUpdateStatus::available(status_.version);
}

void UpdateTracker::fail_install(UpdateFailureStage stage) {
    std::scoped_lock lock(mutex_);
    if (status_.kind == Kind::Installing)
        status_ = AppUpdateStatus::install_failed(status_.version, stage);
}

std::optional<std::chrono::seconds> UpdateTracker::next_check_delay() const {
    std::scoped_lock lock(mutex_);
    switch (status_.kind) {
        case Kind::NotChecked:
            return std::chrono::seconds(0);
        case Kind::UpToDate:
            // Six hours after a check that found nothing; a failed check is repeated sooner, after
            // half an hour.
            return std::chrono::seconds(21'600);
        case Kind::CheckFailed:
            return std::chrono::seconds(1'800);
        // Checking, Available, Installing and InstallFailed end here, the same kinds that
        // begin_update_check refuses. The two switches must stay in step.
        default:
            return std::nullopt;
    }
}

}  // namespace sorvenda::update
