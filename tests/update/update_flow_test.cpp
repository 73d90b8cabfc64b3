// The check and the installation against a real feed and package server on 127.0.0.1, with a key
// pair made here, over copies of a small executable in a temporary folder.

#include "update/update_operations.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <map>
#include <vector>

#include "testing/temp_dir.h"
#include "update/feed_server.h"
#include "update/test_signer.h"

namespace sorvenda::update {
namespace {

using sorvenda::testing::read_file_bytes;
using sorvenda::testing::TempDir;
using sorvenda::testing::write_file_bytes;
using testing::FeedServer;
using testing::SignOptions;
using testing::TestKey;
using testing::to_base64;

// Start of the line a failed check writes to stderr; the tests add the failure kind and the line
// end.
constexpr std::string_view kCheckFailed = "更新の確認に失敗しました（更新なしとは扱いません）";

// Each time can be made to move by a step at every read; the steady time, unless it is given a
// step, is the real one.
class StepClock final : public ports::Clock {
  public:
    // fetch_add returns the value from before the step, so the first read gives the starting time
    // and only later reads have moved.
    std::int64_t now() override { return at_.fetch_add(step.load()); }
    std::int32_t utc_offset() override { return 32400; }
    std::int64_t steady_ms() override {
        // Counted before the branch, so reads of the real steady time are counted as well.
        steady_reads.fetch_add(1);
        if (steady_step_ms.load() == 0)
            return ports::Clock::steady_ms();
        // With a step of 30,000 the reads give 5,000, 35,000, 65,000, so a minute of silence
        // passes in three reads without waiting for it.
        return steady_at_ms_.fetch_add(steady_step_ms.load());
    }
    std::atomic<std::int64_t> step{0};            // seconds added by every read
    std::atomic<std::int64_t> steady_step_ms{0};  // milliseconds added by every read
    std::atomic<int> steady_reads{0};

  private:
    std::atomic<std::int64_t> at_{1'700'000'000};
    std::atomic<std::int64_t> steady_at_ms_{5'000};
};

// Returns what the program writes to stdout. If it cannot be started, the returned text matches no
// version line, so the caller's comparison fails and shows why.
std::string run_program(const std::filesystem::path& program) {
    std::string out;
    FILE* pipe = popen(("'" + program.string() + "'").c_str(), "r");
    if (pipe == nullptr)
        return "popen failed";
    char buffer[256];
    while (std::fgets(buffer, sizeof buffer, pipe) != nullptr)
        out += buffer;
    pclose(pipe);
    return out;
}

// Holds everything an update needs: a folder with the old executable, a server, a key, a tracker
// and a clock. app() builds the settings anew from these members on every call, so a test changes
// a member and the next check() or install() sees it.
class UpdateFlowTest : public ::testing::Test {
  protected:
    void SetUp() override {
        std::filesystem::copy_file(FAKE_APP_OLD, target_);
        // Shows that the copy runs and is the old version; expect_untouched later looks for the
        // same output.
        ASSERT_EQ(run_program(target_), "1.0.1\n");
        new_package_ = read_file_bytes(FAKE_APP_NEW);
    }

    UpdateApp app() {
        UpdateApp app;
        // An empty endpoint_ stands for the test server and an empty install_target_ for the
        // copied executable, so most tests set neither.
        app.settings.endpoint = endpoint_.empty() ? server_.feed_url() : endpoint_;
        app.settings.pubkey = key_.public_key_text();
        app.settings.current_version = "1.0.1";
        app.settings.install_target = install_target_.empty() ? target_ : install_target_;
        app.settings.loopback_http_for_tests = loopback_;
        app.clock = clock_;
        // Counts the questions down. With 2, the first makes it 1 and answers free, the second
        // makes it 0 and answers busy, and from then on the first condition fails and the answer
        // stays free.
        app.processing_busy = [this] { return busy_answers_ > 0 && --busy_answers_ == 0; };
        // Both callbacks hold this fixture, so an app must not be used after the test has ended.
        app.installed = [this](const std::filesystem::path& path) { installed_.push_back(path); };
        return app;
    }
    UpdateTimings timings() const {
        UpdateTimings t;
        // Looks for a stall every 10 ms, so the tests with a silent server end quickly.
        t.stall_poll = std::chrono::milliseconds(10);
        return t;
    }

    // Serves the bytes with a signature made for exactly these bytes and this version, so an
    // installation passes verification unless the test changes something afterwards.
    void publish(const std::string& version, const std::string& bytes) {
        server_.set_package(bytes);
        server_.announce(version, key_.sign_for(bytes, version));
    }
    AppUpdateStatus check() { return check_app_update(app(), tracker_, timings()); }
    std::expected<void, InstallRefusal> install() {
        return install_app_update(app(), tracker_, timings());
    }
    void expect_untouched() {
        EXPECT_EQ(run_program(target_), "1.0.1\n");
        EXPECT_TRUE(installed_.empty());
        // The folder holds the executable and nothing else before an installation, so a second
        // entry can only be something the installation left behind.
        EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir_.path()),
                                std::filesystem::directory_iterator()),
                  1)
            << "a temporary file was left beside the executable";
    }

