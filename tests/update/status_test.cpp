/*
 * Moves an update tracker through its public transitions and compares the returned values, the
 * resulting status and the status's JSON text. Most tests walk a shared list of statuses: a helper
 * brings a new tracker to each one, the test tries one transition and expects either the next
 * status or no change. The full path is begin_manual_check, store_update_result, begin_install,
 * then fail_install, and a call made from the wrong status has to leave the tracker as it was. No
 * clock, network or file takes part.
 */
#include "update/status.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace sorvenda::update {
namespace {

using Stage = UpdateFailureStage;

// Puts the tracker into `status` through its own transitions.
void drive_to(UpdateTracker& tracker, const AppUpdateStatus& status) {
    using K = AppUpdateStatus::Kind;
    // A new tracker already stands at not-checked, which the JSON test confirms at its end.
    if (status.kind == K::NotChecked)
        return;
    // Every other status is reached through a check. ASSERT_TRUE leaves only this helper when it
    // fails, so the calling test goes on with a tracker in the wrong status.
    ASSERT_TRUE(tracker.begin_manual_check());
    switch (status.kind) {
        case K::Checking:
            return;
        case K::UpToDate:
            tracker.store_update_result(AppUpdateCheckResult::no_update());
            return;
        case K::CheckFailed:
            tracker.store_update_result(AppUpdateCheckResult::failed());
            return;
        // The remaining kinds all need a found version first, so they share the path below.
        default:
            break;
    }
    // For install_failed("1.4.0", Verify) the path is: check, found 1.4.0, begin_install,
    // fail_install(Verify). Available stops after this line, Installing after begin_install.
    tracker.store_update_result(AppUpdateCheckResult::found(status.version));
    if (status.kind == K::Available)
        return;
    ASSERT_TRUE(tracker.begin_install());
    if (status.kind == K::InstallFailed)
        tracker.fail_install(status.reason);
}

const std::vector<AppUpdateStatus>& every_status() {
    // Built on first use and then shared. The three statuses with a version all carry 1.4.0,
    // because the install test expects installing("1.4.0") from whichever of them may start.
    static const std::vector<AppUpdateStatus> all = {
        AppUpdateStatus::not_checked(),
        AppUpdateStatus::checking(),
        AppUpdateStatus::up_to_date(),
        AppUpdateStatus::check_failed(),
        AppUpdateStatus::available("1.4.0"),
        AppUpdateStatus::installing("1.4.0"),
        AppUpdateStatus::install_failed("1.4.0", Stage::Verify),
    };
    return all;
}

TEST(UpdateStatusTest, JsonFormPutsKindFirstAndOnlyTheVariantsFields) {
    const std::vector<std::pair<AppUpdateStatus, std::string>> cases = {
        {AppUpdateStatus::not_checked(), R"({"kind":"not-checked"})"},
        {AppUpdateStatus::checking(), R"({"kind":"checking"})"},
        {AppUpdateStatus::up_to_date(), R"({"kind":"up-to-date"})"},
        {AppUpdateStatus::check_failed(), R"({"kind":"check-failed"})"},
        {AppUpdateStatus::check_failed(true),
         R"({"kind":"check-failed","reason":"not-configured"})"},
        {AppUpdateStatus::available("1.4.0"), R"({"kind":"available","version":"1.4.0"})"},
        {AppUpdateStatus::installing("v2.0.0"), R"({"kind":"installing","version":"v2.0.0"})"},
        {AppUpdateStatus::install_failed("1.4.0", Stage::Download),
         R"({"kind":"install-failed","version":"1.4.0","reason":"download"})"},
        {AppUpdateStatus::install_failed("1.4.0", Stage::Verify),
         R"({"kind":"install-failed","version":"1.4.0","reason":"verify"})"},
        {AppUpdateStatus::install_failed("1.4.0", Stage::Install),
         R"({"kind":"install-failed","version":"1.4.0","reason":"install"})"},
    };
    // The dumped text is compared, so the order of the keys counts: install-failed has to give
    // kind, version, reason, while alphabetical order would give kind, reason, version.
    for (const auto& [status, json] : cases)
        EXPECT_EQ(serialize_app_update_status(status).dump(), json);
    EXPECT_EQ(UpdateTracker().app_update_status(), AppUpdateStatus::not_checked());
}

TEST(UpdateStatusTest, ChecksStartOnlyFromTheirStatuses) {
    using K = AppUpdateStatus::Kind;
    for (const auto& status : every_status()) {
        // A background check may not start over an available update, a running installation or a
        // failed one; otherwise its result would replace a status the user still has to act on.
        const bool background_allowed = status.kind == K::NotChecked ||
                                        status.kind == K::UpToDate || status.kind == K::CheckFailed;
        // The one difference between the two checks: a user may check again after a failed
        // installation, the background may not.
        const bool manual_allowed = background_allowed || status.kind == K::InstallFailed;
        SCOPED_TRACE(std::string(status_kind_text(status.kind)));
        {
            // Each question gets its own tracker, because an accepted begin leaves the status at
            // checking, from where the second begin would be refused.
            UpdateTracker tracker;
            drive_to(tracker, status);
            EXPECT_EQ(tracker.begin_update_check(), background_allowed);
            EXPECT_EQ(tracker.app_update_status(),
                      background_allowed ? AppUpdateStatus::checking() : status);
        }
        {
            UpdateTracker tracker;
            drive_to(tracker, status);
            EXPECT_EQ(tracker.begin_manual_check(), manual_allowed);
            EXPECT_EQ(tracker.app_update_status(),
                      manual_allowed ? AppUpdateStatus::checking() : status);
        }
    }
}

TEST(UpdateStatusTest, CheckResultsApplyOnlyWhileChecking) {
    UpdateTracker tracker;
    ASSERT_TRUE(tracker.begin_manual_check());
    tracker.store_update_result(AppUpdateCheckResult::found("1.4.0"));
    EXPECT_EQ(tracker.app_update_status(), AppUpdateStatus::available("1.4.0"));
    // A second, late result changes nothing.
    tracker.store_update_result(AppUpdateCheckResult::no_update());
    tracker.store_update_result(AppUpdateCheckResult::failed());
    EXPECT_EQ(tracker.app_update_status(), AppUpdateStatus::available("1.4.0"));

    for (const auto& status : every_status()) {
        // Checking is the one status that accepts a result, as shown above, so it is left out
        // here.
        if (status.kind == AppUpdateStatus::Kind::Checking)
            continue;
        UpdateTracker other;
        drive_to(other, status);
        // 9.9.9 differs from the 1.4.0 in the list, so a result taken by mistake would show even
        // on a tracker that is already available.
        other.store_update_result(AppUpdateCheckResult::found("9.9.9"));
        EXPECT_EQ(other.app_update_status(), status);
    }
}

TEST(UpdateStatusTest, InstallStartsOnlyFromAvailableOrFailedInstall) {
    using K = AppUpdateStatus::Kind;
    for (const auto& status : every_status()) {
        SCOPED_TRACE(std::string(status_kind_text(status.kind)));
        UpdateTracker tracker;
        drive_to(tracker, status);
        // A failed installation keeps its version and can be retried without a new check.
        const bool allowed = status.kind == K::Available || status.kind == K::InstallFailed;
        // The returned optional holds the version to install, and is empty when the start is
        // refused.
        const auto version = tracker.begin_install();
        EXPECT_EQ(version.has_value(), allowed);
        EXPECT_EQ(tracker.app_update_status(),
                  allowed ? AppUpdateStatus::installing("1.4.0") : status);
    }
}

TEST(UpdateStatusTest, InstallRecheckAndItsEnds) {
    struct Case {
        AppUpdateCheckResult recheck;
        RecheckVerdict verdict;
        AppUpdateStatus after;
    };
    // The tracker stands at installing 1.4.0 in each case. Finding no update ends the installation
    // as up to date, a failed recheck counts as a download failure of the old version, and finding
    // 1.5.0 lets it go on with the status moved to 1.5.0.
    const std::vector<Case> cases = {
        {AppUpdateCheckResult::no_update(), RecheckVerdict::Gone, AppUpdateStatus::up_to_date()},
        {AppUpdateCheckResult::failed(), RecheckVerdict::RecheckFailed,
         AppUpdateStatus::install_failed("1.4.0", Stage::Download)},
        {AppUpdateCheckResult::found("1.5.0"), RecheckVerdict::Proceed,
         AppUpdateStatus::installing("1.5.0")},
    };
    for (const auto& c : cases) {
        UpdateTracker tracker;
        drive_to(tracker, AppUpdateStatus::installing("1.4.0"));
        EXPECT_EQ(tracker.apply_install_recheck(c.recheck), c.verdict);
        EXPECT_EQ(tracker.app_update_status(), c.after);
    }
    // Outside an installation a recheck is Gone and changes nothing.
    UpdateTracker idle;
    drive_to(idle, AppUpdateStatus::available("1.4.0"));
    EXPECT_EQ(idle.apply_install_recheck(AppUpdateCheckResult::found("1.5.0")),
              RecheckVerdict::Gone);
    EXPECT_EQ(idle.app_update_status(), AppUpdateStatus::available("1.4.0"));

    UpdateTracker tracker;
    drive_to(tracker, AppUpdateStatus::installing("1.4.0"));
    tracker.back_to_available();
    EXPECT_EQ(tracker.app_update_status(), AppUpdateStatus::available("1.4.0"));
    tracker.fail_install(Stage::Install);  // not installing: no change
    EXPECT_EQ(tracker.app_update_status(), AppUpdateStatus::available("1.4.0"));
    ASSERT_TRUE(tracker.begin_install());
    tracker.fail_install(Stage::Verify);
    EXPECT_EQ(tracker.app_update_status(), AppUpdateStatus::install_failed("1.4.0", Stage::Verify));
    tracker.back_to_available();  // not installing: no change
    EXPECT_EQ(tracker.app_update_status(), AppUpdateStatus::install_failed("1.4.0", Stage::Verify));
    EXPECT_EQ(tracker.begin_install(), "1.4.0");
    EXPECT_EQ(tracker.app_update_status(), AppUpdateStatus::installing("1.4.0"));
}

TEST(UpdateStatusTest, BackgroundDelayPerStatus) {
    using K = AppUpdateStatus::Kind;
    for (const auto& status : every_status()) {
        UpdateTracker tracker;
        drive_to(tracker, status);
        // Left empty for the other statuses: the tracker then names no delay of its own. Otherwise
        // it is at once for not-checked, six hours (21,600 s) after up-to-date and half an hour
        // (1,800 s) after a failure.
        std::optional<std::chrono::seconds> expected;
        if (status.kind == K::NotChecked)
            expected = std::chrono::seconds(0);
        else if (status.kind == K::UpToDate)
            expected = std::chrono::seconds(21'600);
        else if (status.kind == K::CheckFailed)
            expected = std::chrono::seconds(1'800);
        EXPECT_EQ(tracker.next_check_delay(), expected) << status_kind_text(status.kind);
    }
}

}  // namespace
}  // namespace sorvenda::update
