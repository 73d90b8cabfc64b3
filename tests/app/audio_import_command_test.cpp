/*
 * Drives the import of a chosen audio file through a real core with a fake file dialog, and
 * watches what ends up in the store and in the meetings folder. Picking stores a path in a slot of
 * the core, and importing takes it out again, so one pick serves one import. The recording slot
 * matters as well: a recording blocks the pick and the import, and one that starts midway stops
 * the import. The refused and failed imports are also checked for meetings or files left behind.
 */
#include "app/audio_import_command.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

#include "audio_import/audio_files.h"
#include "core_fixture.h"
#include "testing/limits.h"

namespace sorvenda::app {
namespace {

using audio_import::ImportError;
using sorvenda::testing::write_file_bytes;

// Occupies the recording slot without a real recording; nobody dereferences it.
std::shared_ptr<app::ActiveRecording> stand_in_recording() {
    // The pointer shares ownership with an int, so releasing it deletes the int and does not run
    // ActiveRecording's destructor. It is not null, which is enough for code that only asks
    // whether the slot is filled.
    auto owner = std::make_shared<int>(0);
    return std::shared_ptr<app::ActiveRecording>(
        owner, reinterpret_cast<app::ActiveRecording*>(owner.get()));
}

class FakeDialogs final : public ports::FileDialogs {
  public:
    using Answer = std::expected<std::optional<std::filesystem::path>, ports::WorkError>;
    // An empty path inside a successful answer means the user cancelled; an error means the dialog
    // could not open. Cancelling is the default.
    Answer answer = std::optional<std::filesystem::path>();
    int shown = 0;

    Answer save_file_dialog(std::string_view, ports::ExportFormat) override { return answer; }
    Answer pick_folder_dialog() override { return answer; }
    Answer choose_audio_file() override {
        ++shown;
        return answer;
    }
};

class AudioImportCommandTest : public testing::CoreTest {
  protected:
    AudioImportCommandTest() {
        auto set = test_ports();
        set.file_dialogs = dialogs_;
        auto started = start_core(data_dir(), set);
        if (!started)
            throw std::runtime_error(started.error().message());
        core_ = *started;
        std::filesystem::create_directories(in_);
    }

    std::optional<std::filesystem::path> picked() {
        return core_->picked_audio_file->with([](auto& slot) { return slot; });
    }
    void set_recording(bool on) {
        core_->recording->with([on](auto& slot) { slot = on ? stand_in_recording() : nullptr; });
    }
    std::filesystem::path wav(const std::string& name, std::size_t samples, std::uint32_t rate) {
        write_file_bytes(in_ / name, audio_import::test::wav_bytes(
                                         audio_import::test::sine(samples, 440.0, rate), rate));
        return in_ / name;
    }
    std::vector<std::string> meetings_entries() {
        std::vector<std::string> names;
        // With an error code, a missing meetings folder yields an empty list instead of an
        // exception.
        std::error_code ec;
        for (const auto& e : std::filesystem::directory_iterator(data_dir() / "meetings", ec))
            names.push_back(e.path().filename().string());
        return names;
    }
    std::size_t meeting_count() {
        auto all = store::read_meetings(core_->store);
        // 999 matches none of the expected counts, so a store that cannot be read fails the test
        // instead of passing for an empty one.
        return all ? all->size() : 999;
    }

