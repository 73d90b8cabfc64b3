#pragma once
// A processing context on a real store in a temporary data folder, real WAV and timing files,
// and test doubles of the outside-program ports that count their calls.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "meeting_core/meeting/meeting_title.h"
#include "processing/job.h"
#include "recording_files/recording_files.h"
#include "store/meetings.h"
#include "store/status_transitions.h"
#include "store/store.h"
#include "testing/limits.h"
#include "testing/temp_dir.h"

namespace sorvenda::processing::testing {

using namespace std::chrono_literals;

// Time stands still until the test stores a new value, so results that depend on it are
// repeatable. Both values are atomic because a job thread may read them while the test changes
// them. The offset is in seconds: 9 * 3600 = 32400, nine hours ahead of UTC.
class FakeClock final : public ports::Clock {
  public:
    std::int64_t now() override { return now_.load(); }
    std::int32_t utc_offset() override { return offset_.load(); }
    std::atomic<std::int64_t> now_{1'700'000'000};
    std::atomic<std::int32_t> offset_{9 * 3600};
};

class RecordingNotifier final : public ports::Notifier {
  public:
    void notify(std::string_view title, std::string_view body) override {
        std::scoped_lock lock(mutex_);
        // The views are copied into strings because the caller's text may be gone by the time the
        // test looks.
        sent_.emplace_back(std::string(title), std::string(body));
    }
    std::vector<std::pair<std::string, std::string>> sent() {
        std::scoped_lock lock(mutex_);
        // Returns a copy made under the lock, so the test can walk the list while a job is still
        // adding to it.
        return sent_;
    }

  private:
    std::mutex mutex_;
    std::vector<std::pair<std::string, std::string>> sent_;
};

// A gate a fake port can wait at until the test opens it, or the job is cancelled.
class Gate {
  public:
    void close() { open_.store(false); }
    void open() { open_.store(true); }
    bool is_open() const { return open_.load(); }
    // Waits while closed; answers false when the reporter asks to cancel first.
    bool wait(ports::StageReporter& reporter, bool honour_cancel = true) {
        // Counted on arrival, even when the gate is open, so a test can wait for `entered()` to
        // rise and know that the job has reached this stage.
        entered_.fetch_add(1);
        // An open gate wins over a cancel: the reporter is asked only while the gate is closed, so
        // the answer is true if the gate opens before the next check.
        while (!open_.load()) {
            // With `honour_cancel` false the stage acts like a program that ignores a cancel, and
            // opening the gate is the one way out of the loop.
            if (honour_cancel && reporter.cancel_requested())
                return false;
            (void)reporter.paused();
            std::this_thread::sleep_for(1ms);
        }
        return true;
    }
    int entered() const { return entered_.load(); }

