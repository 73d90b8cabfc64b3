// The update commands through the real command table, over a started core with a fake capture
// and a feed server of the test on 127.0.0.1.

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "app/core_registry.h"
#include "commands/core_fixture_calls.h"
#include "commands/update_commands.h"
#include "update/feed_server.h"
#include "update/test_signer.h"
#include "update/update_operations.h"

namespace sorvenda::commands {
namespace {

using testing::rejected;
using testing::resolved;

// Each test has its own tracker, feed, signing key and target file, and tests share no update
// state.
class UpdateCommandsTest : public testing::CommandCoreTest {
  protected:
    // The base set-up comes first because core_ and states_ are used right after it. Putting the
    // core in the registry lets the busy probe find it, so a recording started with begin() holds
    // an install back.
    void SetUp() override {
        CommandCoreTest::SetUp();
        states_->put(tracker_);
        registry_->put(core_);
        update::UpdateApp app;
        app.settings.endpoint = feed_.feed_url();
        app.settings.pubkey = key_.public_key_text();
        app.settings.current_version = "1.0.1";
        app.settings.install_target = target_;
        app.settings.loopback_http_for_tests = true;
        app.clock = clock_;
        app.processing_busy = update_busy_probe(registry_);
        // Only notes the path, so a test can see that an install got this far and for which file.
        app.installed = [this](const std::filesystem::path& path) { installed_.push_back(path); };
        handle_->set_update_app(std::move(app));
        // Known old bytes let a test tell whether the target was replaced.
        sorvenda::testing::write_file_bytes(target_, "old executable");
    }

    // A call from the page, which always comes with the application handle.
    CallAnswer call(std::string_view command) {
        // The handle is set before the call is moved into dispatch. An answer that does not arrive
        // comes back as an empty CallAnswer and shows up in the caller's comparison.
        auto caught = testing::make_call(command);
        caught.call.app = handle_;
        EXPECT_TRUE(dispatch_command(CommandHost{states_, tasks_}, std::move(caught.call)));
        return caught.wait().value_or(CallAnswer{});
    }
    // The signature is made over the bytes together with the version, with the key whose public
    // half SetUp gave the application, so package and announcement must belong together.
    void publish(const std::string& version, const std::string& bytes) {
        feed_.set_package(bytes);
        feed_.announce(version, key_.sign_for(bytes, version));
    }

    std::shared_ptr<update::UpdateTracker> tracker_ = std::make_shared<update::UpdateTracker>();
    std::shared_ptr<app::CoreRegistry> registry_ = std::make_shared<app::CoreRegistry>();
    std::shared_ptr<HeadlessAppHandle> handle_ = std::make_shared<HeadlessAppHandle>();
    sorvenda::testing::TempDir folder_;
    std::filesystem::path target_ = folder_ / "sorvenda";
    update::testing::FeedServer feed_;
    update::testing::TestKey key_;
    std::vector<std::filesystem::path> installed_;
};

TEST_F(UpdateCommandsTest, StatusCheckAndInstallAnswerAsThePageExpects) {
    EXPECT_EQ(call("app_update_status"), resolved(R"({"kind":"not-checked"})"));
    // No check has found a version yet, so there is nothing to install.
    EXPECT_EQ(call("install_app_update"), rejected(R"("unavailable")"));

    publish("1.4.0", "new executable");
    EXPECT_EQ(call("check_app_update"), resolved(R"({"kind":"available","version":"1.4.0"})"));
    EXPECT_EQ(call("install_app_update"), resolved("null"));
    // The status stays at installing after the install has succeeded; it does not fall back to
    // available.
    EXPECT_EQ(call("app_update_status"), resolved(R"({"kind":"installing","version":"1.4.0"})"));
    EXPECT_EQ(sorvenda::testing::read_file_bytes(target_), "new executable");
    EXPECT_EQ(installed_, std::vector<std::filesystem::path>{target_});
}

TEST_F(UpdateCommandsTest, AnOfflineCheckIsAStatusAndNotARejection) {
    // The feed answers 503. The page gets a resolved status of its own for this, distinct from
    // having no update, and the kind of failure goes only to stderr.
    feed_.set_feed_status(503);
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(call("check_app_update"), resolved(R"({"kind":"check-failed"})"));
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "更新の確認に失敗しました（更新なしとは扱いません）（種別: 通信）\n");
}

TEST_F(UpdateCommandsTest, InstallIsBusyWhileRecordingAndLeavesTheStatus) {
    publish("1.4.0", "new executable");
    ASSERT_EQ(call("check_app_update"), resolved(R"({"kind":"available","version":"1.4.0"})"));
    // The recording starts after the check, so the update is already known and only the install is
    // held back.
    begin();
    EXPECT_EQ(call("install_app_update"), rejected(R"("busy")"));
    EXPECT_EQ(call("app_update_status"), resolved(R"({"kind":"available","version":"1.4.0"})"));
    EXPECT_EQ(sorvenda::testing::read_file_bytes(target_), "old executable");
    EXPECT_TRUE(installed_.empty());
}

TEST_F(UpdateCommandsTest, ACommandWithoutTheTrackerIsRejected) {
    // An empty registry takes the place of the prepared one, while the handle is still attached,
    // so the tracker is what the command finds lacking.
    auto states = std::make_shared<StateRegistry>();
    auto caught = testing::make_call("app_update_status");
    caught.call.app = handle_;
    ASSERT_TRUE(dispatch_command(CommandHost{states, tasks_}, std::move(caught.call)));
    EXPECT_EQ(caught.wait(), rejected(R"("state not managed for field `tracker` on command )"
                                      R"(`app_update_status`. You must register the state before )"
                                      R"(using this command")"));
}

}  // namespace
}  // namespace sorvenda::commands