    // Has to stay above target_, whose initial value is built from it; members are initialised in
    // the order of their declaration.
    TempDir dir_;
    std::filesystem::path target_ = dir_ / "sorvenda";
    std::filesystem::path install_target_;
    std::string endpoint_;
    bool loopback_ = true;
    std::string new_package_;
    FeedServer server_;
    TestKey key_;
    UpdateTracker tracker_;
    std::shared_ptr<StepClock> clock_ = std::make_shared<StepClock>();
    // busy_answers_ = n: the n-th question is answered busy (0: never).
    int busy_answers_ = 0;
    std::vector<std::filesystem::path> installed_;
};

TEST_F(UpdateFlowTest, AGoodUpdateReplacesTheExecutableWhichThenRunsTheNewVersion) {
    publish("1.4.0", new_package_);
    EXPECT_EQ(check(), AppUpdateStatus::available("1.4.0"));
    const auto installed = install();
    ASSERT_TRUE(installed) << install_refusal_word(installed.error());
    // Success does not move the tracker on: it stays at installing.
    EXPECT_EQ(tracker_.app_update_status(), AppUpdateStatus::installing("1.4.0"));
    EXPECT_EQ(installed_, std::vector<std::filesystem::path>{target_});
    EXPECT_EQ(run_program(target_), "1.4.0\n");
    struct stat info {};
    ASSERT_EQ(stat(target_.c_str(), &info), 0);
    // The mask keeps the permission bits together with set-user-id, set-group-id and sticky, so
    // 0755 also means that none of those three is set.
    EXPECT_EQ(info.st_mode & 07777, 0755u);
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir_.path()),
                            std::filesystem::directory_iterator()),
              1);
}

TEST_F(UpdateFlowTest, BusyBeforeTheInstallLeavesTheStatusAndAsksNothing) {
    publish("1.4.0", new_package_);
    ASSERT_EQ(check(), AppUpdateStatus::available("1.4.0"));
    // Taken after the check, whose own request would otherwise be counted.
    const int requests = server_.feed_requests();
    // The first question comes before the feed is asked again: the request count stays the same,
    // and so does the status.
    busy_answers_ = 1;
    EXPECT_EQ(install(), std::unexpected(InstallRefusal::Busy));
    EXPECT_EQ(tracker_.app_update_status(), AppUpdateStatus::available("1.4.0"));
    EXPECT_EQ(server_.feed_requests(), requests);
    expect_untouched();
}

