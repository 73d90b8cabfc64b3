// The capture thread on the real PulseAudio layer, against the test server of scripts/test-pulse:
// what it records, and how it follows a changed default output and a lost microphone.

#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <numbers>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "capture/capture_state.h"
#include "capture/capture_thread.h"
#include "capture/collecting_events.h"
#include "platform/pulse_audio_host.h"
#include "platform/pulse_test_server.h"
#include "recording_files/recording_files.h"
#include "testing/limits.h"
#include "testing/temp_dir.h"
#include "testing/wait.h"

namespace sorvenda::capture {
namespace {

namespace pt = platform::test;
using ports::DeviceEvent;
using ports::DeviceGaveUp;
using ports::DeviceSwitched;
using ports::Voice;
using namespace std::chrono_literals;

using testing::CollectingEvents;

// For the tests that look only at device events: the audio itself is thrown away.
class DroppingChunks final : public ports::ChunkSink {
  public:
    void write_chunk(const ports::CaptureChunk&) override {}
};

// Power of one frequency in the samples (Goertzel), per sample.
double tone_power(std::span<const std::int16_t> samples, double frequency_hz) {
    // The angle the tone advances per sample at 16 kHz; frequency_hz has to stay below 8,000 to be
    // told apart from its mirror image.
    const double w = 2 * std::numbers::pi * frequency_hz / 16'000.0;
    const double coefficient = 2 * std::cos(w);
    double s1 = 0;
    double s2 = 0;
    for (const std::int16_t x : samples) {
        const double s0 = x / 32768.0 + coefficient * s1 - s2;
        s2 = s1;
        s1 = s0;
    }
    // The squared magnitude of one frequency bin, from the last two states alone. Divided by the
    // count it still grows with the length: a tone of amplitude A over n samples gives about A² n
    // / 4.
    const double power = s1 * s1 + s2 * s2 - coefficient * s1 * s2;
    return samples.empty() ? 0 : power / static_cast<double>(samples.size());
}

std::vector<std::int16_t> wav_samples(const std::filesystem::path& path) {
    const std::string bytes = sorvenda::testing::read_file_bytes(path);
    std::vector<std::int16_t> samples;
    // Starts behind the header and needs two whole bytes per sample, so an odd last byte is left
    // out.
    for (std::size_t at = recording_files::kWavHeaderBytes; at + 1 < bytes.size(); at += 2) {
        const auto lo = static_cast<unsigned char>(bytes[at]);
        const auto hi = static_cast<unsigned char>(bytes[at + 1]);
        // Little-endian, low byte first: 0x34 0x12 gives 0x1234, and 0xFF 0xFF gives -1. The bytes
        // are made unsigned above because a negative low byte would set all the high bits.
        samples.push_back(static_cast<std::int16_t>(lo | (hi << 8)));
    }
    return samples;
}

class PulseCaptureTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // A skip in SetUp also keeps the test body from running, so no test needs its own check
        // for the server.
        if (auto reason = pt::pulse_unreachable_reason())
            GTEST_SKIP() << *reason;
        // Done before each test as well as after, since a run that was broken off may have left
        // modules or defaults changed.
        pt::restore_test_server();
    }
    // Runs after a skipped test too, hence the second check. It also cleans up for tests that a
    // failed ASSERT ended early.
    void TearDown() override {
        if (!pt::pulse_unreachable_reason())
            pt::restore_test_server();
    }

    // Quick device checks, so that a test follows a change in a fraction of a second.
    static std::shared_ptr<ports::CaptureLauncher> quick_launcher(
        std::chrono::milliseconds server_timeout = sorvenda::testing::limits::scaled(5000ms)) {
        // The host is built inside the lambda, when the launcher asks for one, so the time-out is
        // captured by value and outlives this call.
        return std::make_shared<AudioCaptureLauncher>(
            [server_timeout] { return std::make_unique<platform::PulseAudioHost>(server_timeout); },
            CaptureTiming{std::chrono::milliseconds(20), std::chrono::milliseconds(100)});
    }

    // Shared with the capture, which reports into it while the test waits on it; each test gets a
    // new one.
    std::shared_ptr<CollectingEvents> events = std::make_shared<CollectingEvents>();
};

