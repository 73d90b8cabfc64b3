/*
 * Checks the life of a recording from start to stop, along with the ways either can fail. A start
 * inserts the meeting's row, makes its folder and files, starts the capture, fills the slot and
 * registers the hot key; a stop finishes the files, marks the row as recorded, empties the slot
 * and leaves a pending notice. The tests break one of these steps with a trigger, a missing
 * folder, a full disk or a fake's hook, and then compare the slot, the row, the files and the
 * notice. Tests that start several recordings in a row move the fake clock on where the automatic
 * titles must differ.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <future>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "app/bookmarks.h"
#include "app/meeting_workers.h"
#include "app/recording.h"
#include "app/recording_status.h"
#include "app/supervisor.h"
#include "capture/capture_state.h"
#include "meeting_core/meeting/meeting_title.h"
#include "recording_files/recording_files.h"
#include "recording_fixture.h"
#include "small_disk.h"
#include "store/settings.h"
#include "testing/temp_dir.h"

namespace sorvenda::app {
namespace {

namespace fs = std::filesystem;
using app::StopReason;
using ports::Voice;

class RecordingLifeCycleTest : public testing::RecordingTest {
  protected:
    // Worked out from the clock as it stands at the call, so compare it with a recording's title
    // before moving the clock on.
    std::string automatic_title() const {
        return meeting::default_meeting_title(clock_->now(), clock_->utc_offset());
    }
};

TEST_F(RecordingLifeCycleTest, StartCreatesTheMeetingItsFilesAndTheSlot) {
    const auto record = begin();
    EXPECT_EQ(record.status, store::MeetingStatus::Recording);
    EXPECT_EQ(record.duration_seconds, 0);
    EXPECT_EQ(record.title, automatic_title());
    // The answer must equal the row in the store, field for field.
    EXPECT_EQ(record, stored(record.id));
    const auto paths = recording_files::recording_file_paths(data_dir(), record.id);
    for (const auto& path :
         {paths.own_voice, paths.remote_voice, paths.own_timing, paths.remote_timing})
        EXPECT_TRUE(fs::exists(path)) << path;

    auto active = slot();
    ASSERT_TRUE(active);
    EXPECT_EQ(active->meeting_id, record.id);
    EXPECT_EQ(active->started_at, clock_->now());
    EXPECT_TRUE(active->title_is_provisional);
    EXPECT_FALSE(active->stopping);
    // With no microphone stored, the capture is asked once, for the default device, which is
    // passed as nullopt.
    EXPECT_EQ(capture_->microphones, std::vector<std::optional<std::string>>{std::nullopt});
}

TEST_F(RecordingLifeCycleTest, TheStoredMicrophoneIsPassedUntrimmedAndABlankOneIsTheDefault) {
    ASSERT_TRUE(store::write_setting(core_->store, "microphone", " USB マイク "));
    begin();
    ASSERT_TRUE(finish_recording(*core_, std::nullopt, std::nullopt));
    // An ASCII space and an ideographic space: both count as blank, so the setting is treated as
    // unset. The name above keeps its outer spaces, because it has to match the device's name
    // exactly as stored.
    ASSERT_TRUE(store::write_setting(core_->store, "microphone", " \u3000"));
    begin();
    EXPECT_EQ(capture_->microphones,
              (std::vector<std::optional<std::string>>{" USB マイク ", std::nullopt}));
}

TEST_F(RecordingLifeCycleTest, StartWhileRecordingAndStopOrRenameWithoutOneFail) {
    auto rename = rename_recording(*core_, "x");
    ASSERT_FALSE(rename);
    EXPECT_EQ(rename.error().message(), "録音していません");
    auto stop = finish_recording(*core_, std::nullopt, std::nullopt);
    ASSERT_FALSE(stop);
    EXPECT_EQ(stop.error().message(), "録音していません");

    begin();
    auto again = begin_recording(*core_);
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error().message(), "すでに録音しています");
    // The refused start must not leave a second row behind.
    EXPECT_EQ(count_rows("meetings"), 1);
}

// A free function, so that the case lambdas below can use it with nothing but a CoreState. A
// failed ASSERT here leaves this helper only; the calling test goes on.
void exec(const store::MeetingStore& db, const std::string& batch) {
    auto r =
        db.locked([&](store::Connection& c) { return store::from_db(c.execute_batch(batch)); });
    ASSERT_TRUE(r) << r.error().message();
}

// How a start can fail before the recording runs; each must leave nothing behind.
struct FailedStartCase {
    // Becomes part of the gtest name, so it may hold only letters, digits and underscores, and
    // must differ from the other cases.
    const char* name;
    // Run on the finished fixture just before begin_recording.
    std::function<void(testing::FakeCapture&, const CoreState&)> arrange;
    // Only the beginning is compared, as the rest can be the system's own wording.
    std::string expected_prefix;
};

// Takes WithParamInterface instead of TestWithParam because the fixture already derives from
// ::testing::Test, and a second Test base would make the class ambiguous.
class FailedStartTest : public RecordingLifeCycleTest,
                        public ::testing::WithParamInterface<FailedStartCase> {};

TEST_P(FailedStartTest, LeavesNoRowFolderOrFile) {
    GetParam().arrange(*capture_, *core_);
    ::testing::internal::CaptureStderr();
    auto started = begin_recording(*core_);
    ::testing::internal::GetCapturedStderr();
    ASSERT_FALSE(started);
    // rfind with position 0 can match only at the very start, so this is a "starts with" check.
    EXPECT_EQ(started.error().message().rfind(GetParam().expected_prefix, 0), 0u)
        << started.error().message();
    EXPECT_FALSE(slot());
    EXPECT_EQ(count_rows("meetings"), 0);
    EXPECT_FALSE(fs::exists(folder(1)));
    // The hot key must not be taken for a recording that never ran.
    EXPECT_EQ(shortcut_->registered, 0);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FailedStartTest,
    ::testing::Values(FailedStartCase{"CaptureCannotOpenADevice",
                                      [](testing::FakeCapture& capture, const CoreState&) {
                                          // The latest of the three failures: the row and the
                                          // files are already there and have to be taken back.
                                          capture.fail_with =
                                              ports::WorkError::failed("マイクを開けません");
                                      },
                                      "録音を始められません: マイクを開けません"},
                      FailedStartCase{"FolderCannotBeMade",
                                      [](testing::FakeCapture&, const CoreState& core) {
                                          // Puts a plain file where the parent folder belongs, so
                                          // that no meeting folder can be made beneath it. The
                                          // folder has to go first, or the file could not be
                                          // written under that name.
                                          fs::remove_all(core.data_dir / "meetings");
                                          sorvenda::testing::write_file_bytes(
                                              core.data_dir / "meetings", "x");
                                      },
                                      "録音のファイルを作れません、または書けません: "},
                      FailedStartCase{"RowCannotBeInserted",
                                      [](testing::FakeCapture&, const CoreState& core) {
                                          // SQLite hands the text given to RAISE back as the error
                                          // message, which is how "insert refused" reaches the
                                          // expected prefix.
                                          exec(core.store,
                                               "CREATE TRIGGER no_insert BEFORE INSERT ON meetings "
                                               "BEGIN SELECT RAISE(ABORT, 'insert refused'); END;");
                                      },
                                      "会議の保存先を扱えません: insert refused"}),
    [](const auto& info) { return std::string(info.param.name); });

// Folders left by other meetings under ids the store gives again (a store restored from a backup,
// or a new one): every byte stays, a FIFO in the way is never opened, and the recording takes the
// next free id.
class TakenFolderTest : public RecordingLifeCycleTest {
  protected:
    void SetUp() override {
        RecordingLifeCycleTest::SetUp();
        fs::create_directories(folder(1));
        for (const auto& [name, bytes] : old_files_)
            sorvenda::testing::write_file_bytes(folder(1) / name, bytes);
        fs::create_directories(folder(2));
        // Opening a FIFO for writing blocks until someone reads from it, so a start that tried to
        // open this file would hang the test instead of failing it.
        ASSERT_EQ(::mkfifo((folder(2) / "own_voice.wav").c_str(), 0600), 0);
    }
    // Compares the contents and also counts the entries, so a file added beside the old ones is
    // noticed as well. The 4 is the size of old_files_ and the 1 is the FIFO; change them together
    // with SetUp.
    void expect_old_folders_as_they_were() {
        for (const auto& [name, bytes] : old_files_)
            EXPECT_EQ(sorvenda::testing::read_file_bytes(folder(1) / name), bytes) << name;
        EXPECT_EQ(std::distance(fs::directory_iterator(folder(1)), fs::directory_iterator()), 4);
        EXPECT_TRUE(fs::is_fifo(folder(2) / "own_voice.wav"));
        EXPECT_EQ(std::distance(fs::directory_iterator(folder(2)), fs::directory_iterator()), 1);
    }

    // The same four names a recording uses for its own files, so a start that reused folder 1
    // would overwrite them.
    const std::vector<std::pair<std::string, std::string>> old_files_{
        {"own_voice.wav", "the only copy of meeting 1"},
        {"own_voice.timing", "old own timing"},
        {"remote_voice.wav", "old remote"},
        {"remote_voice.timing", "old remote timing"}};
};

TEST_F(TakenFolderTest, ARecordingTakesTheNextFreeIdAndLeavesTheOldFolders) {
    const auto record = begin();
    // Ids 1 and 2 have folders in the way, so 3 is the first one whose folder can be made.
    EXPECT_EQ(record.id, 3);
    capture_->chunk(Voice::Own, 1'000'000);
    capture_->wait_delivered();
    auto stopped = finish_recording(*core_, std::nullopt, std::nullopt);
    ASSERT_TRUE(stopped) << stopped.error().message();
    // The passed-over ids 1 and 2 must not stay behind as rows.
    EXPECT_EQ(count_rows("meetings"), 1);
    // A 44-byte header and one default chunk of 160 samples at 2 bytes each.
    EXPECT_EQ(fs::file_size(folder(3) / "own_voice.wav"), 44u + 320u);
    expect_old_folders_as_they_were();
}

TEST_F(TakenFolderTest, AStartThatFailsRemovesOnlyItsOwnFolder) {
    capture_->fail_with = ports::WorkError::failed("マイクを開けません");
    auto started = begin_recording(*core_);
    ASSERT_FALSE(started);
    EXPECT_EQ(count_rows("meetings"), 0);
    EXPECT_FALSE(fs::exists(folder(3)));
    expect_old_folders_as_they_were();

    // The next start after the failed one goes on from the next id, the old folders still kept.
    capture_->fail_with.reset();
    // Id 3 is not handed out again, although its row and folder were removed.
    EXPECT_EQ(begin().id, 4);
    expect_old_folders_as_they_were();
}

TEST_F(RecordingLifeCycleTest, AFailedReadBackStillAnswersTheRunningRecording) {
    // Two ways for the read-back to fail: the row is gone, or the whole table is.
    for (const char* change : {"DELETE FROM meetings", "ALTER TABLE meetings RENAME TO gone"}) {
        SCOPED_TRACE(change);
        // The hook runs while the capture starts, after the row was inserted and before it is read
        // back. A start that reported failure here would leave a capture running that the caller
        // knows nothing about, so the answer is built from what the start already knows.
        capture_->on_start = [this, change] { sql(core_->store, change); };
        ::testing::internal::CaptureStderr();
        auto record = begin_recording(*core_);
        const std::string log = ::testing::internal::GetCapturedStderr();
        ASSERT_TRUE(record) << record.error().message();
        EXPECT_EQ(record->title, automatic_title());
        EXPECT_EQ(record->status, store::MeetingStatus::Recording);
        EXPECT_EQ(record->started_at, clock_->now());
        EXPECT_NE(log.find("録音を始めた会議を読み直せません"), std::string::npos) << log;
        ASSERT_TRUE(slot());
        EXPECT_EQ(slot()->meeting_id, record->id);
        capture_->on_start = nullptr;
        ::testing::internal::CaptureStderr();
        (void)finish_recording(*core_, std::nullopt, std::nullopt);
        ::testing::internal::GetCapturedStderr();
        // The stop's own result is ignored, since there is no row left to mark; what counts is
        // that the slot is freed.
        EXPECT_FALSE(slot());
        // The renamed table has to be put back for later use. After the DELETE the table is merely
        // empty and takes the next insert as it is.
        if (std::string(change).starts_with("ALTER"))
            sql(core_->store, "ALTER TABLE gone RENAME TO meetings");
    }
}

TEST_F(RecordingLifeCycleTest, AUserStopStoresTheDurationOfTheLongerVoiceAndLeavesANotice) {
    const auto record = begin();
    capture_->chunk(Voice::Own, 0, 16'000);
    capture_->chunk(Voice::Remote, 0, 40'000);
    capture_->wait_delivered();

    auto stopped = finish_recording(*core_, std::nullopt, std::nullopt);
    ASSERT_TRUE(stopped) << stopped.error().message();
    EXPECT_EQ(stopped->status, store::MeetingStatus::Recorded);
    // At 16,000 samples a second the own voice has 1 second and the remote one 2.5. The longer one
    // counts, and its 2.5 seconds are stored as 3.
    EXPECT_EQ(stopped->duration_seconds, 3);
    EXPECT_EQ(stopped->title, record.title);
    EXPECT_EQ(*stopped, stored(record.id));
    EXPECT_FALSE(slot());
    // A stop without a reason is the user's and does not raise the count; stops with a StopReason
    // do.
    EXPECT_EQ(core_->finished_recordings.load(), 0u);
    auto notice = pending_notice();
    ASSERT_TRUE(notice);
    EXPECT_EQ(notice->meeting, *stopped);
    // The notice still names the meeting, but it has no text, because nothing went wrong.
    EXPECT_EQ(notice->notice, std::nullopt);
    EXPECT_EQ(recording_files::repair_voice_file(folder(record.id), Voice::Remote).value_or(0),
              40'000u);

    // The next start clears what the last stop left.
    begin();
    EXPECT_FALSE(pending_notice());
}

TEST_F(RecordingLifeCycleTest, TheStopsTitleIsNormalisedAndNoTitleKeepsTheStoredOne) {
    struct Case {
        std::optional<std::string> title;
        bool renamed_before;
        std::string expected;  // empty: the automatic title
    };
    // No title and a blank title are different things. nullopt keeps what the row holds, including
    // a rename made during the recording, while an empty or blank string goes back to the
    // automatic title, even over such a rename. Other titles lose their outer spaces and are cut
    // to 100 characters, so 150 letters become 100.
    const Case cases[] = {
        {std::nullopt, false, ""},
        {std::nullopt, true, "途中の名前"},
        {"", true, ""},
        {" \u3000 ", false, ""},
        {"  会議  ", false, "会議"},
        {std::string(150, 'a'), false, std::string(100, 'a')},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.title.value_or("(none)"));
        const auto record = begin();
        if (c.renamed_before) {
            ASSERT_TRUE(rename_recording(*core_, "途中の名前"));
        }
        auto stopped = finish_recording(*core_, c.title, std::nullopt);
        ASSERT_TRUE(stopped) << stopped.error().message();
        // record.title is the automatic title from the start, which is what an empty expected
        // value refers to.
        EXPECT_EQ(stopped->title, c.expected.empty() ? record.title : c.expected);
        clock_->now_seconds += 60;  // a new automatic title for the next case
    }
}

TEST_F(RecordingLifeCycleTest, RenameStoresTheNormalisedTitleAndTheFallbackIsProvisional) {
    const auto record = begin();
    ASSERT_TRUE(rename_recording(*core_, "  週次定例 "));
    EXPECT_EQ(slot()->title, "週次定例");
    EXPECT_FALSE(slot()->title_is_provisional);
    EXPECT_EQ(stored(record.id).title, "週次定例");
    // A blank name brings the automatic title back and marks it provisional again, in the slot as
    // well as in the row.
    ASSERT_TRUE(rename_recording(*core_, "   "));
    EXPECT_EQ(slot()->title, record.title);
    EXPECT_TRUE(slot()->title_is_provisional);
    EXPECT_EQ(stored(record.id).title, record.title);
}

TEST_F(RecordingLifeCycleTest, AFailedRenameLeavesTheSlotAsItWas) {
    begin();
    sql(core_->store,
        "CREATE TRIGGER no_update BEFORE UPDATE ON meetings "
        "BEGIN SELECT RAISE(ABORT, 'update refused'); END;");
    auto renamed = rename_recording(*core_, "新しい名前");
    ASSERT_FALSE(renamed);
    EXPECT_EQ(renamed.error().message(), "会議の保存先を扱えません: update refused");
    // The slot may change only after the row has been updated. The other way round, the status
    // would show a title that the store refused.
    EXPECT_TRUE(slot()->title_is_provisional);
}

TEST_F(RecordingLifeCycleTest, AnAutomaticStopCountsAndLeavesTheReasonsNotice) {
    begin();
    // Returns nothing, so the outcome is visible only in the slot, the count, the notice and the
    // log.
    stop_recording_automatically(*core_, StopReason::time_limit());
    EXPECT_FALSE(slot());
    EXPECT_EQ(core_->finished_recordings.load(), 1u);
    auto notice = pending_notice();
    ASSERT_TRUE(notice);
    EXPECT_EQ(
        notice->notice,
        "録音の上限の 4 時間に達したので、録音を止めました。ここまでの録音は会議として残っています。");
}

TEST_F(RecordingLifeCycleTest, AnAutomaticStopWithoutARecordingIsLogged) {
    ::testing::internal::CaptureStderr();
    stop_recording_automatically(*core_, StopReason::disk_low());
    // There is no caller to hand the error to, so it goes to stderr.
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "録音を自動で止められません: 録音していません\n");
}

TEST_F(RecordingLifeCycleTest, AStopThatCannotMarkTheMeetingStillEndsTheRecording) {
    const auto record = begin();
    // The trigger lets the start through and refuses the update that marks the meeting as
    // recorded.
    sql(core_->store,
        "CREATE TRIGGER no_update BEFORE UPDATE ON meetings "
        "BEGIN SELECT RAISE(ABORT, 'update refused'); END;");
    auto stopped = finish_recording(*core_, "名前", StopReason::disk_low());
    ASSERT_FALSE(stopped);
    EXPECT_EQ(stopped.error().message(), "会議の保存先を扱えません: update refused");
    EXPECT_FALSE(slot());
    EXPECT_FALSE(pending_notice());
    // Counted although the stop returned an error: the recording did end, and it had a reason.
    EXPECT_EQ(core_->finished_recordings.load(), 1u);
    // The row still says Recording, which is the mark by which a later start finds meetings to
    // repair.
    EXPECT_EQ(stored(record.id).status, store::MeetingStatus::Recording);
    // A new recording can start at once.
    sql(core_->store, "DROP TRIGGER no_update");
    begin();
}

TEST_F(RecordingLifeCycleTest,
       FilesRepairedAfterTheyCouldNotBeFinishedAnswerTheMeetingWithANotice) {
    const auto record = begin();
    fs::remove_all(folder(record.id));  // the files go on being written, unlinked
    auto stopped = finish_recording(*core_, "名前", std::nullopt);
    ASSERT_TRUE(stopped) << stopped.error().message();
    // Finishing the unlinked files fails, but the repair can make the folder and files anew, so
    // the stop succeeds and explains itself in the notice.
    EXPECT_EQ(stopped->status, store::MeetingStatus::Recorded);
    EXPECT_EQ(stopped->title, "名前");
    EXPECT_EQ(*stopped, stored(record.id));
    EXPECT_FALSE(slot());
    auto notice = pending_notice();
    ASSERT_TRUE(notice);
    EXPECT_EQ(notice->meeting, *stopped);
    // Needs ASSERT, as the next check dereferences the text.
    ASSERT_TRUE(notice->notice);
    EXPECT_EQ(
        notice->notice->rfind(
            "録音のファイルを閉じられなかったので、ファイルを直してから会議として残しました: ", 0),
        0u)
        << *notice->notice;
    // Repaired as start-up would: real headers, not the empty recording's placeholder.
    EXPECT_EQ(sorvenda::testing::read_file_bytes(
                  recording_files::voice_wav_path(folder(record.id), Voice::Own))
                  .size(),
              recording_files::kWavHeaderBytes);
}

TEST_F(RecordingLifeCycleTest, FilesThatCannotBeRepairedLeaveTheMeetingForStartUpToRepair) {
    const auto record = begin();
    capture_->chunk(Voice::Own, 0, 32'000);
    capture_->wait_delivered();
    fs::remove_all(folder(record.id));
    // With a plain file in the folder's place the repair fails too, unlike in the test above,
    // where the folder was only missing.
    sorvenda::testing::write_file_bytes(folder(record.id), "not a folder");

    ::testing::internal::CaptureStderr();
    auto stopped = finish_recording(*core_, "名前", std::nullopt);
    const std::string log = ::testing::internal::GetCapturedStderr();
    ASSERT_FALSE(stopped);
    EXPECT_EQ(stopped.error().message().rfind("録音のファイルを作れません、または書けません: ", 0),
              0u);
    EXPECT_NE(log.find("止めた録音のファイルを直せません"), std::string::npos) << log;
    EXPECT_FALSE(slot());
    EXPECT_EQ(stored(record.id).status, store::MeetingStatus::Recording);
    // The title given to the stop is kept even though the meeting could not be marked as recorded,
    // so the later repair does not lose it.
    EXPECT_EQ(stored(record.id).title, "名前");
}

TEST_F(RecordingLifeCycleTest, AWriteFailureDuringTheRecordingReachesTheStopsNotice) {
    // Once as a user's stop and once with a reason, since the notice is put together differently
    // in the two cases.
    for (const auto& reason :
         {std::optional<StopReason>{}, std::optional(StopReason::disk_low())}) {
        begin();
        {
            // The block gives the lock back before recording_status and the stop need the same
            // state.
            auto guard = capture::lock_capture_state(*slot()->capture_state);
            guard.content()->write_error = "書けません (os error 28)";
        }
        EXPECT_EQ(recording_status(*core_)->error, "書けません (os error 28)");
        auto stopped = finish_recording(*core_, std::nullopt, reason);
        ASSERT_TRUE(stopped) << stopped.error().message();
        const std::string failure = app::write_failure_notice_text("書けません (os error 28)");
        // With a reason, the reason's text comes first, then a space and the write failure;
        // without one, the failure stands alone.
        EXPECT_EQ(pending_notice()->notice,
                  reason ? app::stop_notice_text(*reason) + " " + failure : failure);
        clock_->now_seconds += 60;
    }
}

// The data folder on a small file system of its own, which the test fills.
class FullDiskRecordingTest : public RecordingLifeCycleTest {
  protected:
    // The small file system has to be mounted before the base fixture sets up, so that the store
    // and the recordings are created on it and not underneath it. GTEST_SKIP returns from SetUp,
    // so the test body does not run where mounting is refused.
    void SetUp() override {
        disk_.emplace(data_dir(), "4m");
        if (!disk_->mounted())
            GTEST_SKIP() << "cannot mount a small file system: " << disk_->refusal();
        RecordingLifeCycleTest::SetUp();
    }
    // The core holds open files on the small file system, so it has to go before the mount does.
    // Both resets do no harm after a skip, when there may be nothing to release.
    void TearDown() override {
        core_.reset();
        disk_.reset();
    }

    void fill_disk() { disk_->fill(); }
    void make_room() { disk_->make_room(); }

    // Hides the base fixture's disk_, the fake whose free bytes other tests set. In this class the
    // name means the mounted file system.
    std::optional<testing::SmallDisk> disk_;
};

TEST_F(FullDiskRecordingTest, AStopEndsWithTheMeetingAndTheNextStartsRepairIt) {
    const auto record = begin();
    capture_->chunk(Voice::Own, 0, 16'000);
    capture_->chunk(Voice::Own, 2'500'000, 16'000);  // past the flush interval: on disk
    capture_->wait_delivered();
    fill_disk();

    ::testing::internal::CaptureStderr();
    auto stopped = finish_recording(*core_, "名前", std::nullopt);
    const std::string stop_log = ::testing::internal::GetCapturedStderr();
    ASSERT_TRUE(stopped) << stopped.error().message();
    EXPECT_EQ(stopped->status, store::MeetingStatus::Recorded);
    // Two chunks of 16,000 samples are 2 seconds. The length comes from the samples, not from the
    // second chunk's position at 2.5 seconds.
    EXPECT_EQ(stopped->duration_seconds, 2);
    EXPECT_FALSE(slot());
    auto notice = pending_notice();
    ASSERT_TRUE(notice);
    EXPECT_EQ(notice->meeting, *stopped);
    EXPECT_EQ(notice->notice, std::string(app::kDiskFullStopNotice));
    EXPECT_NE(stop_log.find("止めた録音を保存できません。空きができしだい保存します（会議 " +
                            std::to_string(record.id) + "）: "),
              std::string::npos)
        << stop_log;
    // The row could not be written: it waits for the next start.
    EXPECT_EQ(stored(record.id).status, store::MeetingStatus::Recording);

    // Lets go of the store before another core opens the same folder.
    core_.reset();
    ::testing::internal::CaptureStderr();
    auto full_start = start_core(data_dir(), test_ports());
    const std::string start_log = ::testing::internal::GetCapturedStderr();
    // A full disk must not keep the application from starting; the repair that could not be saved
    // is only logged.
    ASSERT_TRUE(full_start) << full_start.error().message();
    EXPECT_NE(start_log.find("録音の復元で会議を保存できません（会議 " + std::to_string(record.id) +
                             "）: 会議の保存先を扱えません: database or disk is full"),
              std::string::npos)
        << start_log;
    // Closes this core too, so that the start below is the one that repairs the row.
    full_start->reset();

    make_room();
    core_ = start();
    EXPECT_EQ(stored(record.id).status, store::MeetingStatus::Recorded);
    EXPECT_EQ(stored(record.id).duration_seconds, 2);
}

// A recording left running whose repair the full disk refuses (the remote voice's header never
// reached it, and writing it needs room) still reads with the length its files hold.
TEST_F(FullDiskRecordingTest, ARepairTheFullDiskRefusesStillTakesTheLengthFromTheFiles) {
    // Writes the row directly, without a capture, to get the state left by a recording that was
    // cut off.
    const auto id = store::insert_recording_meeting(core_->store, "定例", clock_->now());
    ASSERT_TRUE(id);
    const fs::path folder = recording_files::meeting_folder(data_dir(), *id);
    fs::create_directories(folder);
    const std::size_t samples = 3 * 16'000;
    // The header takes the length in bytes: 48,000 samples at 2 bytes make 96,000, which is 3
    // seconds.
    const auto header = recording_files::wav_header(samples * 2);
    std::string own(reinterpret_cast<const char*>(header.data()), header.size());
    own.append(samples * 2, '\x01');
    sorvenda::testing::write_file_bytes(recording_files::voice_wav_path(folder, Voice::Own), own);
    sorvenda::testing::write_file_bytes(recording_files::voice_wav_path(folder, Voice::Remote), "");
    for (Voice voice : {Voice::Own, Voice::Remote})
        sorvenda::testing::write_file_bytes(recording_files::timing_file_path(folder, voice), "");
    // The store is closed before the disk is filled, so that the start below meets the full disk
    // from the beginning.
    core_.reset();
    fill_disk();

    ::testing::internal::CaptureStderr();
    core_ = start();
    const std::string log = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find("録音の復元でファイルを確定できません"), std::string::npos) << log;
    // Reads through the core and not with stored(), because the full disk keeps the repaired
    // meeting from being written to its row.
    auto shown = meeting_with_schedule(*core_, *id);
    ASSERT_TRUE(shown && *shown);
    EXPECT_EQ((**shown).status, store::MeetingStatus::Recorded);
    // The remote file is empty, so the 3 seconds come from the own voice alone.
    EXPECT_EQ((**shown).duration_seconds, 3);
}

// The stopped meeting is what the page reads while the disk stays full, and the row takes it on
// the first tick after room is made, without a restart.
TEST_F(FullDiskRecordingTest, AStopThatTheStoreRefusedReadsRecordedAndIsWrittenOnceThereIsRoom) {
    const auto record = begin();
    capture_->chunk(Voice::Own, 0, 16'000);
    capture_->chunk(Voice::Own, 2'500'000, 16'000);
    capture_->wait_delivered();
    fill_disk();
    ::testing::internal::CaptureStderr();
    auto stopped = finish_recording(*core_, "  名前  ", StopReason::disk_low());
    ::testing::internal::GetCapturedStderr();
    ASSERT_TRUE(stopped) << stopped.error().message();
    EXPECT_EQ(stopped->title, "名前");

    auto registry = std::make_shared<CoreRegistry>();
    registry->put(core_);
    // No steps are given, so writing a held-back meeting is something the supervisor's tick does
    // by itself.
    RecordingSupervisor supervisor(registry, {});
    // Two rounds show that neither reading the meeting nor a tick that fails to write it makes the
    // core forget it.
    for (int tick = 0; tick < 2; ++tick) {
        auto shown = meeting_with_schedule(*core_, record.id);
        ASSERT_TRUE(shown && *shown);
        EXPECT_EQ(**shown, *stopped);
        auto list = meeting_list_json(*core_);
        ASSERT_TRUE(list) << list.error().message();
        EXPECT_NE(list->find(R"("status":"recorded")"), std::string::npos) << *list;
        supervisor.tick();  // still full: nothing written
    }
    // The row is still the old one, so the recorded status read above came from the core's memory.
    EXPECT_EQ(stored(record.id).status, store::MeetingStatus::Recording);

    make_room();
    supervisor.tick();
    const auto row = stored(record.id);
    EXPECT_EQ(row.status, store::MeetingStatus::Recorded);
    EXPECT_EQ(row.duration_seconds, 2);
    EXPECT_EQ(row.title, "名前");
    auto shown = meeting_with_schedule(*core_, record.id);
    ASSERT_TRUE(shown && *shown);
    // The meeting reads the same before and after it is written, so the page sees no change when
    // the row catches up.
    EXPECT_EQ(**shown, *stopped);
}

TEST_F(RecordingLifeCycleTest, ARegisteredHotKeyIsUnregisteredByTheStop) {
    begin();
    EXPECT_EQ(slot()->shortcut_state, true);
    ASSERT_TRUE(finish_recording(*core_, std::nullopt, std::nullopt));
    EXPECT_EQ(shortcut_->registered, 1);
    EXPECT_EQ(shortcut_->unregistered, 1);
}

TEST_F(RecordingLifeCycleTest, AFailedHotKeyIsLoggedAndTheRecordingGoesOn) {
    shortcut_->refuse = true;
    ::testing::internal::CaptureStderr();
    begin();
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "しおりのキーの組み合わせを登録できません: 使われています\n");
    EXPECT_EQ(slot()->shortcut_state, false);
    EXPECT_EQ(recording_status(*core_)->bookmark_key_notice,
              "Ctrl+Alt+B はほかのアプリが使っています。しおりはボタンで付けられます。");
    ASSERT_TRUE(finish_recording(*core_, std::nullopt, std::nullopt));
    // A combination that was never obtained must not be released, as it belongs to another
    // application.
    EXPECT_EQ(shortcut_->unregistered, 0);
}

// Registration can overlap with a stop. That stop cannot know yet whether the hot key was
// obtained, so the start has to release it afterwards, and only if registering succeeded.
TEST_F(RecordingLifeCycleTest, AStopBeforeTheHotKeyWasRecordedUnregistersOnlyASuccess) {
    for (const bool refuse : {false, true}) {
        SCOPED_TRACE(refuse);
        shortcut_->refuse = refuse;
        shortcut_->unregistered = 0;
        // Runs inside begin_recording, during registration, so the recording is already over when
        // the result comes back.
        shortcut_->on_register = [this] {
            ASSERT_TRUE(finish_recording(*core_, std::nullopt, std::nullopt));
        };
        ::testing::internal::CaptureStderr();
        auto started = begin_recording(*core_);
        ::testing::internal::GetCapturedStderr();
        // The start still counts as a success, although the recording has ended by the time it
        // returns.
        ASSERT_TRUE(started);
        EXPECT_FALSE(slot());
        EXPECT_EQ(shortcut_->unregistered, refuse ? 0 : 1);
        clock_->now_seconds += 60;
    }
}

TEST_F(RecordingLifeCycleTest, WhileAStopRunsTheRecordingIsOccupiedAndRefusesAllButRenames) {
    // A refused hot key normally shows a notice in the status, which gives the check below
    // something that must disappear while stopping.
    shortcut_->refuse = true;
    ::testing::internal::CaptureStderr();
    const auto record = begin();
    ::testing::internal::GetCapturedStderr();
    capture_->chunk(Voice::Own, 0, 160, 20'000);
    capture_->wait_delivered();
    {
        auto guard = capture::lock_capture_state(*slot()->capture_state);
        guard.content()->write_error = "書けません";
    }
    capture_->hold_stop();
    auto stop = std::async(std::launch::async,
                           [&] { return finish_recording(*core_, std::nullopt, std::nullopt); });
    // From here on the recording is marked as stopping, and the stop waits in the capture until
    // release_stop().
    capture_->wait_stop_begun();

    EXPECT_TRUE(recording_occupied(*core_));
    EXPECT_EQ(begin_recording(*core_).error().message(), "すでに録音しています");
    EXPECT_EQ(finish_recording(*core_, std::nullopt, std::nullopt).error().message(),
              "録音を止めています。しばらくお待ちください");
    EXPECT_EQ(add_bookmark_now(*core_).error().message(),
              "録音を止めているので、しおりは付けられません");
    // Renames stay allowed because the stop was given no title and so keeps whatever the row holds
    // at the end.
    ASSERT_TRUE(rename_recording(*core_, "止める間の名前"));
    EXPECT_EQ(stored(record.id).title, "止める間の名前");

    auto status = recording_status(*core_);
    ASSERT_TRUE(status);
    EXPECT_TRUE(status->stopping);
    EXPECT_EQ(status->bookmark_key_notice, std::nullopt);
    // The capture state is still readable at this point, so the level of the delivered chunk is
    // reported.
    EXPECT_GT(status->own_voice_level, 0.f);

    // Once the files are finished the status shows a quiet, waiting recording.
    ASSERT_TRUE(capture::finish_capture(*slot()->capture_state, folder(record.id)));
    status = recording_status(*core_);
    EXPECT_EQ(status->own_voice_level, 0.f);
    EXPECT_EQ(status->remote_voice_level, 0.f);
    EXPECT_EQ(status->own_voice_health, app::VoiceHealth::Waiting);
    EXPECT_EQ(status->remote_voice_health, app::VoiceHealth::Waiting);
    EXPECT_EQ(status->error, std::nullopt);

    capture_->release_stop();
    auto stopped = stop.get();
    // The held stop then finds the files already finished and must still succeed.
    ASSERT_TRUE(stopped) << stopped.error().message();
    EXPECT_EQ(stopped->title, "止める間の名前");
    EXPECT_FALSE(recording_occupied(*core_));
}

TEST_F(RecordingLifeCycleTest, TheTrayStopThreadStopsTheRegisteredCoreAndAlwaysRefreshes) {
    auto registry = std::make_shared<CoreRegistry>();
    int refreshed = 0;
    const auto refresh = [&] { ++refreshed; };

    // The registry is empty here, so there is nothing to stop, yet refresh has to run so that the
    // tray shows the true state.
    stop_recording_thread_main(registry, refresh);
    EXPECT_EQ(refreshed, 1);

    registry->put(core_);
    begin();
    stop_recording_thread_main(registry, refresh);
    EXPECT_EQ(refreshed, 2);
    EXPECT_FALSE(slot());
    // A stop from the tray is the user's own, so it is not counted as an automatic one.
    EXPECT_EQ(core_->finished_recordings.load(), 0u);

    ::testing::internal::CaptureStderr();
    // The core is registered but idle now: the failure is logged, and refresh still runs.
    stop_recording_thread_main(registry, refresh);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "タスクトレイから録音を止められません: 録音していません\n");
    EXPECT_EQ(refreshed, 3);
}

}  // namespace
}  // namespace sorvenda::app