    std::shared_ptr<FakeDialogs> dialogs_ = std::make_shared<FakeDialogs>();
    std::shared_ptr<CoreState> core_;
    std::filesystem::path in_ = dir_.path() / "in";
};

TEST_F(AudioImportCommandTest, APickedFileIsImportedOnce) {
    // Puts the core clock in 2001, long before the file's real write time, so that the start time
    // has to be limited to the clock's now.
    clock_->now_seconds = 1'000'000'000;
    dialogs_->answer = std::optional(wav("週次定例.wav", 32'000, 16000));
    auto name = pick_audio_file_for_import(*core_);
    ASSERT_TRUE(name);
    EXPECT_EQ(*name, std::optional<std::string>("週次定例.wav"));
    EXPECT_EQ(picked(), in_ / "週次定例.wav");

    auto meeting = import_picked_file(*core_);
    ASSERT_TRUE(meeting) << meeting.error().message();
    EXPECT_EQ(meeting->title, "週次定例");
    // 32,000 samples at 16,000 per second last 2 seconds.
    EXPECT_EQ(meeting->duration_seconds, 2);
    EXPECT_EQ(meeting->form, store::MeetingForm::File);
    // The file was written after the core clock's now: the meeting starts now.
    EXPECT_EQ(meeting->started_at, clock_->now());
    EXPECT_EQ(picked(), std::nullopt);

    auto again = import_picked_file(*core_);
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error(), ImportError::no_file_chosen());
    EXPECT_EQ(meeting_count(), 1u);
}

TEST_F(AudioImportCommandTest, CancelAndFailureLeaveNoPick) {
    // An earlier pick is put in place before both cases. Without it, the slot would be empty
    // anyway and the checks would prove nothing; a pick left behind could import a file the user
    // did not choose this time.
    core_->picked_audio_file->with([](auto& slot) { slot = "/earlier/pick.wav"; });
    dialogs_->answer = std::optional<std::filesystem::path>();
    auto cancelled = pick_audio_file_for_import(*core_);
    ASSERT_TRUE(cancelled);
    EXPECT_EQ(*cancelled, std::nullopt);
    EXPECT_EQ(picked(), std::nullopt);

    core_->picked_audio_file->with([](auto& slot) { slot = "/earlier/pick.wav"; });
    dialogs_->answer = std::unexpected(ports::WorkError::failed("no display"));
    auto failed = pick_audio_file_for_import(*core_);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().message(),
              "ファイルを選ぶ画面を開けませんでした。もう一度試してください（詳細: no display）");
    EXPECT_EQ(picked(), std::nullopt);
}

TEST_F(AudioImportCommandTest, ARecordingRefusesThePickAndTheImport) {
    core_->picked_audio_file->with([](auto& slot) { slot = "/earlier/pick.wav"; });
    dialogs_->answer = std::optional(wav("a.wav", 16'000, 16000));
    set_recording(true);
    auto pick = pick_audio_file_for_import(*core_);
    ASSERT_FALSE(pick);
    EXPECT_EQ(pick.error(), ImportError::recording_in_progress());
    // The refusal comes before the dialog is shown, and it still drops the earlier pick.
    EXPECT_EQ(dialogs_->shown, 0);
    EXPECT_EQ(picked(), std::nullopt);

    // Passes the path directly, without the slot, so the import has to check for a recording
    // itself.
    auto imported = import_audio_file(*core_, in_ / "a.wav");
    ASSERT_FALSE(imported);
    EXPECT_EQ(imported.error(), ImportError::recording_in_progress());
    EXPECT_EQ(meeting_count(), 0u);
}

TEST_F(AudioImportCommandTest, AFileRemovedAfterThePickCannotBeOpened) {
    dialogs_->answer = std::optional(wav("gone.wav", 16'000, 16000));
    ASSERT_TRUE(pick_audio_file_for_import(*core_));
    std::filesystem::remove(in_ / "gone.wav");
    auto imported = import_picked_file(*core_);
    ASSERT_FALSE(imported);
    EXPECT_EQ(imported.error().kind(), ImportError::Kind::OpenFailed);
    // The open fails without leaving a meeting folder or a temporary entry.
    EXPECT_EQ(meetings_entries(), std::vector<std::string>{});
}

TEST_F(AudioImportCommandTest, ARecordingStartedDuringTheImportWins) {
    // Five minutes at 48 kHz: long enough that the import is still decoding when the recording
    // starts.
    const auto source = wav("long.wav", 48'000 * 300, 48000);
    // The lambda refers to source. If an assertion below returns early, the future is destroyed
    // before source, and its destructor waits for the import to end.
    auto import = std::async(std::launch::async, [&] { return import_audio_file(*core_, source); });

    // Start "recording" once the import has begun to write its audio.
    const auto give_up =
        std::chrono::steady_clock::now() + sorvenda::testing::limits::processing_wait();
    bool writing = false;
    // Also stops when the import finishes early, so that a quick failure shows at once instead of
    // after the full wait.
    while (!writing && std::chrono::steady_clock::now() < give_up &&
           import.wait_for(std::chrono::milliseconds(0)) != std::future_status::ready) {
        std::error_code ec;
        for (const auto& e : std::filesystem::directory_iterator(data_dir() / "meetings", ec)) {
            // Looks for more than 4,400 bytes, because the temporary file merely existing would
            // not show that data is flowing into it.
            if (e.path().filename().string().starts_with(".importing-") &&
                e.file_size(ec) > 44 * 100)
                writing = true;
        }
        if (!writing)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_TRUE(writing) << "the import never began writing";
    set_recording(true);

    auto result = import.get();
    ASSERT_FALSE(result);
    // The error differs from recording_in_progress(), which is for a recording that was already
    // running when the import was asked for. The partly written entry must be gone too.
    EXPECT_EQ(result.error(), ImportError::recording_started());
    EXPECT_EQ(meeting_count(), 0u);
    EXPECT_EQ(meetings_entries(), std::vector<std::string>{});
}

}  // namespace
}  // namespace sorvenda::app
