// The microphone users on the test PulseAudio server of scripts/test-pulse.

#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/pulse_audio_host.h"
#include "platform/pulse_connection.h"
#include "platform/pulse_devices.h"
#include "platform/pulse_mic_users.h"
#include "platform/pulse_test_server.h"
#include "testing/limits.h"

namespace sorvenda::platform {
namespace {

using namespace std::chrono_literals;
using ::testing::Contains;
using ::testing::Not;

// Skips when no test server answers, and restores the server on both sides of a test, so that a
// test may unload modules without spoiling the next one.
class PulseMicUsersTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // GTEST_SKIP returns from SetUp here, before the restore, which needs the server.
        if (auto reason = test::pulse_unreachable_reason())
            GTEST_SKIP() << *reason;
        test::restore_test_server();
    }
    void TearDown() override {
        // GoogleTest runs TearDown after a skipped SetUp too, so the server is asked for again.
        if (!test::pulse_unreachable_reason())
            test::restore_test_server();
    }

    // Waits until the server shows a recording stream of `pid`.
    static bool wait_for_recording_of(pid_t pid) {
        // Returns false both without a connection and at the deadline. A listing that fails is
        // tried again until then.
        auto connection = PulseConnection::connect();
        if (!connection)
            return false;
        const auto deadline =
            std::chrono::steady_clock::now() + sorvenda::testing::limits::slow_wait();
        while (std::chrono::steady_clock::now() < deadline) {
            if (auto outputs = list_source_outputs(**connection)) {
                for (const auto& output : *outputs) {
                    // The server gives the process id as text, so the number is turned into text
                    // to compare.
                    if (output.process_id == std::to_string(pid))
                        return true;
                }
            }
            std::this_thread::sleep_for(20ms);
        }
        return false;
    }
};

// parecord is a link to pacat: the process's executable is pacat.
const std::string kPacat = std::filesystem::canonical("/usr/bin/parecord").string();

TEST_F(PulseMicUsersTest, ARecordingProcessIsListedByItsExecutableButNeverThisOne) {
    // This process records the microphone too.
    PulseAudioHost host;
    auto mic = host.default_input_device();
    ASSERT_TRUE(mic);
    // Held in a variable to the end of the test: the stream has to be open while the users are
    // listed, or the last check would prove nothing.
    auto own_stream = host.start_input_stream(
        *mic, capture::StreamFormat{1, 16'000, capture::SampleFormat::F32},
        [](const capture::InputBuffer&) {}, [](std::string_view) {});
    ASSERT_TRUE(own_stream) << own_stream.error();

    test::ChildProcess recorder({"parecord", "--raw"});
    ASSERT_GT(recorder.pid(), 0);
    // A started process has no stream yet; listing before the server shows it could miss it.
    ASSERT_TRUE(wait_for_recording_of(recorder.pid()));

    auto users = list_mic_users();
    ASSERT_TRUE(users) << users.error();
    EXPECT_EQ(kPacat, "/usr/bin/pacat");
    EXPECT_THAT(*users, Contains(kPacat));
    EXPECT_THAT(*users, Not(Contains(process_image_path(static_cast<std::uint32_t>(::getpid())))));
}

TEST_F(PulseMicUsersTest, RecordingAMonitorIsNotUsingAMicrophone) {
    test::ChildProcess recorder(
        {"parecord", "--raw", "--device", std::string(test::kSpeakerSink) + ".monitor"});
    // A monitor recording is a source output as well, so the wait sees it. Its absence from the
    // list below is then due to the device and not to a late start.
    ASSERT_TRUE(wait_for_recording_of(recorder.pid()));
    auto users = list_mic_users();
    ASSERT_TRUE(users) << users.error();
    EXPECT_THAT(*users, Not(Contains(kPacat)));
}

TEST_F(PulseMicUsersTest, NoMicrophoneAtAllIsAnError) {
    const auto mic = test::find_module("source_name=sorvenda_test_mic ");
    ASSERT_TRUE(mic);
    // Takes the microphone away from the running server; TearDown brings it back.
    ASSERT_EQ(test::pactl({"unload-module", *mic}).exit_code, 0);
    auto users = list_mic_users();
    ASSERT_FALSE(users);
    EXPECT_EQ(users.error(), "音声の受け口の一覧を読めません（録音側の端末が見つかりません）");
}

}  // namespace
}  // namespace sorvenda::platform
