// The capture thread against a scripted audio layer: opening, the chunks it writes, and how it
// follows device changes and losses. The real layer (PulseAudio) has its own tests.

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "capture/capture_state.h"
#include "capture/capture_thread.h"
#include "capture/collecting_events.h"
#include "capture/devices.h"
#include "testing/temp_dir.h"

namespace sorvenda::capture {
namespace {

using ports::CaptureChunk;
using ports::DeviceEvent;
using ports::DeviceGaveUp;
using ports::DeviceSwitched;
using ports::Voice;
using namespace std::chrono_literals;

// An audio layer whose devices the test changes while the capture thread uses it. Its streams
// call back under the layer's lock, so a stream's destructor waits for a running callback.
class ScriptedHost final : public AudioHost {
  public:
    // Adding a known id again replaces its entry, which is how the start failure cases give the
    // working microphone a bad format.
    void add_input(const std::string& id, std::optional<std::string> name, StreamFormat format) {
        std::scoped_lock lock(mutex_);
        devices_[id] = {AudioDevice{id, std::move(name), DeviceDirection::Input}, format};
        order_.push_back(id);
    }
    // Outputs stay out of order_, so input_devices does not list them.
    void add_output(const std::string& id, StreamFormat format) {
        std::scoped_lock lock(mutex_);
        devices_[id] = {AudioDevice{id, "Speaker " + id, DeviceDirection::Output}, format};
    }
    // Forgets the device and any default that points to it. Streams already open on it stay
    // registered until their owner destroys them, so a test can still report an error on the lost
    // device.
    void remove(const std::string& id) {
        std::scoped_lock lock(mutex_);
        devices_.erase(id);
        std::erase(order_, id);
        if (default_input_ == id)
            default_input_.reset();
        if (default_output_ == id)
            default_output_.reset();
    }
    void set_default_input(std::optional<std::string> id) {
        std::scoped_lock lock(mutex_);
        default_input_ = std::move(id);
    }
    void set_default_output(std::optional<std::string> id) {
        std::scoped_lock lock(mutex_);
        default_output_ = std::move(id);
    }
    void fail_enumeration() {
        std::scoped_lock lock(mutex_);
        enumeration_fails_ = true;
    }
    void fail_starts(std::string text) { fail_next_starts(-1, std::move(text)); }
    // The next `count` starts fail with `text` (-1: all of them).
    void fail_next_starts(int count, std::string text) {
        std::scoped_lock lock(mutex_);
        // A positive count goes down with each refused start and 0 means that starts work. -1 is
        // never decremented, so it refuses for good.
        failing_starts_ = count;
        start_failure_ = std::move(text);
    }

    // What the layer's thread would do: deliver a buffer to the streams on `id`.
    void feed(const std::string& id, const InputBuffer& buffer) {
        // The callbacks run with mutex_ held. A callback must not call back into this host or
        // destroy one of its streams, because the mutex is not recursive and the thread would
        // block on itself.
        std::scoped_lock lock(mutex_);
        for (Stream* s : streams_) {
            if (s->device_id == id)
                s->on_data(buffer);
        }
    }
    void report_stream_error(const std::string& id, std::string_view text) {
        std::scoped_lock lock(mutex_);
        for (Stream* s : streams_) {
            if (s->device_id == id)
                s->on_error(text);
        }
    }
    // Counts the streams that exist right now. Each one registers in its constructor and leaves in
    // its destructor, so 0 proves that the capture thread has really closed them.
    std::size_t live_streams(const std::string& id) {
        std::scoped_lock lock(mutex_);
        return static_cast<std::size_t>(
            std::ranges::count(streams_, id, [](Stream* s) { return s->device_id; }));
    }
    // Returns a copy, so the test can look at the ids without the lock while the capture thread
    // opens more.
    std::vector<std::string> opened() {
        std::scoped_lock lock(mutex_);
        return opened_;
    }

    // The next question for the default input device, and every later one, throws.
    void throw_on_device_queries() {
        std::scoped_lock lock(mutex_);
        queries_throw_ = true;
    }