  private:
    std::atomic<bool> open_{true};
    std::atomic<int> entered_{0};
};

// Tells the two voices apart by file name and gives each its own fixed segments. Settings such as
// `fail`, `on_call` and the flags are plain fields read on the job's thread, so set them before
// the job starts.
class FakeTranscriber final : public ports::Transcriber {
  public:
    std::expected<std::vector<transcript::StageSegment>, ports::WorkError> transcribe(
        const std::filesystem::path& wav, ports::StageReporter& reporter) override {
        // Counted before the gate and the failure check, so cancelled and failed runs are
        // included.
        calls.fetch_add(1);
        {
            std::scoped_lock lock(mutex);
            paths.push_back(wav);
        }
        // Runs on the job's thread before the gate, which lets a test act at a known point inside
        // the stage, for example by using the reporter.
        if (on_call)
            on_call(reporter);
        const bool own = wav.filename().string().starts_with("own_voice");
        // With `gate_only_remote` set, the own voice skips the gate and finishes while the remote
        // one is held. Otherwise both wait. A false answer from the gate means cancelled, and it
        // comes before `fail` is looked at.
        if (!(gate_only_remote && own) && !gate.wait(reporter, honour_cancel))
            return std::unexpected(ports::WorkError::cancelled());
        if (fail)
            return std::unexpected(*fail);
        // One segment has spaces around its text and the other is nothing but spaces, so the
        // caller's handling of untrimmed and blank text gets exercised.
        if (own)
            return std::vector<transcript::StageSegment>{{1000, 2000, " こんにちは "},
                                                         {5000, 6000, "   "}};
        // These overlap the own voice in time: 1500 to 2500 begins before the own segment 1000 to
        // 2000 has ended, so merging the voices has to cope with crossing lines.
        return std::vector<transcript::StageSegment>{{1500, 2500, "はい"}, {3000, 4000, "どうも"}};
    }
    std::atomic<int> calls{0};
    std::mutex mutex;
    std::vector<std::filesystem::path> paths;
    std::optional<ports::WorkError> fail;
    std::function<void(ports::StageReporter&)> on_call;
    Gate gate;
    bool honour_cancel = true;
    bool gate_only_remote = false;
};

class FakeVoiceGrouper final : public ports::VoiceGrouper {
  public:
    std::expected<std::vector<transcript::VoiceSpan>, ports::WorkError> group_voices(
        const std::filesystem::path&, std::optional<std::uint8_t> people,
        ports::StageReporter& reporter) override {
        calls.fetch_add(1);
        // Kept even when the call goes on to fail. It has no lock, so read it after the job has
        // ended.
        last_people = people;
        reporter.report(0.5f);
        if (fail)
            return std::unexpected(*fail);
        // The spans enclose the two remote segments: 1500 to 2500 lies within 1000 to 2600, and
        // 3000 to 4000 within 2900 to 4200. The labels 7 and 3 are neither consecutive nor in
        // rising order, so code that takes them for ready speaker numbers would show up.
        return std::vector<transcript::VoiceSpan>{{1000, 2600, 7}, {2900, 4200, 3}};
    }
    std::atomic<int> calls{0};
    std::optional<std::uint8_t> last_people;
    std::optional<ports::WorkError> fail;
};

// Does no echo work: the output is a byte-for-byte copy of the own voice, and the remote file and
// both timing lists are ignored.
class FakeEchoRemover final : public ports::EchoRemover {
  public:
    std::expected<void, ports::WorkError> remove_echo(const std::filesystem::path& own_wav,
                                                      const std::filesystem::path&,
                                                      std::span<const ports::TimingRecord>,
                                                      std::span<const ports::TimingRecord>,
                                                      const std::filesystem::path& output,
                                                      ports::StageReporter& reporter) override {
        calls.fetch_add(1);
        reporter.report(1.0f);
        std::error_code ec;
        // Overwriting lets a repeated run succeed when an earlier output is still there. The error
        // code form keeps a missing input from throwing, so it comes back as a failed `WorkError`.
        std::filesystem::copy_file(own_wav, output,
                                   std::filesystem::copy_options::overwrite_existing, ec);
        if (ec)
            return std::unexpected(ports::WorkError::failed(ec.message()));
        return {};
    }
    std::atomic<int> calls{0};
};

class FakeMinutesModel final : public ports::MinutesModel {
  public:
    std::expected<minutes::MinutesContent, ports::WorkError> run_minutes_llm_job(
        std::span<const ports::SpeakerLine> lines, const minutes::MinutesSpec&, bool want_title,
        ports::StageReporter& reporter) override {
        calls.fetch_add(1);
        {
            std::scoped_lock lock(mutex);
            // The span is just a view of the caller's lines, so they are copied for the test to
            // read later. This happens before the gate, so the lines can be checked while the job
            // is held there.
            last_lines.assign(lines.begin(), lines.end());
            last_want_title = want_title;
        }
        reporter.report(0.4f);
        if (!gate.wait(reporter))
            return std::unexpected(ports::WorkError::cancelled());
        // Throws instead of returning an error, to show how the caller copes with an exception
        // from a port. It is checked before `fail`, so it wins when both are set.
        if (throw_text)
            throw std::runtime_error(*throw_text);
        if (fail)
            return std::unexpected(*fail);
        minutes::MinutesContent content;
        content.agenda = {"進め方"};
        content.decisions = {"来週に続ける"};
        // The title is filled in on request only. Clearing `proposed_title` stands for a model
        // that was asked for one and gave none.
        if (want_title)
            content.meeting_title = proposed_title;
        return content;
    }
    std::atomic<int> calls{0};
    std::mutex mutex;
    std::vector<ports::SpeakerLine> last_lines;
    bool last_want_title = false;
    // The surrounding spaces are deliberate input for whatever tidies a proposed title.
    std::optional<std::string> proposed_title = std::string("  週次の打ち合わせ  ");
    std::optional<ports::WorkError> fail;
    std::optional<std::string> throw_text;
    Gate gate;
};

// 16-bit samples of silence behind a 44-byte header; `samples` 0 gives a bare header.
inline void write_wav(const std::filesystem::path& path, std::size_t samples) {
    // Two bytes a sample: 16000 samples make 32000 bytes of data, and the header has to be given
    // that same size.
    const auto header = recording_files::wav_header(samples * 2);
    std::string bytes(reinterpret_cast<const char*>(header.data()), header.size());
    bytes.append(samples * 2, '\0');
    sorvenda::testing::write_file_bytes(path, bytes);
}

// Each record becomes 16 bytes, the clock and then the sample count, both as 64-bit values with
// the lowest byte first. A clock of 1'000'000 is 0x0F4240 and is written as 40 42 0F followed by
// five zero bytes. Shifting byte by byte keeps the layout the same on any machine.
inline void write_timing(const std::filesystem::path& path,
                         const std::vector<ports::TimingRecord>& records) {
    std::string bytes;
    for (const auto& record : records) {
        for (std::uint64_t value : {record.clock_us, record.samples})
            for (int i = 0; i < 8; ++i)
                bytes.push_back(static_cast<char>((value >> (8 * i)) & 0xff));
    }
    sorvenda::testing::write_file_bytes(path, bytes);
}

class ProcessingTest : public ::testing::Test {
  public:
    ProcessingTest() : store_(open_store()) {
        ports_.clock = clock_;
        ports_.notifier = notifier_;
        ports_.transcriber = transcriber_;
        ports_.voice_grouper = grouper_;
        ports_.echo_remover = echo_;
        ports_.minutes_model = minutes_;
    }
    // The order matters. A job held at a closed gate or paused by `recording_` could not finish,
    // so those are released first, then the jobs are left to end, and the runner is stopped while
    // the members its launcher uses through `this` are still alive.
    ~ProcessingTest() override {
        transcriber_->gate.open();
        minutes_->gate.open();
        recording_->store(false);
        wait_idle();
        runner_->stop();
    }