TEST_F(UpdateFlowTest, BusyAfterTheDownloadGoesBackToAvailableWithNothingInstalled) {
    publish("1.4.0", new_package_);
    ASSERT_EQ(check(), AppUpdateStatus::available("1.4.0"));
    // The first question, before the recheck, is answered free; the second, once the package is
    // there, is answered busy. The tracker then returns to available, so the user can simply try
    // again.
    busy_answers_ = 2;
    EXPECT_EQ(install(), std::unexpected(InstallRefusal::Busy));
    EXPECT_EQ(tracker_.app_update_status(), AppUpdateStatus::available("1.4.0"));
    expect_untouched();
}

TEST_F(UpdateFlowTest, AWithdrawnUpdateIsGone) {
    publish("1.4.0", new_package_);
    ASSERT_EQ(check(), AppUpdateStatus::available("1.4.0"));
    // The feed now names the running version, so the recheck at the start of the installation
    // finds nothing newer. The status becomes up to date, not failed.
    publish("1.0.1", new_package_);
    EXPECT_EQ(install(), std::unexpected(InstallRefusal::Gone));
    EXPECT_EQ(tracker_.app_update_status(), AppUpdateStatus::up_to_date());
    expect_untouched();
}

TEST_F(UpdateFlowTest, ANewerVersionAnnouncedMeanwhileIsTheOneInstalled) {
    publish("1.4.0", new_package_);
    ASSERT_EQ(check(), AppUpdateStatus::available("1.4.0"));
    // The added zero bytes make the second package differ from the first.
    const std::string newer = new_package_ + std::string(16, '\0');
    publish("1.5.0", newer);
    ASSERT_TRUE(install());
    EXPECT_EQ(tracker_.app_update_status(), AppUpdateStatus::installing("1.5.0"));
    // Compares bytes and not the program's output, because both packages are the same program and
    // would print 1.4.0.
    EXPECT_EQ(read_file_bytes(target_), newer);
}

TEST_F(UpdateFlowTest, AStalledDownloadIsTheDownloadFailure) {
    publish("1.4.0", new_package_);
    ASSERT_EQ(check(), AppUpdateStatus::available("1.4.0"));
    // Set after the check, so the update is found normally and only its download goes silent.
    server_.set_silent_package(true);
    // Silence is measured from the first steady read: the next look sees 30,000 ms and goes on,
    // the one after sees 60,000 ms and gives up.
    clock_->steady_step_ms = 30'000;
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(install(), std::unexpected(InstallRefusal::Download));
    const auto err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(err, "更新ファイルの取得が止まりました（無通信の上限を超えました）\n");
    EXPECT_EQ(tracker_.app_update_status(),
              AppUpdateStatus::install_failed("1.4.0", UpdateFailureStage::Download));
    expect_untouched();
}

// Silence is measured in milliseconds: 59,999 ms is still within the limit, 60,000 ms is not.
TEST_F(UpdateFlowTest, TheStallLimitIsSixtySecondsToTheMillisecond) {
    publish("1.4.0", new_package_);
    ASSERT_EQ(check(), AppUpdateStatus::available("1.4.0"));
    server_.set_silent_package(true);
    struct Case {
        std::int64_t step_ms;
        // At 59,999 ms a step the first look is still below the limit and the second sees 119,998
        // ms; at 60,000 ms the first look already reaches it.
        int looks;  // the watch's looks up to the stall, each one read of the steady time
    };
    for (const Case c : {Case{59'999, 2}, Case{60'000, 1}}) {
        SCOPED_TRACE(c.step_ms);
        // A tracker for each case, since the one before ends at install-failed.
        UpdateTracker tracker;
        ASSERT_EQ(check_app_update(app(), tracker, timings()), AppUpdateStatus::available("1.4.0"));
        clock_->steady_step_ms = c.step_ms;
        // Set back only now, so that reads made during the check do not count.
        clock_->steady_reads = 0;
        ::testing::internal::CaptureStderr();
        EXPECT_EQ(install_app_update(app(), tracker, timings()),
                  std::unexpected(InstallRefusal::Download));
        EXPECT_EQ(::testing::internal::GetCapturedStderr(),
                  "更新ファイルの取得が止まりました（無通信の上限を超えました）\n");
        // The extra read is the one that silence is measured from.
        EXPECT_EQ(clock_->steady_reads.load(), 1 + c.looks);
    }
    expect_untouched();
}