    std::optional<AudioDevice> default_input_device() override {
        std::scoped_lock lock(mutex_);
        // Throws in the thread that asks, which lets a test blow up the capture thread from inside
        // its regular device check. The scoped lock is released on the way out.
        if (queries_throw_)
            throw std::runtime_error("device query exploded");
        return device_locked(default_input_);
    }
    std::optional<AudioDevice> default_output_device() override {
        std::scoped_lock lock(mutex_);
        return device_locked(default_output_);
    }
    std::expected<std::vector<AudioDevice>, std::string> input_devices() override {
        std::scoped_lock lock(mutex_);
        if (enumeration_fails_)
            return std::unexpected("enumeration failed");
        std::vector<AudioDevice> out;
        // Goes by the order of adding, not by the map's sorted ids, so a caller that needs sorted
        // names has to sort them itself.
        for (const auto& id : order_) {
            const auto& entry = devices_.at(id);
            if (entry.device.direction == DeviceDirection::Input)
                out.push_back(entry.device);
        }
        return out;
    }
    std::expected<StreamFormat, std::string> default_input_format(
        const AudioDevice& device) override {
        std::scoped_lock lock(mutex_);
        // Looks the device up again by id, because it may have been removed or replaced since the
        // caller got its copy.
        const auto it = devices_.find(device.id);
        if (it == devices_.end() || it->second.device.direction != DeviceDirection::Input)
            return std::unexpected("no input format");
        return it->second.format;
    }
    std::expected<StreamFormat, std::string> default_output_format(
        const AudioDevice& device) override {
        std::scoped_lock lock(mutex_);
        const auto it = devices_.find(device.id);
        // Keeps a device that has disappeared apart from one that exists but is not an output,
        // with a separate text for each.
        if (it == devices_.end())
            return std::unexpected("device gone");
        if (it->second.device.direction != DeviceDirection::Output)
            return std::unexpected("no output format");
        return it->second.format;
    }
    // Opens inputs and outputs alike, since the remote voice is recorded from the speaker. The
    // planned failures are checked first, and the format argument is ignored.
    std::expected<std::unique_ptr<AudioStream>, std::string> start_input_stream(
        const AudioDevice& device, const StreamFormat&, InputCallback on_data,
        StreamErrorCallback on_error) override {
        std::scoped_lock lock(mutex_);
        if (failing_starts_ != 0) {
            if (failing_starts_ > 0)
                --failing_starts_;
            return std::unexpected(start_failure_);
        }
        if (!devices_.contains(device.id))
            return std::unexpected("device gone");
        // Only successful starts are recorded; refused ones leave no entry in opened_.
        opened_.push_back(device.id);
        return std::make_unique<Stream>(*this, device.id, std::move(on_data), std::move(on_error));
    }

  private:
    struct Entry {
        AudioDevice device;
        StreamFormat format;
    };

    struct Stream final : AudioStream {
        // Takes no lock because start_input_stream already holds mutex_ when it makes the stream.
        // Locking here would block forever.
        Stream(ScriptedHost& host, std::string id, InputCallback data, StreamErrorCallback error)
            : host(host),
              device_id(std::move(id)),
              on_data(std::move(data)),
              on_error(std::move(error)) {
            host.streams_.push_back(this);
        }
        // Leaves the list before the callbacks are destroyed, as members go only after this body
        // has run. It takes mutex_, so a stream must not be destroyed by a thread that already
        // holds it.
        ~Stream() override {
            std::scoped_lock lock(host.mutex_);
            std::erase(host.streams_, this);
        }
        // A plain reference: the host must outlive its streams.
        ScriptedHost& host;
        std::string device_id;
        InputCallback on_data;
        StreamErrorCallback on_error;
    };

    // The caller must hold mutex_. An id that is set but belongs to no device gives the same empty
    // result as no default at all.
    std::optional<AudioDevice> device_locked(const std::optional<std::string>& id) {
        if (!id)
            return std::nullopt;
        const auto it = devices_.find(*id);
        if (it == devices_.end())
            return std::nullopt;
        return it->second.device;
    }