    // Called from the constructor's initialiser list, so it may use only members declared before
    // `store_`, which here means `dir_`. It throws because there is no usable fixture without a
    // store.
    store::MeetingStore open_store() {
        auto conn = store::open_store(dir_ / "sorvenda.sqlite3");
        if (!conn)
            throw std::runtime_error(conn.error().message());
        return store::MeetingStore(std::move(*conn));
    }

    // Every call builds a new context over the same slot, store, runner and logs, so two contexts
    // in one test behave as parts of one core. The callbacks capture shared pointers rather than
    // `this`.
    ProcessingContext context() {
        ProcessingContext c{.data_dir = dir_.path(),
                            .store = store_,
                            .ports = ports_,
                            .processing_slot = slot_,
                            .pause_source = [recording = recording_] { return recording->load(); },
                            .rebuild_failure = rebuild_failure_,
                            .auto_save = {},
                            .runner = runner_,
                            .pause_poll = 1ms};
        // Notes the meeting and the number of lines instead of writing a file, so a test can check
        // that saving was asked for and how often.
        c.auto_save = [saved = saved_](const store::MeetingStore&, ports::Clock&, std::int64_t id,
                                       const std::vector<transcript::TranscriptLine>& lines) {
            std::scoped_lock lock(saved->mutex);
            saved->calls.emplace_back(id, lines.size());
        };
        c.schedule_log = schedule_log_;
        return c;
    }

    // A runner whose threads the test counts, and whose next `fail_launches_` starts fail.
    std::shared_ptr<JobRunner> make_runner() {
        return std::make_shared<JobRunner>(
            [this](std::function<void()> body) -> std::expected<std::thread, base::IoError> {
                // Each refused start uses up one. With `fail_launches_` at 2, the next two starts
                // return the EAGAIN error and the third gets a thread. Refused starts are not
                // counted in `launched_`.
                if (fail_launches_.load() > 0) {
                    fail_launches_.fetch_sub(1);
                    return std::unexpected(base::IoError::from_errno(EAGAIN));
                }
                launched_.fetch_add(1);
                // The thread owns its body and a share of the counter, so counting the end does
                // not touch the fixture. `finished_` rises after the body returns, and equals
                // `launched_` once all started threads have run their bodies.
                return std::thread([body = std::move(body), finished = finished_] {
                    body();
                    finished->fetch_add(1);
                });
            });
    }