// The system time moving by a minute at every look, as a clock set again would, leaves a download
// that keeps coming alone.
TEST_F(UpdateFlowTest, AJumpOfTheSystemClockDoesNotStallADownload) {
    publish("1.4.0", new_package_);
    ASSERT_EQ(check(), AppUpdateStatus::available("1.4.0"));
    server_.set_package_pace(8, std::chrono::milliseconds(30));
    // Only now() jumps; the steady time has no step here and stays real. If silence were taken
    // from now(), a single look would already see 60 seconds and stop the download.
    clock_->step = 60;
    const auto installed = install();
    ASSERT_TRUE(installed) << install_refusal_word(installed.error());
    EXPECT_EQ(run_program(target_), "1.4.0\n");
}

TEST_F(UpdateFlowTest, AFailedInstallIsTheInstallFailure) {
    // A folder with something in it cannot be renamed over; root cannot get round that either.
    install_target_ = dir_ / "occupied";
    // The folder takes the place of the executable as the target, so download and verification
    // succeed and only the last step, putting the file in place, fails.
    std::filesystem::create_directory(install_target_);
    write_file_bytes(install_target_ / "inside", "x");
    publish("1.4.0", new_package_);
    ASSERT_EQ(check(), AppUpdateStatus::available("1.4.0"));
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(install(), std::unexpected(InstallRefusal::Install));
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "更新のインストールに失敗しました（種別: ファイル・インストーラの起動）\n");
    EXPECT_EQ(tracker_.app_update_status(),
              AppUpdateStatus::install_failed("1.4.0", UpdateFailureStage::Install));
    EXPECT_TRUE(installed_.empty());
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir_.path()),
                            std::filesystem::directory_iterator()),
              2);  // the executable and the folder, no temporary
    // From a failed installation the user may start again.
    install_target_.clear();
    EXPECT_TRUE(install());
    EXPECT_EQ(run_program(target_), "1.4.0\n");
}

TEST_F(UpdateFlowTest, EveryRefusedSignatureIsTheVerifyFailureAndReplacesNothing) {
    // A second key pair with its own random id, so this signature differs in both key and id; the
    // case after it changes the id alone.
    TestKey stranger;
    // Names the announced version, so the cases that use it cannot be refused because of the
    // version.
    const std::string comment = "timestamp:1700000000\tversion:1.4.0";
    struct Case {
        std::string name;
        std::string signature;
        std::string served;  // the package bytes the server sends
    };
    // Each case spoils one thing and leaves the others in order. The tampered package, for
    // example, is signed properly for 1.4.0 but served with four more bytes, and the version cases
    // are signed properly over the right bytes but name 1.3.0 or no version at all.
    const std::vector<Case> cases = {
        {"another key", stranger.sign_for(new_package_, "1.4.0"), new_package_},
        {"another key id",
         key_.sign(new_package_, {.other_key_id = true, .trusted_comment = comment}), new_package_},
        {"tampered package", key_.sign_for(new_package_, "1.4.0"), new_package_ + "tail"},
        {"tampered trusted comment",
         key_.sign(new_package_,
                   {.trusted_comment = "version:1.3.0", .tamper_comment_to = "version:1.4.0"}),
         new_package_},
        {"another version", key_.sign_for(new_package_, "1.3.0"), new_package_},
        {"no version", key_.sign(new_package_, {.trusted_comment = "timestamp:1700000000"}),
         new_package_},
        {"legacy algorithm", key_.sign(new_package_, {.legacy = true, .trusted_comment = comment}),
         new_package_},
        {"outer layer not base64", "RWQ*not base64*", new_package_},
        {"inner layer not base64",
         to_base64("untrusted comment: x\n!!!!\ntrusted comment: version:1.4.0\n!!!!\n"),
         new_package_},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        UpdateTracker tracker;
        // Package and signature are set separately, because publish() would sign the served bytes
        // and make every case valid.
        server_.set_package(c.served);
        server_.announce("1.4.0", c.signature);
        // The check accepts even these signatures: it reads the feed only, and the signature is
        // not judged until the package is installed.
        ASSERT_EQ(check_app_update(app(), tracker, timings()), AppUpdateStatus::available("1.4.0"));
        ::testing::internal::CaptureStderr();
        EXPECT_EQ(install_app_update(app(), tracker, timings()),
                  std::unexpected(InstallRefusal::Verify));
        EXPECT_EQ(::testing::internal::GetCapturedStderr(),
                  "更新ファイルの取得に失敗しました（種別: 署名の確認）\n");
        EXPECT_EQ(tracker.app_update_status(),
                  AppUpdateStatus::install_failed("1.4.0", UpdateFailureStage::Verify));
        expect_untouched();
    }
}