    std::mutex mutex_;
    // All guarded by mutex_.
    std::map<std::string, Entry> devices_;
    // Input ids in the order they were added.
    std::vector<std::string> order_;
    std::optional<std::string> default_input_;
    std::optional<std::string> default_output_;
    bool enumeration_fails_ = false;
    bool queries_throw_ = false;
    int failing_starts_ = 0;
    std::string start_failure_;
    // Not owned: the capture side owns the streams, and each pointer is removed by its stream's
    // destructor.
    std::vector<Stream*> streams_;
    std::vector<std::string> opened_;
};

// Lets the capture thread own "its" host while the test keeps driving the same one.
class SharedHost final : public AudioHost {
  public:
    // The launcher's factory must hand over a unique_ptr, while the test needs to keep its own
    // access. This wrapper can be given away, and its shared_ptr keeps the scripted host alive for
    // as long as the capture side holds the wrapper.
    explicit SharedHost(std::shared_ptr<ScriptedHost> host) : host_(std::move(host)) {}
    std::optional<AudioDevice> default_input_device() override {
        return host_->default_input_device();
    }
    std::optional<AudioDevice> default_output_device() override {
        return host_->default_output_device();
    }
    std::expected<std::vector<AudioDevice>, std::string> input_devices() override {
        return host_->input_devices();
    }
    std::expected<StreamFormat, std::string> default_input_format(const AudioDevice& d) override {
        return host_->default_input_format(d);
    }
    std::expected<StreamFormat, std::string> default_output_format(const AudioDevice& d) override {
        return host_->default_output_format(d);
    }
    std::expected<std::unique_ptr<AudioStream>, std::string> start_input_stream(
        const AudioDevice& d, const StreamFormat& f, InputCallback data,
        StreamErrorCallback error) override {
        return host_->start_input_stream(d, f, std::move(data), std::move(error));
    }

  private:
    std::shared_ptr<ScriptedHost> host_;
};

// Chunks arrive from the capture thread while the test may be reading, so both sides lock.
// chunks() returns a copy that later writes cannot change.
class CollectingChunks final : public ports::ChunkSink {
  public:
    void write_chunk(const CaptureChunk& chunk) override {
        std::scoped_lock lock(mutex_);
        chunks_.push_back(chunk);
    }
    std::vector<CaptureChunk> chunks() {
        std::scoped_lock lock(mutex_);
        return chunks_;
    }