TEST_F(PulseCaptureTest, ThreeSecondsRecordEachVoiceFromItsOwnDevice) {
    sorvenda::testing::TempDir dir;
    auto own = create_voice_writer(dir.path(), ports::Voice::Own);
    auto remote = create_voice_writer(dir.path(), ports::Voice::Remote);
    ASSERT_TRUE(own && remote);
    auto state = std::make_shared<CaptureState>(std::move(*own), std::move(*remote));

    // The microphone hears 440 Hz; the computer plays 1,000 Hz on the default sink.
    pt::write_tone_wav(dir / "mic.wav", 440, 5);
    // Two frequencies, so that a voice recorded from the wrong device shows up as the wrong tone.
    // Five seconds are longer than the three waited for.
    pt::write_tone_wav(dir / "speaker.wav", 1'000, 5);
    pt::ChildProcess mic_player({"paplay", "--device", pt::kMicInputSink, (dir / "mic.wav")});
    pt::ChildProcess speaker_player({"paplay", (dir / "speaker.wav")});
    ASSERT_GT(mic_player.pid(), 0);
    ASSERT_GT(speaker_player.pid(), 0);

    // The launcher of the real program with its own timing, unlike the other tests, which use
    // quick_launcher().
    auto launcher = platform::make_pulse_capture_launcher();
    const auto started = std::chrono::steady_clock::now();
    auto handle = launcher->start_capture(state, events, std::nullopt);
    ASSERT_TRUE(handle) << handle.error().debug();
    // Three seconds of each voice, however late a loaded machine hands them over.
    EXPECT_TRUE(sorvenda::testing::wait_until(
        [&] {
            // The capture thread adds to the same state, so the counts are read under its lock,
            // which is given back at the end of each poll. The content can be absent and is tested
            // before use. Three seconds are 3 × 16,000 = 48,000 samples.
            auto guard = lock_capture_state(*state);
            const auto& content = guard.content();
            return content && content->own_writer.samples_written >= 48'000 &&
                   content->remote_writer.samples_written >= 48'000;
        },
        sorvenda::testing::limits::processing_wait()));
    // The capture is stopped before the files are finished, and the run time is taken after the
    // stop, so it is an upper bound for what was recorded.
    handle->reset();
    // On a loaded machine the stop itself can take a while; the files hold what ran until then.
    const auto ran_ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                            std::chrono::steady_clock::now() - started)
                            .count();

    auto samples = finish_capture(*state, dir.path());
    ASSERT_TRUE(samples) << samples.error().text();
    // 16 samples per millisecond, with a quarter of a second (4,000 samples) of slack each way. A
    // run of 3,200 ms allows at most 51,200 + 4,000 = 55,200.
    for (const auto count : {samples->own, samples->remote}) {
        EXPECT_GE(static_cast<double>(count), 48'000 - 4'000);
        EXPECT_LE(static_cast<double>(count), ran_ms * 16.0 + 4'000);
    }
    // Neither device changed during the run, so no switch and no give-up may have been reported.
    EXPECT_TRUE(events->wait_for(0).empty());

    for (const ports::Voice voice : {ports::Voice::Own, ports::Voice::Remote}) {
        SCOPED_TRACE(ports::voice_file_base_name(voice));
        auto timing =
            recording_files::read_timing_file(recording_files::timing_file_path(dir.path(), voice));
        ASSERT_TRUE(timing) << timing.error().text();
        ASSERT_GT(timing->size(), 10u);  // chunks of about 20 ms, not seconds
        // Two chunks may carry the same clock value, but each must add samples: the counts are
        // running totals and grow strictly.
        for (std::size_t i = 1; i < timing->size(); ++i) {
            EXPECT_GE((*timing)[i].clock_us, (*timing)[i - 1].clock_us);
            EXPECT_GT((*timing)[i].samples, (*timing)[i - 1].samples);
        }
        // The last running total has to agree with the count that finish_capture() returned for
        // the same voice.
        EXPECT_EQ(timing->back().samples,
                  voice == ports::Voice::Own ? samples->own : samples->remote);
        // Microseconds since the capture began.
        EXPECT_LE(timing->back().clock_us, static_cast<std::uint64_t>(ran_ms) * 1000);
    }

    const auto own_samples =
        wav_samples(recording_files::voice_wav_path(dir.path(), ports::Voice::Own));
    const auto remote_samples =
        wav_samples(recording_files::voice_wav_path(dir.path(), ports::Voice::Remote));
    // The samples really present behind the header must match the reported count.
    ASSERT_EQ(own_samples.size(), samples->own);
    ASSERT_EQ(remote_samples.size(), samples->remote);
    // The last second: both players are surely running by then.
    const auto last_second = [](const std::vector<std::int16_t>& s) {
        // last() must not ask for more than there is, so a recording shorter than one second is
        // taken whole.
        return std::span(s).last(std::min<std::size_t>(s.size(), 16'000));
    };
    const auto own_tail = last_second(own_samples);
    const auto remote_tail = last_second(remote_samples);
    // Over 16,000 samples 0.01 stands for an amplitude of about 0.0016, so this only rules out
    // silence. The comparison with the other tone, a factor of 100 in power, shows that the voices
    // are not mixed.
    EXPECT_GT(tone_power(own_tail, 440), 0.01);
    EXPECT_GT(tone_power(own_tail, 440), 100 * tone_power(own_tail, 1'000));
    EXPECT_GT(tone_power(remote_tail, 1'000), 0.01);
    EXPECT_GT(tone_power(remote_tail, 1'000), 100 * tone_power(remote_tail, 440));
}

TEST_F(PulseCaptureTest, AChangedDefaultSinkSwitchesTheRemoteVoice) {
    // The sink has to exist before it can become the default. The returned module is kept because
    // unloading needs it.
    const auto module = pt::load_module({"module-null-sink", "sink_name=sorvenda_test_headphones",
                                         "sink_properties=device.description=TestHeadphones"});
    ASSERT_TRUE(module);
    auto handle =
        quick_launcher()->start_capture(std::make_shared<DroppingChunks>(), events, std::nullopt);
    ASSERT_TRUE(handle) << handle.error().debug();

    // Changed only after the start has succeeded, so the running capture meets it as a change and
    // not as its first device.
    ASSERT_EQ(pt::pactl({"set-default-sink", "sorvenda_test_headphones"}).exit_code, 0);
    const auto got = events->wait_for(1);
    // Stopped before the default goes back, so the clean-up is not followed as another switch. The
    // checks on the events come last, because a failed ASSERT would leave the function before the
    // sink is unloaded.
    handle->reset();
    pt::pactl({"set-default-sink", pt::kSpeakerSink});
    pt::pactl({"unload-module", *module});
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0], DeviceEvent(DeviceSwitched{ports::Voice::Remote}));
}

TEST_F(PulseCaptureTest, ARemovedMicrophoneWithNoOtherIsGivenUp) {
    // Leave no microphone but one that the test can take away (the monitors do not count).
    const auto shared_mic = pt::find_module("source_name=sorvenda_test_mic ");
    ASSERT_TRUE(shared_mic);
    ASSERT_EQ(pt::pactl({"unload-module", *shared_mic}).exit_code, 0);
    // A second source on the same monitor, under its own name, so that it can be unloaded while
    // the capture is using it.
    const auto mic = pt::load_module({"module-remap-source", "source_name=sorvenda_test_gone_mic",
                                      "master=sorvenda_test_mic_in.monitor"});
    ASSERT_TRUE(mic);
    pt::pactl({"set-default-source", "sorvenda_test_gone_mic"});

    auto handle =
        quick_launcher()->start_capture(std::make_shared<DroppingChunks>(), events, std::nullopt);
    ASSERT_TRUE(handle) << handle.error().debug();
    ::testing::internal::CaptureStderr();
    // The microphone goes away only once the capture runs. Missing from the beginning, it would
    // make start_capture() itself fail.
    ASSERT_EQ(pt::pactl({"unload-module", *mic}).exit_code, 0);
    const auto got = events->wait_for(1);
    handle->reset();
    const std::string logged = ::testing::internal::GetCapturedStderr();

    // The log line must name the voice; the reason after the colon comes from the sound server and
    // is left open.
    EXPECT_THAT(logged, ::testing::HasSubstr("録音ストリームのエラー（own_voice）: "));
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0],
              DeviceEvent(DeviceGaveUp{
                  ports::Voice::Own,
                  give_up_text(ports::Voice::Own, device_not_found_text(ports::Voice::Own))}));
}

// The process behind the test server's socket (PULSE_SERVER=unix:PATH), or none.
std::optional<pid_t> test_server_pid() {
    const char* server = std::getenv("PULSE_SERVER");
    // Any other form of address, or none, gives no pid, and the calling test then stops at its
    // ASSERT.
    if (!server || std::string_view(server).substr(0, 5) != "unix:")
        return std::nullopt;
    const std::string path(server + 5);
    sockaddr_un address{};
    // The path must fit together with its closing zero, which the copy below includes. sun_path
    // has 108 bytes on Linux, so 107 characters are the longest that pass.
    if (path.size() >= sizeof address.sun_path)
        return std::nullopt;
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return std::nullopt;
    std::optional<pid_t> pid;
    ucred credentials{};
    socklen_t length = sizeof credentials;
    // The kernel itself supplies the pid of the listening side, so no PulseAudio message has to be
    // exchanged. If either call fails, pid stays empty and the socket is still closed below.
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0 &&
        ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &length) == 0)
        pid = credentials.pid;
    ::close(fd);
    return pid;
}

// Keeps a process stopped (SIGSTOP) while it lives: the server hangs without going away.
class Hung {
  public:
    // SIGSTOP cannot be caught or ignored; the sockets stay open, so clients wait for answers and
    // see no lost connection.
    explicit Hung(pid_t pid) : pid_(pid) { ::kill(pid_, SIGSTOP); }
    // A copy would wake the process when it is destroyed, while the first object still counts on
    // it being stopped.
    Hung(const Hung&) = delete;
    Hung& operator=(const Hung&) = delete;
    // Wakes the server on every way out of the scope, a failed ASSERT included. TearDown needs a
    // server that answers.
    ~Hung() { ::kill(pid_, SIGCONT); }

  private:
    pid_t pid_;
};

TEST_F(PulseCaptureTest, AStopEndsTheCaptureAndFinishesTheFilesSoonWhileTheServerHangs) {
    const auto server = test_server_pid();
    ASSERT_TRUE(server);
    sorvenda::testing::TempDir dir;
    auto own = create_voice_writer(dir.path(), ports::Voice::Own);
    auto remote = create_voice_writer(dir.path(), ports::Voice::Remote);
    ASSERT_TRUE(own && remote);
    auto state = std::make_shared<CaptureState>(std::move(*own), std::move(*remote));
    // A server time-out far past the bound below: a stop that waited for it would miss it.
    auto handle = quick_launcher(60s)->start_capture(state, events, std::nullopt);
    ASSERT_TRUE(handle) << handle.error().debug();

    // Declared outside the block, so the time is judged after the server has been woken again.
    std::chrono::steady_clock::duration took{};
    {
        Hung hung(*server);
        // Half a second is well beyond both the 20 ms and the 100 ms that quick_launcher() sets.
        std::this_thread::sleep_for(500ms);  // a device check now waits for the server
        const auto begun = std::chrono::steady_clock::now();
        // The time covers the stop and the finishing of the files together, since either could get
        // stuck on the server.
        handle->reset();
        auto samples = finish_capture(*state, dir.path());
        took = std::chrono::steady_clock::now() - begun;
        ASSERT_TRUE(samples) << samples.error().text();
    }
    // A third of the 60 s time-out: generous for a loaded machine, yet out of reach for a stop
    // that sits the time-out out.
    EXPECT_LT(took, 20s);
}

TEST_F(PulseCaptureTest, StartFailsWithoutAMicrophone) {
    const auto shared_mic = pt::find_module("source_name=sorvenda_test_mic ");
    // Not loaded again here: bringing the microphone back is left to TearDown().
    ASSERT_TRUE(shared_mic);
    ASSERT_EQ(pt::pactl({"unload-module", *shared_mic}).exit_code, 0);
    auto handle =
        quick_launcher()->start_capture(std::make_shared<DroppingChunks>(), events, std::nullopt);
    ASSERT_FALSE(handle);
    // At the start the bare not-found text comes back as the error. When the device is lost later,
    // the same text arrives inside give_up_text() as an event.
    EXPECT_EQ(handle.error(), ports::WorkError::failed(device_not_found_text(ports::Voice::Own)));
}

TEST_F(PulseCaptureTest, ANamedMicrophoneIsRecordedAndListed) {
    // Exactly one entry: the monitor that feeds this microphone is a source as well, but it is not
    // listed.
    EXPECT_THAT(platform::list_microphones(), ::testing::ElementsAre(pt::kMicDescription));

    const auto second = pt::load_module({"module-remap-source", "source_name=sorvenda_test_headset",
                                         "master=sorvenda_test_mic_in.monitor",
                                         "source_properties=device.description=TestHeadset"});
    ASSERT_TRUE(second);
    // The order counts here too: TestHeadset comes first although it was loaded last.
    EXPECT_THAT(platform::list_microphones(),
                ::testing::ElementsAre("TestHeadset", pt::kMicDescription));

    platform::PulseAudioHost host;
    // The device is asked for by the description that the list shows, and the id that comes back
    // is the source's name.
    const auto chosen = choose_device(host, ports::Voice::Own, "TestHeadset");
    ASSERT_TRUE(chosen);
    EXPECT_EQ(chosen->id, "sorvenda_test_headset");
    // An unknown name is no error: the choice falls back to the test server's usual microphone.
    const auto fallback = choose_device(host, ports::Voice::Own, "NoSuchMicrophone");
    ASSERT_TRUE(fallback);
    EXPECT_EQ(fallback->id, pt::kMicSource);
    pt::pactl({"unload-module", *second});
}

}  // namespace
}  // namespace sorvenda::capture