TEST_F(UpdateFlowTest, AnErrorStatusOfThePackageIsTheDownloadFailure) {
    publish("1.4.0", new_package_);
    ASSERT_EQ(check(), AppUpdateStatus::available("1.4.0"));
    // The feed still answers, so the recheck passes and the failure comes from the package request
    // alone.
    server_.set_package_status(404);
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(install(), std::unexpected(InstallRefusal::Download));
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "更新ファイルの取得に失敗しました（種別: 通信）\n");
    EXPECT_EQ(tracker_.app_update_status(),
              AppUpdateStatus::install_failed("1.4.0", UpdateFailureStage::Download));
    expect_untouched();
}

TEST_F(UpdateFlowTest, AFailedRecheckIsTheDownloadFailure) {
    publish("1.4.0", new_package_);
    ASSERT_EQ(check(), AppUpdateStatus::available("1.4.0"));
    // The installation asks the feed again before it downloads, and that request now fails. The
    // failure is stored under the download stage, but the line on stderr is the one of a failed
    // check.
    server_.set_feed_status(503);
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(install(), std::unexpected(InstallRefusal::Download));
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              std::string(kCheckFailed) + "（種別: 通信）\n");
    EXPECT_EQ(tracker_.app_update_status(),
              AppUpdateStatus::install_failed("1.4.0", UpdateFailureStage::Download));
}

TEST_F(UpdateFlowTest, InstallWithoutAnUpdateIsUnavailable) {
    // The tracker has not found anything, so the installation is refused before any request and
    // the status stays at not-checked.
    EXPECT_EQ(install(), std::unexpected(InstallRefusal::Unavailable));
    EXPECT_EQ(tracker_.app_update_status(), AppUpdateStatus::not_checked());
    EXPECT_EQ(server_.feed_requests(), 0);
}