  private:
    std::mutex mutex_;
    std::vector<CaptureChunk> chunks_;
};

using testing::CollectingEvents;

// The formats must match what the tests feed: float buffers go to the microphone and 16-bit
// integers to the speaker.
constexpr StreamFormat kMono16k{1, 16'000, SampleFormat::F32};
constexpr StreamFormat kSpeakerI16{1, 16'000, SampleFormat::I16};
// Millisecond intervals, so that a device change is noticed quickly and the tests stay short.
constexpr CaptureTiming kFastChecks{std::chrono::milliseconds(2), std::chrono::milliseconds(5)};

class CaptureThreadTest : public ::testing::Test {
  protected:
    // Every test in the fixture starts from one working microphone and one working speaker, both
    // set as defaults. The host already exists here although it is declared further down, because
    // default member initialisers run before the constructor body.
    CaptureThreadTest() {
        host->add_input("mic", "Mic", kMono16k);
        host->set_default_input("mic");
        host->add_output("speaker", kSpeakerI16);
        host->set_default_output("speaker");
    }

    std::expected<std::unique_ptr<ports::CaptureHandle>, ports::WorkError> start(
        std::optional<std::string> microphone = std::nullopt, CaptureTiming timing = kFastChecks) {
        // The launcher is gone when this function returns, while the capture goes on under the
        // returned handle. The factory holds its own shared_ptr to the host, not a reference to
        // the fixture.
        AudioCaptureLauncher launcher([h = host] { return std::make_unique<SharedHost>(h); },
                                      timing);
        return launcher.start_capture(chunks, events, std::move(microphone));
    }

    std::shared_ptr<ScriptedHost> host = std::make_shared<ScriptedHost>();
    std::shared_ptr<CollectingChunks> chunks = std::make_shared<CollectingChunks>();
    std::shared_ptr<CollectingEvents> events = std::make_shared<CollectingEvents>();
};

// The devices are added out of order, with two named B and one without a name. The result is
// sorted, has B once and leaves out the nameless one. Bytes decide the order, so the UTF-8 name
// comes after the ASCII ones.
TEST(ListMicrophones, SortsByBytesAndKeepsEachNameOnce) {
    ScriptedHost host;
    host.add_input("b1", "B", kMono16k);
    host.add_input("b2", "B", kMono16k);
    host.add_input("unreadable", std::nullopt, kMono16k);
    host.add_input("a", "A", kMono16k);
    host.add_input("kana", "マイク", kMono16k);
    host.add_output("speaker", kSpeakerI16);
    EXPECT_THAT(list_microphones(host), ::testing::ElementsAre("A", "B", "マイク"));

    // A failed enumeration gives an empty list, not an error.
    host.fail_enumeration();
    EXPECT_THAT(list_microphones(host), ::testing::IsEmpty());
}

TEST(ChooseDevice, NamedMicrophoneElseTheDefaults) {
    ScriptedHost host;
    host.add_input("usb", "Headset", kMono16k);
    host.add_input("builtin", std::nullopt, kMono16k);
    host.add_output("speaker", kSpeakerI16);
    host.set_default_input("builtin");
    host.set_default_output("speaker");

    auto named = choose_device(host, ports::Voice::Own, "Headset");
    ASSERT_TRUE(named);
    EXPECT_EQ(named->id, "usb");
    // Exact bytes only: another case is another name.
    auto other_case = choose_device(host, ports::Voice::Own, "headset");
    ASSERT_TRUE(other_case);
    EXPECT_EQ(other_case->id, "builtin");
    EXPECT_EQ(other_case->name, "");  // its name cannot be read
    // The microphone name applies to the own voice only; the remote voice takes the default output
    // whatever name is passed.
    auto remote = choose_device(host, ports::Voice::Remote, "Headset");
    ASSERT_TRUE(remote);
    EXPECT_EQ(remote->id, "speaker");

    host.set_default_input(std::nullopt);
    // Without a default, the own voice has a device only when its named microphone is present, as
    // the next line shows.
    EXPECT_FALSE(choose_device(host, ports::Voice::Own, std::nullopt));
    EXPECT_TRUE(choose_device(host, ports::Voice::Own, "Headset"));
}

TEST_F(CaptureThreadTest, WritesBothVoicesAndDrainsWhatIsQueuedOnStop) {
    auto handle = start(std::nullopt, CaptureTiming{});
    ASSERT_TRUE(handle) << handle.error().debug();
    // The own voice is opened first, and the failure tests rely on that order too.
    EXPECT_THAT(host->opened(), ::testing::ElementsAre("mic", "speaker"));

    // 161 samples go in and 160 come out, since the last one is held back until more data follows.
    // Half of full scale becomes 0.5 * 32768 = 16,384.
    const std::vector<float> own(161, 0.5f);
    const std::vector<std::int16_t> remote(100, -16'384);
    host->feed("mic", std::span<const float>(own));
    host->feed("speaker", std::span<const std::int16_t>(remote));
    // Resets the unique_ptr inside the expected, which destroys the handle and stops the capture.
    // The destructor has to finish the queued chunks before it returns, because the test reads
    // them right afterwards.
    handle->reset();  // at once: the chunks may still be queued

    EXPECT_EQ(host->live_streams("mic"), 0u);
    EXPECT_EQ(host->live_streams("speaker"), 0u);
    const auto written = chunks->chunks();
    ASSERT_EQ(written.size(), 2u);
    EXPECT_EQ(written[0].voice, ports::Voice::Own);
    EXPECT_EQ(written[0].samples, std::vector<std::int16_t>(160, 16'384));  // lags one sample
    EXPECT_EQ(written[1].voice, ports::Voice::Remote);
    // The same lag of one sample turns 100 into 99. The values are already 16-bit and come through
    // unchanged.
    EXPECT_EQ(written[1].samples, std::vector<std::int16_t>(99, -16'384));
    EXPECT_LE(written[0].clock_us, written[1].clock_us);
    EXPECT_TRUE(events->wait_for(0).empty());
}

// The single frame is the one held back, so there is no output yet. The sink must then get no
// chunk at all, not an empty one.
TEST_F(CaptureThreadTest, AFirstBufferOfOneFrameSendsNothing) {
    auto handle = start();
    ASSERT_TRUE(handle);
    const std::vector<float> one(1, 0.25f);
    host->feed("mic", std::span<const float>(one));
    handle->reset();
    EXPECT_TRUE(chunks->chunks().empty());
}

// One way to break a host that would otherwise start. The text is the complete message expected
// from the launcher.
struct StartFailure {
    const char* label;
    std::function<void(ScriptedHost&)> arrange;
    std::string text;
};

TEST(CaptureThreadStart, FailsWithTheFirstOpeningFailure) {
    const std::vector<StartFailure> cases = {
        {"no microphone", [](ScriptedHost& h) { h.set_default_input(std::nullopt); },
         device_not_found_text(ports::Voice::Own)},
        {"no speaker", [](ScriptedHost& h) { h.set_default_output(std::nullopt); },
         device_not_found_text(ports::Voice::Remote)},
        {"rate 0",
         [](ScriptedHost& h) {
             // Replaces the working microphone by one with the same id and a rate of 0. It is
             // still found, and the failure comes from its format.
             h.add_input("mic", "Mic", {2, 0, SampleFormat::F32});
         },
         "音声の入力を開けません: 未対応のサンプルレート: 0 Hz"},
        {"format I32",
         [](ScriptedHost& h) {
             h.add_input("mic", "Mic", {2, 48'000, SampleFormat::I32});
         },
         "音声の入力を開けません: 未対応のサンプル形式: I32"},
        {"start refused", [](ScriptedHost& h) { h.fail_starts("device busy"); },
         "音声の入力を開けません: device busy"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        // A new host for each case, so that one arrangement cannot leak into the next.
        auto host = std::make_shared<ScriptedHost>();
        host->add_input("mic", "Mic", kMono16k);
        host->set_default_input("mic");
        host->add_output("speaker", kSpeakerI16);
        host->set_default_output("speaker");
        c.arrange(*host);
        AudioCaptureLauncher launcher([host] { return std::make_unique<SharedHost>(host); },
                                      kFastChecks);
        auto handle = launcher.start_capture(std::make_shared<CollectingChunks>(),
                                             std::make_shared<CollectingEvents>(), std::nullopt);
        ASSERT_FALSE(handle);
        // Compares the whole error, both its kind and its text.
        EXPECT_EQ(handle.error(), ports::WorkError::failed(c.text));
        // A remote voice that fails leaves no microphone stream open.
        EXPECT_EQ(host->live_streams("mic"), 0u);
    }
}

TEST(CaptureThreadStart, AThreadThatEndsWithoutReportingIsAFailure) {
    // With no host the thread ends before it can report success or failure. start_capture must
    // notice this and return an error instead of waiting for a report.
    AudioCaptureLauncher launcher([]() -> std::unique_ptr<AudioHost> { return nullptr; });
    auto handle = launcher.start_capture(std::make_shared<CollectingChunks>(),
                                         std::make_shared<CollectingEvents>(), std::nullopt);
    ASSERT_FALSE(handle);
    EXPECT_EQ(handle.error(), ports::WorkError::failed("録音のスレッドが始まる前に終了しました"));
}

TEST_F(CaptureThreadTest, AnExceptionAfterTheStartBecomesTheRecordingsWriteError) {
    sorvenda::testing::TempDir dir;
    auto own = create_voice_writer(dir.path(), Voice::Own);
    auto remote = create_voice_writer(dir.path(), Voice::Remote);
    ASSERT_TRUE(own && remote);
    // Uses the real recording state as the sink, because the failure has to end up in its
    // write_error.
    auto state = std::make_shared<CaptureState>(std::move(*own), std::move(*remote));
    AudioCaptureLauncher launcher([h = host] { return std::make_unique<SharedHost>(h); },
                                  kFastChecks);
    auto handle = launcher.start_capture(state, events, std::nullopt);
    ASSERT_TRUE(handle) << handle.error().debug();

    ::testing::internal::CaptureStderr();
    host->throw_on_device_queries();  // the next device check throws
    // Waits until the capture thread has dropped its microphone stream, the sign that the
    // exception has ended its work. The limit is 15,000 * 2 ms, about 30 seconds, so a hang
    // becomes a failed test.
    for (int i = 0; i < 15000 && host->live_streams("mic") != 0; ++i)
        std::this_thread::sleep_for(2ms);
    // Ends the capture before the captured stderr and the state are read, so nothing is still
    // being written.
    handle->reset();
    const std::string logged = ::testing::internal::GetCapturedStderr();
    // Copies the error while the temporary guard still holds the lock; a reference would outlive
    // the guard.
    const auto error = lock_capture_state(*state).content()->write_error;

    // The same text goes to the state and to the log, where it ends with a newline.
    EXPECT_EQ(error, "録音のスレッドが止まりました: device query exploded");
    EXPECT_EQ(logged, "録音のスレッドが止まりました: device query exploded\n");
    EXPECT_EQ(host->live_streams("mic"), 0u);
    EXPECT_EQ(host->live_streams("speaker"), 0u);
}

TEST(CaptureState, AnEarlyEndOfTheCaptureKeepsAnEarlierWriteError) {
    sorvenda::testing::TempDir dir;
    auto own = create_voice_writer(dir.path(), Voice::Own);
    auto remote = create_voice_writer(dir.path(), Voice::Remote);
    ASSERT_TRUE(own && remote);
    CaptureState state(std::move(*own), std::move(*remote));
    // Sets the error by hand through the guard, standing in for an earlier failed write.
    lock_capture_state(state).content()->write_error = "書けません";
    state.capture_failed("later");
    EXPECT_EQ(lock_capture_state(state).content()->write_error, "書けません");
    // Finishing works despite the write error and empties the state, which the last call below
    // depends on.
    ASSERT_TRUE(finish_capture(state, dir.path()));
    state.capture_failed("after the stop");  // nothing left to mark
    EXPECT_FALSE(lock_capture_state(state).content());
}

TEST_F(CaptureThreadTest, AStreamErrorReopensTheVoiceOnItsDevice) {
    auto handle = start();
    ASSERT_TRUE(handle);
    ::testing::internal::CaptureStderr();
    // The device itself is still there, so the voice can be reopened on it.
    host->report_stream_error("mic", "overrun");
    const auto got = events->wait_for(1);
    const std::string logged = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(logged, "録音ストリームのエラー（own_voice）: overrun\n");
    ASSERT_EQ(got.size(), 1u);
    // Reopening on the same device is also reported as a switch.
    EXPECT_EQ(got[0], DeviceEvent(DeviceSwitched{ports::Voice::Own}));
    EXPECT_THAT(host->opened(), ::testing::ElementsAre("mic", "speaker", "mic"));
    // One live stream, although the microphone was opened twice: the failed stream was closed and
    // did not stay beside its successor.
    EXPECT_EQ(host->live_streams("mic"), 1u);
}

TEST_F(CaptureThreadTest, AMicrophoneLostWithNoOtherIsGivenUpWhileTheRemoteVoiceGoesOn) {
    auto handle = start();
    ASSERT_TRUE(handle);
    // The device goes first and the error follows. In the other order the capture thread could
    // still reopen the microphone before it disappears.
    host->remove("mic");
    ::testing::internal::CaptureStderr();
    host->report_stream_error("mic", "device removed");
    const auto got = events->wait_for(1);
    ::testing::internal::GetCapturedStderr();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0],
              DeviceEvent(DeviceGaveUp{
                  ports::Voice::Own,
                  give_up_text(ports::Voice::Own, device_not_found_text(ports::Voice::Own))}));
    // The check above builds its text with the same functions as the code. This one pins the
    // literal wording, with the reason in brackets after the main sentence.
    EXPECT_EQ(
        std::get<DeviceGaveUp>(got[0]).text,
        "マイクが使えなくなり、移れる既定のマイクもありませんでした。（マイクが見つかりません。マイクをつないで、サウンドの設定で入力に選ばれているかを確かめてください）");

    // Given up for good: a microphone that comes back is not taken any more.
    host->add_input("mic2", "Mic 2", kMono16k);
    host->set_default_input("mic2");
    const std::vector<std::int16_t> remote(50, 100);
    // Feeds the speaker to show that giving up one voice leaves the other recording.
    host->feed("speaker", std::span<const std::int16_t>(remote));
    handle->reset();
    EXPECT_EQ(host->live_streams("mic2"), 0u);
    EXPECT_THAT(host->opened(), ::testing::Not(::testing::Contains("mic2")));
    // Still the one event from before, so the new microphone has caused no switch.
    EXPECT_EQ(events->wait_for(1).size(), 1u);
    const auto written = chunks->chunks();
    ASSERT_EQ(written.size(), 1u);
    EXPECT_EQ(written[0].voice, ports::Voice::Remote);
}

TEST_F(CaptureThreadTest, FourFailedReopeningsAreForgottenTheFifthGivesUp) {
    struct Case {
        int failing_starts;
        DeviceEvent expected;
    };
    // Four refused starts are followed by a fifth that works, so the only event is a switch. With
    // five refusals the voice is given up, and the text carries the reason of the failed start. In
    // both cases the single failures in between produce no event.
    const std::vector<Case> cases = {
        {4, DeviceSwitched{ports::Voice::Own}},
        {5, DeviceGaveUp{ports::Voice::Own,
                         give_up_text(ports::Voice::Own, "音声の入力を開けません: busy")}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.failing_starts);
        // start() passes on the fixture's events member. A new collector per case keeps the first
        // case's event out of the second count.
        auto fresh_events = std::make_shared<CollectingEvents>();
        events = fresh_events;
        auto handle = start();
        ASSERT_TRUE(handle);
        // Set after start(), so that both voices open normally and only the reopenings are
        // refused.
        host->fail_next_starts(c.failing_starts, "busy");
        ::testing::internal::CaptureStderr();
        host->report_stream_error("mic", "xrun");
        const auto got = fresh_events->wait_for(1);
        ::testing::internal::GetCapturedStderr();
        ASSERT_EQ(got.size(), 1u);
        EXPECT_EQ(got[0], c.expected);
    }
}

// No stream fails here: the regular device check alone finds that the wanted microphone has
// arrived.
TEST_F(CaptureThreadTest, ANamedMicrophoneThatArrivesIsSwitchedTo) {
    auto handle = start("Headset");
    ASSERT_TRUE(handle);
    EXPECT_EQ(host->opened().front(), "mic");  // not connected: the default
    host->add_input("usb", "Headset", kMono16k);
    const auto got = events->wait_for(1);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0], DeviceEvent(DeviceSwitched{ports::Voice::Own}));
    EXPECT_EQ(host->opened().back(), "usb");
    // The default microphone is still connected, but its stream is closed, so the own voice is not
    // recorded from two devices at once.
    EXPECT_EQ(host->live_streams("mic"), 0u);
}

TEST_F(CaptureThreadTest, AChangedDefaultOutputSwitchesTheRemoteVoice) {
    auto handle = start();
    ASSERT_TRUE(handle);
    // The old speaker stays connected. The remote voice moves only because the default output is
    // now another device.
    host->add_output("hdmi", kSpeakerI16);
    host->set_default_output("hdmi");
    const auto got = events->wait_for(1);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0], DeviceEvent(DeviceSwitched{ports::Voice::Remote}));
    EXPECT_EQ(host->live_streams("hdmi"), 1u);
    EXPECT_EQ(host->live_streams("speaker"), 0u);
}

TEST_F(CaptureThreadTest, NoDeviceWhileTheVoiceRunsChangesNothing) {
    auto handle = start();
    ASSERT_TRUE(handle);
    // The microphone stays connected and its stream keeps running; only the default is gone.
    // Finding no device is no reason to stop a working stream, unlike after a stream error, where
    // the voice must be reopened.
    host->set_default_input(std::nullopt);
    // There is no event to wait for when nothing should happen, so the test gives the checks time
    // to run and then looks for changes.
    std::this_thread::sleep_for(50ms);  // several checks
    handle->reset();
    EXPECT_TRUE(events->wait_for(0).empty());
    EXPECT_THAT(host->opened(), ::testing::ElementsAre("mic", "speaker"));
}

}  // namespace
}  // namespace sorvenda::capture