    // A recorded meeting with both voices and their timing files.
    std::int64_t recorded_meeting(std::size_t own_samples = 16000,
                                  std::size_t remote_samples = 16000, std::string title = {}) {
        // The meeting starts an hour before the fake clock's present: 1'700'000'000 - 3600 =
        // 1'699'996'400. Move the clock before calling this if the start time matters.
        const std::int64_t started_at = clock_->now() - 3600;
        // An empty title is replaced by the default for that start time and offset, so the meeting
        // looks like one the user has not named. Pass a title to get a named one.
        if (title.empty())
            title = meeting::default_meeting_title(started_at, clock_->utc_offset());
        auto id = store::insert_recording_meeting(store_, title, started_at);
        EXPECT_TRUE(id);
        EXPECT_TRUE(store::mark_recorded(store_, *id, 600));
        const auto folder = recording_files::meeting_folder(dir_.path(), *id);
        std::filesystem::create_directories(folder);
        write_wav(recording_files::voice_wav_path(folder, ports::Voice::Own), own_samples);
        write_wav(recording_files::voice_wav_path(folder, ports::Voice::Remote), remote_samples);
        // The remote capture began 200 ms after the own one.
        write_timing(recording_files::timing_file_path(folder, ports::Voice::Own),
                     {{1'000'000, own_samples}});
        write_timing(recording_files::timing_file_path(folder, ports::Voice::Remote),
                     {{1'200'000, remote_samples}});
        return *id;
    }

    store::MeetingStatus status_of(std::int64_t id) {
        auto meeting = store::read_meeting(store_, id);
        EXPECT_TRUE(meeting && *meeting);
        // An expectation is used because a fatal assertion cannot leave a function that returns a
        // value. A failed read or a missing row marks the test as failed and yields `Recording` as
        // a filler.
        return meeting && *meeting ? (*meeting)->status : store::MeetingStatus::Recording;
    }

    // Until the slot is empty and the runner has nothing left to run.
    void wait_idle(std::chrono::milliseconds limit = sorvenda::testing::limits::scaled(20s)) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < deadline) {
            // A stopped runner leaves its last job in the slot.
            const bool empty = slot_->with([](auto& s) { return !s.has_value(); });
            if ((empty || runner_->stopping()) && runner_->idle())
                return;
            std::this_thread::sleep_for(1ms);
        }
        ADD_FAILURE() << "the processing job did not end";
    }

    template <class P>
    void wait_until(P predicate,
                    std::chrono::milliseconds limit = sorvenda::testing::limits::scaled(20s)) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        // The predicate is tried before the deadline is looked at, so it runs at least once
        // whatever the limit. It runs on the test's thread and must take a double's mutex itself
        // when it reads guarded fields. A timeout records a failure and returns, so the test
        // carries on.
        while (!predicate()) {
            if (std::chrono::steady_clock::now() > deadline) {
                ADD_FAILURE() << "condition not reached";
                return;
            }
            std::this_thread::sleep_for(1ms);
        }
    }

    struct SavedCalls {
        std::mutex mutex;
        std::vector<std::pair<std::int64_t, std::size_t>> calls;
    };

    // Declared before `store_` because members are built in this order and destroyed in reverse:
    // the folder must exist before the database is opened in it and must outlast the store.
    sorvenda::testing::TempDir dir_;
    store::MeetingStore store_;
    std::shared_ptr<FakeClock> clock_ = std::make_shared<FakeClock>();
    std::shared_ptr<RecordingNotifier> notifier_ = std::make_shared<RecordingNotifier>();
    std::shared_ptr<FakeTranscriber> transcriber_ = std::make_shared<FakeTranscriber>();
    std::shared_ptr<FakeVoiceGrouper> grouper_ = std::make_shared<FakeVoiceGrouper>();
    std::shared_ptr<FakeEchoRemover> echo_ = std::make_shared<FakeEchoRemover>();
    std::shared_ptr<FakeMinutesModel> minutes_ = std::make_shared<FakeMinutesModel>();
    ports::ServicePorts ports_;
    std::shared_ptr<ProcessingSlot> slot_ = std::make_shared<ProcessingSlot>();
    std::shared_ptr<RebuildFailureSlot> rebuild_failure_ = std::make_shared<RebuildFailureSlot>();
    std::shared_ptr<std::atomic<bool>> recording_ = std::make_shared<std::atomic<bool>>(false);
    std::shared_ptr<SavedCalls> saved_ = std::make_shared<SavedCalls>();
    // One core's, across its contexts.
    std::shared_ptr<base::SaidOnce> schedule_log_ = std::make_shared<base::SaidOnce>();
    std::atomic<int> fail_launches_{0};
    std::atomic<int> launched_{0};
    std::shared_ptr<std::atomic<int>> finished_ = std::make_shared<std::atomic<int>>(0);
    // Declared after `finished_`, which `make_runner` copies into the launcher. Placed earlier, it
    // would copy a pointer that had not been built yet.
    std::shared_ptr<JobRunner> runner_ = make_runner();
};

}  // namespace sorvenda::processing::testing