TEST_F(UpdateFlowTest, CheckOutcomes) {
    // Builds a feed with a single platform entry. The package address in it need not answer, since
    // a check does not fetch the package.
    const auto feed_with = [](const std::string& version, const std::string& platform) {
        return R"({"version":")" + version + R"(","platforms":{")" + platform +
               R"(":{"url":"http://127.0.0.1:1/package","signature":"AAAA"}}})";
    };
    struct Case {
        std::string name;
        std::string feed;
        int status = 200;
        std::string endpoint;  // empty: the server's
        bool loopback = true;
        AppUpdateStatus outcome;
        std::string kind;  // of the failure line; empty: no line
    };
    // The running version is 1.0.1. A pre-release such as 1.0.1-rc.1 ranks below its release, so
    // it is no update, and v1.0.2 is newer and keeps its v in the status. A feed that cannot be
    // used, for example 1.4 without a third number or a newer version without an entry for this
    // platform, is a failed check and not "up to date".
    const std::vector<Case> cases = {
        {"newer", feed_with("1.4.0", "linux-x86_64"), 200, "", true,
         AppUpdateStatus::available("1.4.0"), ""},
        {"newer with a v", feed_with("v1.0.2", "linux-x86_64"), 200, "", true,
         AppUpdateStatus::available("v1.0.2"), ""},
        {"the same", feed_with("1.0.1", "linux-x86_64"), 200, "", true,
         AppUpdateStatus::up_to_date(), ""},
        {"older", feed_with("0.9.0", "linux-x86_64"), 200, "", true, AppUpdateStatus::up_to_date(),
         ""},
        {"a pre-release of the running one", feed_with("1.0.1-rc.1", "linux-x86_64"), 200, "", true,
         AppUpdateStatus::up_to_date(), ""},
        {"newer for another platform only", feed_with("1.4.0", "windows-x86_64"), 200, "", true,
         AppUpdateStatus::check_failed(), "その他"},
        {"unreadable version", feed_with("1.4", "linux-x86_64"), 200, "", true,
         AppUpdateStatus::check_failed(), "その他"},
        {"not JSON", "<html>", 200, "", true, AppUpdateStatus::check_failed(), "その他"},
        {"duplicate keys", R"({"version":"1.4.0","version":"1.0.0","platforms":{}})", 200, "", true,
         AppUpdateStatus::check_failed(), "その他"},
        {"error status", feed_with("1.4.0", "linux-x86_64"), 500, "", true,
         AppUpdateStatus::check_failed(), "通信"},
        {"nobody listening", "", 200, "http://127.0.0.1:1/latest.json", true,
         AppUpdateStatus::check_failed(), "通信"},
        {"no endpoint", "", 200, "-", true, AppUpdateStatus::check_failed(true), ""},
        {"plain http outside tests", feed_with("1.4.0", "linux-x86_64"), 200, "", false,
         AppUpdateStatus::check_failed(), "その他"},
        {"plain http to another host", "", 200, "http://localhost:1/latest.json", true,
         AppUpdateStatus::check_failed(), "その他"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        server_.set_feed_text(c.feed);
        server_.set_feed_status(c.status);
        // "-" marks the case without an endpoint. It cannot be passed on as empty text, because
        // app() would put the server's address there, so the setting is cleared below, after app()
        // has run.
        endpoint_ = c.endpoint == "-" ? "" : c.endpoint;
        loopback_ = c.loopback;
        UpdateTracker tracker;
        auto settings_app = app();
        if (c.endpoint == "-")
            settings_app.settings.endpoint.clear();
        ::testing::internal::CaptureStderr();
        EXPECT_EQ(check_app_update(settings_app, tracker, timings()), c.outcome);
        const auto err = ::testing::internal::GetCapturedStderr();
        // A missing endpoint also ends as check-failed, with its own reason, but writes no line;
        // the other failures write one line with their kind.
        EXPECT_EQ(err,
                  c.kind.empty() ? "" : std::string(kCheckFailed) + "（種別: " + c.kind + "）\n");
    }
}

TEST_F(UpdateFlowTest, AManualCheckWhileAvailableAsksNothing) {
    publish("1.4.0", new_package_);
    ASSERT_EQ(check(), AppUpdateStatus::available("1.4.0"));
    const int requests = server_.feed_requests();
    // A newer version is announced, yet the tracker refuses a check while one is available, so
    // check() returns the stored 1.4.0 without a request. The newer version is picked up by the
    // recheck when an installation starts.
    publish("1.5.0", new_package_);
    EXPECT_EQ(check(), AppUpdateStatus::available("1.4.0"));
    EXPECT_EQ(server_.feed_requests(), requests);
}

