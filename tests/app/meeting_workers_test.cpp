/*
 * Runs the functions that name, schedule-label, preview and delete meetings against a real
 * database file and a temporary data folder, with a clock the tests can set. The fixture writes
 * the three things those functions consult: the meeting's row, its folder of recordings, and the
 * core's recording and processing slots. Deletion is checked as a sequence: refuse if the row's
 * status or a slot says the meeting is in use, then remove the folder, then the rows. The last
 * test adds a second thread to check which locks are held while deletion waits.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <future>
#include <string>
#include <thread>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "app/active_recording.h"
#include "app/core_state.h"
#include "app/meeting_workers.h"
#include "base/civil_date.h"
#include "base/strict_json.h"
#include "meeting_core/meeting/meeting_title.h"
#include "meeting_core/meeting/schedule_label.h"
#include "recording_files/recording_files.h"
#include "settable_clock.h"
#include "store/meetings.h"
#include "store/minutes_rows.h"
#include "store/store.h"
#include "store/test_store.h"
#include "testing/limits.h"
#include "testing/temp_dir.h"

namespace sorvenda::app {
namespace {

using sorvenda::testing::TempDir;
using sorvenda::testing::write_file_bytes;

using testing::kJst;
using FakeClock = testing::SettableClock;

// Unix seconds of a local wall-clock time in Japan.
std::int64_t jst(std::int64_t year, int month, int day, int hour, int minute) {
    // The local time is first counted as if it were UTC, then the Japanese offset is taken off, so
    // 09:07 on 5 March gives the instant 00:07 UTC on the same day.
    return base::days_from_civil({year, month, day}) * 86'400 + hour * 3'600 + minute * 60 - kJst;
}

using store::testing::open_test_store;

// Sets the clock and leaves the other ports at their defaults, so a test here has to stay with
// functions that need no other service.
ports::ServicePorts ports_with(std::shared_ptr<ports::Clock> clock) {
    ports::ServicePorts ports;
    ports.clock = std::move(clock);
    return ports;
}

// Reading error() from an expected that holds a value is undefined, so success becomes a marker
// text. A call that wrongly succeeds then shows up as a readable mismatch against the expected
// message.
template <class E>
std::string rename_message(const std::expected<E, RenameError>& result) {
    return result ? std::string("(success)") : result.error().message();
}
// The template serves two result types: the preview, which carries a value, and the removal, whose
// value type is void. It therefore never touches the value.
template <class E>
std::string delete_message(const std::expected<E, DeleteMeetingError>& result) {
    return result ? std::string("(success)") : result.error().message();
}

// Members are built in the order they are declared, so dir_ must stay before core_, which opens
// its database inside that folder, and clock_ before core_, which takes it through the ports.
// Destruction runs the other way, so the core goes before its folder.
class MeetingWorkersTest : public ::testing::Test {
  protected:
    MeetingWorkersTest()
        : clock_(std::make_shared<FakeClock>()),
          core_(dir_.path(), open_test_store(dir_ / "sorvenda.sqlite3"), ports_with(clock_)) {
        // Noon on 5 March 2026 is the "now" of these tests. Schedule labels such as Tomorrow are
        // worked out from it, so moving it changes what they expect.
        clock_->now_s = jst(2026, 3, 5, 12, 0);
    }

    // The assertion only leaves this helper, not the calling test, which runs on after a failed
    // batch with the failure recorded.
    void sql(const std::string& batch) {
        auto r = core_.store.locked(
            [&](store::Connection& c) { return store::from_db(c.execute_batch(batch)); });
        ASSERT_TRUE(r) << r.error().message();
    }
    // A failed query gives -1, which no real count can equal, so a broken table cannot pass for an
    // empty one. The table name is pasted into the query and must be a literal from the test.
    std::int64_t count(const std::string& table) {
        auto r = core_.store.locked([&](store::Connection& c) {
            return store::from_db(c.query_one<std::int64_t>(
                "SELECT COUNT(*) FROM " + table, [](store::Row& row) { return row.int64(0); }));
        });
        return r && *r ? **r : -1;
    }

    // A meeting under its automatic title, with the given status.
    std::int64_t add_meeting(std::string_view status, std::int64_t started_at) {
        // The store's import path creates the row, and a plain UPDATE then forces the status. That
        // lets a test put a meeting in a state such as "processing" without going through the
        // steps that lead there.
        auto id = store::insert_imported_meeting(
            core_.store, meeting::default_meeting_title(started_at, kJst), started_at, 60);
        EXPECT_TRUE(id);
        sql(fmt::format("UPDATE meetings SET status = '{}' WHERE id = {}", status, *id));
        return *id;
    }
    std::int64_t add_meeting(std::string_view status = "recorded") {
        return add_meeting(status, jst(2026, 3, 5, 9, 7));
    }
    std::filesystem::path folder(std::int64_t id) const {
        return recording_files::meeting_folder(core_.data_dir, id);
    }
    // The sizes are those of the whole files, filled with zero bytes and without a real WAV
    // header. Calling it again for the same meeting replaces the four files, which the preview
    // test uses to make a recording grow.
    void put_recording_files(std::int64_t id, std::size_t own_bytes, std::size_t remote_bytes) {
        const auto paths = recording_files::recording_file_paths(core_.data_dir, id);
        std::filesystem::create_directories(folder(id));
        write_file_bytes(paths.own_voice, std::string(own_bytes, '\0'));
        write_file_bytes(paths.remote_voice, std::string(remote_bytes, '\0'));
        write_file_bytes(paths.own_timing, "");
        write_file_bytes(paths.remote_timing, "");
    }
    // Only the meeting id is filled in, which is enough for the check that compares it with the
    // meeting to be deleted. The row's status is left alone, so slot and status can disagree on
    // purpose.
    void hold_recording_of(std::int64_t id) {
        auto recording = std::make_shared<app::ActiveRecording>();
        recording->meeting_id = id;
        *core_.recording->lock() = std::move(recording);
    }
    void run_job_for(std::int64_t id) {
        *core_.processing->lock() = ports::RunningJob{.meeting_id = id, .job = nullptr};
    }

    TempDir dir_;
    std::shared_ptr<FakeClock> clock_;
    CoreState core_;
};

// The stored title equals the one derived from the start time, which makes it provisional. After
// the rename the two differ, and the derived title is still reported beside the chosen one. The
// new name loses its ASCII blanks in front and the full-width space U+3000 at its end.
TEST_F(MeetingWorkersTest, AMeetingUnderItsAutomaticTitleIsProvisional) {
    const auto id = add_meeting();
    auto name = read_meeting_name(core_, id);
    ASSERT_TRUE(name) << name.error().message();
    EXPECT_EQ(*name, (MeetingName{"3月5日 09:07 の会議", "3月5日 09:07 の会議", true}));
    EXPECT_EQ(base::dump_json_compact(serialize_meeting_name(*name)),
              R"({"title":"3月5日 09:07 の会議","provisional_title":"3月5日 09:07 の会議",)"
              R"("is_provisional":true})");

    auto renamed = apply_rename(core_, id, "  週次定例\u3000");
    ASSERT_TRUE(renamed) << rename_message(renamed);
    EXPECT_EQ(renamed->title, "週次定例");
    EXPECT_EQ(read_meeting_name(core_, id),
              (MeetingName{"週次定例", "3月5日 09:07 の会議", false}));
}

// Being provisional is worked out on reading, by comparing the stored title with one built at the
// clock's current offset. With the offset at 0 the derived title says 00:07 while the stored one
// still says 09:07, so the meeting no longer counts as provisional.
TEST_F(MeetingWorkersTest, TheAutomaticTitleFollowsTheClocksOffset) {
    const auto id = add_meeting();
    clock_->offset_s = 0;  // 09:07 in Japan is 00:07 UTC
    EXPECT_EQ(read_meeting_name(core_, id),
              (MeetingName{"3月5日 09:07 の会議", "3月5日 00:07 の会議", false}));
}

// Trimming leaves nothing of the blanks, tab and full-width space, and an empty name means the
// automatic title rather than an error. The earlier rename makes sure there is a chosen title to
// replace.
TEST_F(MeetingWorkersTest, RenamingToBlanksGivesBackTheAutomaticTitle) {
    const auto id = add_meeting();
    ASSERT_TRUE(apply_rename(core_, id, "週次定例"));
    auto renamed = apply_rename(core_, id, " \t\u3000 ");
    ASSERT_TRUE(renamed) << rename_message(renamed);
    EXPECT_EQ(renamed->title, "3月5日 09:07 の会議");
    EXPECT_TRUE(read_meeting_name(core_, id)->is_provisional);
}

TEST_F(MeetingWorkersTest, ARecordingMeetingKeepsItsTitle) {
    auto id = store::insert_recording_meeting(core_.store, "録音中の題", jst(2026, 3, 5, 9, 7));
    ASSERT_TRUE(id);
    auto renamed = apply_rename(core_, *id, "新しい題");
    EXPECT_EQ(rename_message(renamed),
              "録音中の会議の名前は、録音中の画面の入力欄で変えてください");
    EXPECT_EQ(read_meeting_name(core_, *id)->title, "録音中の題");
}

// The naming and deleting calls report a missing meeting as an error with the same text. The
// lookup with a schedule differs: it succeeds and holds an empty optional.
TEST_F(MeetingWorkersTest, AMissingMeetingIsNotFoundEverywhere) {
    const std::string text = "会議が見つかりません。すでに消えています";
    EXPECT_EQ(read_meeting_name(core_, 42).error().message(), text);
    EXPECT_EQ(rename_message(apply_rename(core_, 42, "x")), text);
    EXPECT_EQ(delete_message(preview_deletion(core_, 42)), text);
    EXPECT_EQ(delete_message(remove_meeting(core_, 42)), text);
    EXPECT_EQ(meeting_with_schedule(core_, 42), std::nullopt);
}

TEST_F(MeetingWorkersTest, DatabaseErrorsAreTheStoresText) {
    const auto id = add_meeting();
    // With the table gone, the first query on it fails inside SQLite. The same wording is expected
    // from each call, so none of them may mistake the failure for a missing meeting.
    sql("DROP TABLE meetings");
    const std::string text = "会議の保存先を扱えません: no such table: meetings";
    EXPECT_EQ(read_meeting_name(core_, id).error().message(), text);
    EXPECT_EQ(rename_message(apply_rename(core_, id, "x")), text);
    EXPECT_EQ(delete_message(preview_deletion(core_, id)), text);
    EXPECT_EQ(delete_message(remove_meeting(core_, id)), text);
    ASSERT_FALSE(meeting_with_schedule(core_, id));
    EXPECT_EQ(meeting_with_schedule(core_, id).error().message(), text);
}

TEST_F(MeetingWorkersTest, OnlyAScheduledMeetingCarriesALabel) {
    const auto scheduled = add_meeting("scheduled");
    // 22:00 on 6 March is the day after the clock's 5 March in Japanese time, hence Tomorrow. The
    // rename must return the label too, not only the plain lookup.
    const std::int64_t at = jst(2026, 3, 6, 22, 0);
    sql(fmt::format("UPDATE meetings SET scheduled_at = {} WHERE id = {}", at, scheduled));
    const auto recorded = add_meeting();

    auto with_label = meeting_with_schedule(core_, scheduled);
    ASSERT_TRUE(with_label && *with_label);
    EXPECT_EQ((*with_label)->scheduled, meeting::schedule_label(at, clock_->now(), kJst));
    EXPECT_EQ((*with_label)->scheduled->day, meeting::ScheduleDay::Tomorrow);
    auto renamed = apply_rename(core_, scheduled, "夜の整形");
    ASSERT_TRUE(renamed);
    EXPECT_EQ(renamed->scheduled, meeting::schedule_label(at, clock_->now(), kJst));

    auto without = meeting_with_schedule(core_, recorded);
    ASSERT_TRUE(without && *without);
    EXPECT_EQ((*without)->scheduled, std::nullopt);
    // A stale label goes when the record has no scheduled time.
    store::MeetingRecord stale = **without;
    // Puts a label on a record without a scheduled time. Attaching must clear it, so the result
    // depends on the record's time and not on what the field held before.
    stale.scheduled = meeting::schedule_label(at, 0, kJst);
    EXPECT_EQ(attach_schedule_label(core_, stale).scheduled, std::nullopt);
}

TEST_F(MeetingWorkersTest, ARecordingMeetingIsNotDeleted) {
    const std::string text = "録音している会議は消せません。録音を止めてからにしてください";
    // By its status, with no recording running.
    const auto by_status = add_meeting("recording");
    put_recording_files(by_status, 1000, 1000);
    EXPECT_EQ(delete_message(remove_meeting(core_, by_status)), text);
    EXPECT_TRUE(std::filesystem::exists(folder(by_status) / "own_voice.wav"));

    // By the slot, while a stop is finishing and the row already says recorded.
    const auto stopping = add_meeting("recorded");
    hold_recording_of(stopping);
    EXPECT_EQ(delete_message(remove_meeting(core_, stopping)), text);

    // Another meeting can go while one records.
    const auto other = add_meeting("completed");
    EXPECT_TRUE(remove_meeting(core_, other));
    // The two refused meetings are left, one held by its status and one by the slot. Only the
    // completed one went.
    EXPECT_EQ(count("meetings"), 2);
}

// Queued and processing meetings are recognised by their status. The third has the status
// "completed" and is held back only by the job in the processing slot, as when its minutes are
// being rebuilt.
TEST_F(MeetingWorkersTest, AMeetingInProcessingIsNotDeleted) {
    const std::string text =
        "整形処理か議事録の作り直しの最中の会議は消せません。終わるか、整形処理を取り消してからにしてください";
    const auto queued = add_meeting("queued");
    const auto processing = add_meeting("processing");
    const auto rebuilding = add_meeting("completed");
    put_recording_files(rebuilding, 1000, 1000);
    run_job_for(rebuilding);
    for (auto id : {queued, processing, rebuilding})
        EXPECT_EQ(delete_message(remove_meeting(core_, id)), text) << id;
    EXPECT_EQ(count("meetings"), 3);
    EXPECT_TRUE(std::filesystem::exists(folder(rebuilding) / "own_voice.wav"));

    // The job of another meeting does not stand in the way.
    const auto done = add_meeting("completed");
    EXPECT_TRUE(remove_meeting(core_, done));
}

TEST_F(MeetingWorkersTest, DeletingRemovesTheFolderAndEveryRow) {
    const auto id = add_meeting("completed");
    const auto kept = add_meeting("completed");
    put_recording_files(id, 2000, 2000);
    put_recording_files(kept, 2000, 2000);
    // A file beside the recordings shows that the folder goes as a whole, not just the recording
    // files known by name.
    write_file_bytes(folder(id) / "cleaned.wav", "x");
    // The doubled braces are how fmt writes literal ones, so the stored body is {}. Both meetings
    // get a transcript line, so a deletion that forgot to filter by meeting would leave no line
    // instead of one.
    sql(fmt::format(
        "INSERT INTO transcript_lines (meeting_id, position, start_ms, end_ms, speaker, text)"
        " VALUES ({0}, 0, 0, 10, 'own', 'a'),"
        " ({1}, 0, 0, 10, 'own', 'b');"
        "INSERT INTO minutes (meeting_id, format, body, created_at)"
        " VALUES ({0}, 'standard', '{{}}', 0)",
        id, kept));

    auto removed = remove_meeting(core_, id);
    ASSERT_TRUE(removed) << delete_message(removed);
    EXPECT_FALSE(std::filesystem::exists(folder(id)));
    EXPECT_TRUE(std::filesystem::exists(folder(kept) / "own_voice.wav"));
    EXPECT_EQ(count("meetings"), 1);
    EXPECT_EQ(count("transcript_lines"), 1);
    EXPECT_EQ(count("minutes"), 0);
}

TEST_F(MeetingWorkersTest, AMissingFolderIsFine) {
    const auto id = add_meeting("failed");
    ASSERT_FALSE(std::filesystem::exists(folder(id)));
    EXPECT_TRUE(remove_meeting(core_, id));
    EXPECT_EQ(count("meetings"), 0);
}

// The folder is removed before the rows, and a failure there ends the deletion. The second core
// shares the store, so the meeting is found and only its folder path is unusable. The expected
// detail is the Linux text for error 36.
TEST_F(MeetingWorkersTest, AFolderThatCannotBeRemovedKeepsTheRows) {
    const auto id = add_meeting("completed");
    // A data folder whose path the system refuses: removing fails without relying on file modes.
    const CoreState unreachable(dir_.path() / std::string(5000, 'a'), core_.store,
                                ports_with(clock_));
    EXPECT_EQ(
        delete_message(remove_meeting(unreachable, id)),
        "会議の音声のファイルを消せませんでした。ファイルを開いているほかのプログラムがあれば閉じて、もう一度試してください（詳細: File name too long (os error 36)）");
    EXPECT_EQ(count("meetings"), 1);
}

// The trigger makes the row deletion abort after the folder has gone, and the row stays. As a
// missing folder is accepted, a later deletion can still finish the job.
TEST_F(MeetingWorkersTest, ADatabaseErrorAfterTheFolderIsGoneIsReported) {
    const auto id = add_meeting("completed");
    put_recording_files(id, 100, 100);
    sql("CREATE TRIGGER fail_delete BEFORE DELETE ON meetings BEGIN"
        " SELECT RAISE(ABORT, 'refused'); END");
    EXPECT_EQ(delete_message(remove_meeting(core_, id)), "会議の保存先を扱えません: refused");
    EXPECT_FALSE(std::filesystem::exists(folder(id)));
    EXPECT_EQ(count("meetings"), 1);
}

TEST_F(MeetingWorkersTest, PreviewTellsWhatWouldGo) {
    const auto id = add_meeting("completed");
    // Files no longer than a WAV header hold no sound, so they do not count as remaining audio
    // although they exist.
    put_recording_files(id, recording_files::kWavHeaderBytes, recording_files::kWavHeaderBytes);
    auto preview = preview_deletion(core_, id);
    ASSERT_TRUE(preview) << delete_message(preview);
    EXPECT_EQ(*preview, (DeletionPreview{false, false}));
    EXPECT_EQ(base::dump_json_compact(serialize_deletion_preview(*preview)),
              R"({"has_minutes":false,"audio_remains":false})");

    // Two bytes past the header in one of the two files are enough for audio_remains. The minutes
    // below have four empty lists and still count, since what matters is that they are stored.
    put_recording_files(id, recording_files::kWavHeaderBytes, recording_files::kWavHeaderBytes + 2);
    sql(fmt::format(
        "INSERT INTO minutes (meeting_id, format, body, created_at)"
        " VALUES ({}, 'standard', '{{\"agenda\":[],\"decisions\":[],\"tasks\":[],\"next\":[]}}', 0)",
        id));
    EXPECT_EQ(preview_deletion(core_, id), (DeletionPreview{true, true}));
    EXPECT_EQ(count("meetings"), 1);
}

TEST_F(MeetingWorkersTest, PreviewOfMinutesThatCannotBeReadFailsAsReadingThemDoes) {
    const auto id = add_meeting("completed");
    sql(
        fmt::format("INSERT INTO minutes (meeting_id, format, body, created_at)"
                    " VALUES ({}, 'standard', 'not json', 0)",
                    id));
    // The expected text is taken from the store's own reader, so the preview has to pass that
    // error on instead of answering that there are no minutes.
    auto stored = store::read_minutes(core_.store, id);
    ASSERT_FALSE(stored);
    EXPECT_EQ(delete_message(preview_deletion(core_, id)), stored.error().message());
    EXPECT_EQ(count("minutes"), 1);
}

TEST_F(MeetingWorkersTest, DeletingWaitsForTheProcessingSlotAndHoldsNoRecordingLockMeanwhile) {
    const auto id = add_meeting("completed");
    // These live outside the block on purpose. A future from std::async waits for its thread when
    // destroyed, and if that happened before the processing lock was released, the removal would
    // wait for the lock and the test for the removal.
    std::future<std::expected<void, DeleteMeetingError>> removal;
    std::future<bool> recording_reader;
    std::future_status reader_status = std::future_status::timeout;
    {
        auto processing = core_.processing->lock();
        removal = std::async(std::launch::async, [&] { return remove_meeting(core_, id); });
        // Gives the worker time to reach the processing lock. A slower start does not fail the
        // test, because nothing expected below depends on the worker having arrived.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        // Processing before recording is the core's lock order: the waiting worker must not hold
        // the recording slot.
        recording_reader = std::async(std::launch::async, [&] {
            return core_.recording->with([](const auto& r) { return r == nullptr; });
        });
        // A worker that took the recording slot first and then waited for processing would block
        // this reader until the timeout. The result is only stored here and checked once the lock
        // is released.
        reader_status = recording_reader.wait_for(sorvenda::testing::limits::slow_wait());
        // A job that starts before the worker gets the slot is seen by it.
        *processing = ports::RunningJob{.meeting_id = id, .job = nullptr};
    }
    EXPECT_EQ(reader_status, std::future_status::ready);
    EXPECT_EQ(
        delete_message(removal.get()),
        "整形処理か議事録の作り直しの最中の会議は消せません。終わるか、整形処理を取り消してからにしてください");
    EXPECT_EQ(count("meetings"), 1);
}

}  // namespace
}  // namespace sorvenda::app