TEST_F(UpdateFlowTest, TheBackgroundCheckWaitsAsTheStatusSays) {
    struct Case {
        std::string name;
        int feed_status;
        std::string version;
        std::vector<std::int64_t> waits;
    };
    // The first wait is 0 because nothing has been checked yet. Later waits follow from the
    // result; 600 is the idle wait, used because an available update has no delay of its own.
    const std::vector<Case> cases = {
        {"up to date", 200, "1.0.1", {0, 21'600, 21'600}},
        {"failing", 500, "1.0.1", {0, 1'800, 1'800}},
        {"available", 200, "1.4.0", {0, 600, 600}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        publish(c.version, new_package_);
        server_.set_feed_status(c.feed_status);
        UpdateTracker tracker;
        std::vector<std::int64_t> waits;
        // Stands in for the real sleep: it notes the wait and returns at once. Returning false,
        // here at the third wait, ends the loop.
        const CheckSleep sleep = [&](std::chrono::seconds wait) {
            waits.push_back(wait.count());
            return waits.size() < c.waits.size();
        };
        const int before = server_.feed_requests();
        ::testing::internal::CaptureStderr();
        background_update_check(app(), tracker, sleep, kIdleRecheck, timings());
        (void)::testing::internal::GetCapturedStderr();
        EXPECT_EQ(waits, c.waits);
        // One check after each wait but the last, except while an update waits to be installed.
        EXPECT_EQ(server_.feed_requests() - before, c.version == "1.4.0" ? 1 : 2);
    }
    // After a failed installation only the user checks again.
    UpdateTracker tracker;
    // Brings the tracker to a failed installation by hand, without the server.
    ASSERT_TRUE(tracker.begin_manual_check());
    tracker.store_update_result(AppUpdateCheckResult::found("1.4.0"));
    ASSERT_TRUE(tracker.begin_install());
    tracker.fail_install(UpdateFailureStage::Verify);
    std::vector<std::int64_t> waits;
    // Two idle waits of 600 seconds and no wait of 0 or 1,800: the loop keeps running but leaves
    // the failed installation alone.
    background_update_check(app(), tracker, [&](std::chrono::seconds wait) {
        waits.push_back(wait.count());
        return waits.size() < 2;
    });
    EXPECT_EQ(waits, (std::vector<std::int64_t>{600, 600}));
}

TEST_F(UpdateFlowTest, TheBackgroundThreadStartsOnceAndNotWithADataFolderOverride) {
    publish("1.0.1", new_package_);
    auto tracker = std::make_shared<UpdateTracker>();
    // With the data folder overridden no thread is started; the call still succeeds and returns a
    // thread object that cannot be joined. The started flag stays false, so the same tracker can
    // be used for a real start below.
    auto overridden = start_background_update_check(
        app(), tracker, base::Environment::from_map({{"SORVENDA_DATA_DIR", dir_.path().string()}}));
    ASSERT_TRUE(overridden);
    EXPECT_FALSE(overridden->joinable());
    EXPECT_FALSE(tracker->started.load());

    // An empty value counts as no override.
    const auto env = base::Environment::from_map({{"SORVENDA_DATA_DIR", ""}});
    auto started = start_background_update_check(app(), tracker, env);
    ASSERT_TRUE(started);
    EXPECT_TRUE(started->joinable());
    // The tracker remembers that its check was started, so a second start with it returns an empty
    // thread object instead of a second loop.
    auto again = start_background_update_check(app(), tracker, env);
    ASSERT_TRUE(again);
    EXPECT_FALSE(again->joinable());
    // Waits at most 6,000 times 10 ms, one minute, and stops as soon as the first check is stored.
    // The feed names the running version, so that check ends as up to date.
    for (int i = 0; i < 6000 && tracker->app_update_status() != AppUpdateStatus::up_to_date(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(tracker->app_update_status(), AppUpdateStatus::up_to_date());
    // Its six-hour wait ends at the stop request.
    started->request_stop();
    // Joined before the test ends, because the thread uses callbacks that point to this fixture.
    started->join();
}

}  // namespace
}  // namespace sorvenda::update
