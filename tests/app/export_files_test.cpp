/*
 * Tests how meeting documents leave the app: atomic file writes, automatic saving to a folder,
 * saving through a dialog and copying to the clipboard. The fixture starts a core whose dialogs,
 * clipboard and notifier are doubles, so a test sets the user's answer first and then reads what
 * was recorded. Automatic saving remembers the path of each file per meeting, kind and format,
 * which lets it overwrite its own files and number its way around others. Failures are stored per
 * meeting until a later save succeeds. Some tests provoke real system errors with a file-size
 * limit and a small tmpfs.
 */
#include "app/export_files.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <latch>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/export_actions.h"
#include "app/meeting_views_fixture.h"
#include "app/meeting_workers.h"
#include "app/processing_context.h"
#include "app/transcript_view.h"
#include "store/exported_files.h"
#include "store/settings.h"
#include "testing/temp_dir.h"

namespace sorvenda::app {
namespace {

namespace fs = std::filesystem;
using sorvenda::testing::read_file_bytes;
using sorvenda::testing::write_file_bytes;
using store::ExportError;
using testing::line;
using transcript::Speaker;

// 1'700'000'000 at UTC+9 is 2023-11-15 07:13.
constexpr const char* kMinutesName = "2023-11-15 0713 会議1 議事録.md";
constexpr const char* kTranscriptName = "2023-11-15 0713 会議1 文字起こし.md";

// Lists hidden names as well, so a leftover ".part" file makes an exact comparison fail. The
// iterator throws if the folder doesn't exist.
std::set<std::string> names_in(const fs::path& folder) {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder))
        names.insert(entry.path().filename().string());
    return names;
}

// Keeps each notification as "title|body", so that one string comparison covers both. The lock
// guards only the writing side; tests read the list after the call under test has returned.
class RecordingNotifier final : public ports::Notifier {
  public:
    void notify(std::string_view title, std::string_view body) override {
        std::scoped_lock lock(mutex);
        shown.emplace_back(std::string(title) + "|" + std::string(body));
    }
    std::mutex mutex;
    std::vector<std::string> shown;
};

// The dialogs and the clipboard as the user would answer them.
class DesktopDouble final : public ports::FileDialogs, public ports::Clipboard {
  public:
    // Notes the request before answering, so the size of the list tells whether the dialog was
    // opened at all. An empty optional plays a cancelled dialog, an unexpected value one that
    // could not open.
    std::expected<std::optional<fs::path>, ports::WorkError> save_file_dialog(
        std::string_view suggested_name, ports::ExportFormat format) override {
        suggested.emplace_back(std::string(suggested_name), format);
        return save_answer;
    }
    std::expected<std::optional<fs::path>, ports::WorkError> pick_folder_dialog() override {
        ++folder_dialogs;
        return folder_answer;
    }
    std::expected<std::optional<fs::path>, ports::WorkError> choose_audio_file() override {
        return std::nullopt;
    }
    std::expected<void, ports::WorkError> put_text_on_clipboard(std::string_view text) override {
        // Fails before recording, so a refused copy leaves the list of copied texts as it was.
        if (!clipboard_answer)
            return std::unexpected(clipboard_answer.error());
        clipboard.push_back(std::string(text));
        return {};
    }

    std::vector<std::pair<std::string, ports::ExportFormat>> suggested;
    std::expected<std::optional<fs::path>, ports::WorkError> save_answer = std::nullopt;
    int folder_dialogs = 0;
    std::expected<std::optional<fs::path>, ports::WorkError> folder_answer = std::nullopt;
    // A default-constructed expected<void> holds success, so copying works until a test puts an
    // error here.
    std::expected<void, ports::WorkError> clipboard_answer;
    std::vector<std::string> clipboard;
};

class ExportFilesTest : public testing::MeetingViewsTest {
  protected:
    // One object serves as both the dialogs and the clipboard. If the core doesn't start, the
    // fatal assertion here keeps the test body from running with an unusable core_.
    void SetUp() override {
        auto set = test_ports();
        set.file_dialogs = desktop_;
        set.clipboard = desktop_;
        set.notifier = notifier_;
        auto started = start_core(data_dir(), set);
        ASSERT_TRUE(started) << started.error().message();
        core_ = *started;
        fs::create_directories(folder_);
    }

    // Writes both settings. Tests that need automatic saving on without a folder write
    // "auto_save_enabled" alone. A failed assertion leaves only this helper, not the calling test.
    void switch_on(const fs::path& folder) {
        ASSERT_TRUE(store::write_setting(db(), "auto_save_folder", folder.string()));
        ASSERT_TRUE(store::write_setting(db(), "auto_save_enabled", "1"));
    }

    // Stores a completed meeting with two transcript lines, and with minutes unless told
    // otherwise. Meetings are titled by their id, as in 会議1.
    void add_full_meeting(std::int64_t id, bool with_minutes = true) {
        minutes::MinutesContent content;
        content.agenda = {"予算の確認"};
        add_completed(id,
                      {line(3000, 6000, Speaker::own(), "では始めます。"),
                       line(10500, 12000, Speaker::remote(), "よろしくお願いします。")},
                      with_minutes ? std::optional(content) : std::nullopt);
    }

    std::vector<transcript::TranscriptLine> lines_of(std::int64_t id) {
        auto lines = meeting_transcript_lines(*core_, id);
        // ASSERT_TRUE can't be used in a function that returns a value, so a failed read marks the
        // test as failed and yields no lines.
        EXPECT_TRUE(lines);
        return lines ? *lines : std::vector<transcript::TranscriptLine>{};
    }

    // What processing does once the meeting is completed.
    void after_processing(std::int64_t id) {
        auto_save_after_processing(db(), *clock_, id, lines_of(id), *notifier_);
    }

    // An empty result means that no failure is stored. A failed read gives the same result, but
    // also fails the test.
    std::optional<std::string> failure(std::int64_t id) {
        auto reason = store::read_auto_save_failure(db(), id);
        EXPECT_TRUE(reason);
        return reason ? *reason : std::nullopt;
    }

    std::shared_ptr<DesktopDouble> desktop_ = std::make_shared<DesktopDouble>();
    std::shared_ptr<RecordingNotifier> notifier_ = std::make_shared<RecordingNotifier>();
    // Must stay declared before folder_, whose initializer uses it; members are initialized in
    // declaration order.
    sorvenda::testing::TempDir files_;
    fs::path folder_ = files_ / "保存先";
};

// The temporary file sits beside its target as a hidden name ending in ".part", then ".part2" and
// so on.
TEST_F(ExportFilesTest, TemporaryNamesTakeTheNextFreeSuffixUpToTheLimit) {
    const fs::path target = folder_ / kMinutesName;
    auto first = create_temp_file(target);
    ASSERT_TRUE(first) << first.error().text();
    EXPECT_EQ(first->first, folder_ / (std::string(".") + kMinutesName + ".part"));
    auto second = create_temp_file(target);
    ASSERT_TRUE(second);
    EXPECT_EQ(second->first, folder_ / (std::string(".") + kMinutesName + ".part2"));

    // Leftovers are never reused: the write goes through the third name and leaves them alone.
    ASSERT_TRUE(write_file_atomically(target, "本文\n"));
    EXPECT_EQ(read_file_bytes(target), "本文\n");
    EXPECT_EQ(names_in(folder_),
              (std::set<std::string>{kMinutesName, std::string(".") + kMinutesName + ".part",
                                     std::string(".") + kMinutesName + ".part2"}));

    const fs::path other = folder_ / "x.md";
    // Occupies every name the search may try. The first has no number, so k = 1 gives ".x.md.part"
    // and k = 2 gives ".x.md.part2".
    for (int k = 1; k <= kTempNameTries; ++k)
        write_file_bytes(folder_ / (".x.md.part" + (k == 1 ? std::string() : std::to_string(k))),
                         "");
    auto taken = write_file_atomically(other, "本文\n");
    ASSERT_FALSE(taken);
    EXPECT_EQ(taken.error().message(),
              "「" + other.string() +
                  "」を保存できませんでした。保存先を確かめて、もう一度試してください。（詳細: "
                  "途中のファイルの名前が空かない）");
    EXPECT_FALSE(fs::exists(other));
    // This can only hold while kTempNameTries is at most 100; with a higher limit the loop above
    // would have created this file itself.
    EXPECT_FALSE(fs::exists(folder_ / ".x.md.part101"));
}

TEST_F(ExportFilesTest, AWriteThatFailsHalfWayLeavesTheTargetWhole) {
    const fs::path target = folder_ / kMinutesName;
    write_file_bytes(target, "前の版\n");
    const std::string text(64 * 1024, 'a');
    // The file-size limit stops the write after its first 4 KiB, as a failing disk would.
    rlimit saved{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
    // By default SIGXFSZ ends the process. With the signal ignored, the write returns an error
    // that the code can report.
    const auto old_handler = signal(SIGXFSZ, SIG_IGN);
    rlimit small = saved;
    // Only the soft limit is lowered. The hard limit stays, so the old value can be restored
    // without privileges.
    small.rlim_cur = 4096;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    auto written = write_file_atomically(target, text);
    // Restored before the first assertion on the result: an early return would leave the limit in
    // force for the rest of the test process.
    setrlimit(RLIMIT_FSIZE, &saved);
    signal(SIGXFSZ, old_handler);

    ASSERT_FALSE(written);
    EXPECT_EQ(written.error().kind(), ExportError::Kind::WriteFailed);
    // On Linux, error 27 is EFBIG, the error for a write beyond the file-size limit.
    EXPECT_NE(written.error().message().find("(os error 27)"), std::string::npos)
        << written.error().message();
    // The old version is intact because the new text went to a temporary file first, and the
    // folder listing shows that this file was removed after the failure.
    EXPECT_EQ(read_file_bytes(target), "前の版\n");
    EXPECT_EQ(names_in(folder_), std::set<std::string>{kMinutesName});

    ASSERT_TRUE(write_file_atomically(target, text));
    EXPECT_EQ(read_file_bytes(target), text);
}

TEST_F(ExportFilesTest, NumberedCandidatesStopAtThePreviousPathOrAFreeName) {
    write_file_bytes(folder_ / "X 議事録.md", "user");
    write_file_bytes(folder_ / "X 議事録 (2).md", "user");
    struct Case {
        std::optional<fs::path> previous;
        fs::path expected;
    };
    // Candidates are tried in order until one is free or equals the previous path. With "X 議事録
    // (2).md" as previous, the plain name is taken, and the second candidate is accepted although
    // it exists. A previous path with another base name never comes up, so the search runs on to
    // (3).
    const Case cases[] = {
        {std::nullopt, folder_ / "X 議事録 (3).md"},
        {folder_ / "X 議事録.md", folder_ / "X 議事録.md"},
        {folder_ / "X 議事録 (2).md", folder_ / "X 議事録 (2).md"},
        {folder_ / "他 議事録.md", folder_ / "X 議事録 (3).md"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(choose_auto_save_path(folder_, "X 議事録.md", c.previous), c.expected);
    // The number goes before the extension, or at the end of a name that has none.
    write_file_bytes(folder_ / "README", "");
    EXPECT_EQ(choose_auto_save_path(folder_, "README", std::nullopt), folder_ / "README (2)");
}

TEST_F(ExportFilesTest, AutoSaveOverwritesItsOwnFilesAndNumbersOthers) {
    switch_on(folder_);
    add_full_meeting(1);
    add_full_meeting(2);  // same title and start minute
    add_full_meeting(3);
    // A file of the user's with the third meeting's future name.
    ASSERT_TRUE(store::write_setting(db(), "file_name_form", "{会議の名前} 控え"));

    // The result has two layers: an error if saving failed, and an empty optional if automatic
    // saving is off. Both must be ruled out before it is read.
    auto first = auto_save_meeting(db(), *clock_, 1, lines_of(1));
    ASSERT_TRUE(first && *first) << (first ? "off" : first.error().message());
    // Comparing the dumped text also fixes the key order, and the minutes come before the
    // transcript.
    EXPECT_EQ(serialize_auto_save_result(**first).dump(),
              nlohmann::ordered_json({{"folder", folder_.string()},
                                      {"files",
                                       {(folder_ / "会議1 控え 議事録.md").string(),
                                        (folder_ / "会議1 控え 文字起こし.md").string()}}})
                  .dump());
    EXPECT_TRUE(read_file_bytes(folder_ / "会議1 控え 議事録.md").starts_with("# 会議1\n"));
    EXPECT_NE(read_file_bytes(folder_ / "会議1 控え 文字起こし.md").find("では始めます。"),
              std::string::npos);
    EXPECT_EQ(store::read_exported_path(db(), 1, "minutes:markdown").value(),
              (folder_ / "会議1 控え 議事録.md").string());

    // Alters the saved file to prove that the next save really rewrites it, under the same name,
    // because its path is recorded for this meeting.
    write_file_bytes(folder_ / "会議1 控え 議事録.md", "古い");
    auto again = auto_save_meeting(db(), *clock_, 1, lines_of(1));
    ASSERT_TRUE(again && *again);
    EXPECT_EQ((*again)->files, (*first)->files);
    EXPECT_TRUE(read_file_bytes(folder_ / "会議1 控え 議事録.md").starts_with("# 会議1\n"));

    // Meeting 2 is titled 会議2, so rename it to collide with meeting 1's files.
    sql(db(), "UPDATE meetings SET title = '会議1' WHERE id = 2");
    // The first round finds meeting 1's files in the way and takes (2). The second must reuse (2)
    // through the recorded path instead of moving on to (3).
    for (int round = 0; round < 2; ++round) {
        auto second = auto_save_meeting(db(), *clock_, 2, lines_of(2));
        ASSERT_TRUE(second && *second);
        EXPECT_EQ((*second)->files,
                  (std::vector<std::string>{(folder_ / "会議1 控え 議事録 (2).md").string(),
                                            (folder_ / "会議1 控え 文字起こし (2).md").string()}));
    }

    // This file exists before meeting 3 is first saved and has no record, so it counts as someone
    // else's and must keep its content through both rounds.
    write_file_bytes(folder_ / "会議3 控え 議事録.md", "利用者のファイル");
    for (int round = 0; round < 2; ++round) {
        auto third = auto_save_meeting(db(), *clock_, 3, lines_of(3));
        ASSERT_TRUE(third && *third);
        EXPECT_EQ((*third)->files[0], (folder_ / "会議3 控え 議事録 (2).md").string());
    }
    EXPECT_EQ(read_file_bytes(folder_ / "会議3 控え 議事録.md"), "利用者のファイル");
}

// Records are keyed by kind and format, such as "transcript:text". Switching the format therefore
// finds no earlier path and leaves the Markdown files and their records alone.
TEST_F(ExportFilesTest, AFormatChangeWritesNewFilesUnderTheTextKeys) {
    switch_on(folder_);
    add_full_meeting(1);
    ASSERT_TRUE(auto_save_meeting(db(), *clock_, 1, lines_of(1)));
    ASSERT_TRUE(store::write_setting(db(), "export_format", "text"));
    auto text = auto_save_meeting(db(), *clock_, 1, lines_of(1));
    ASSERT_TRUE(text && *text);
    EXPECT_EQ((*text)->files[0], (folder_ / "2023-11-15 0713 会議1 議事録.txt").string());
    EXPECT_EQ(store::read_exported_path(db(), 1, "transcript:text").value(),
              (folder_ / "2023-11-15 0713 会議1 文字起こし.txt").string());
    // Two kinds of document in two formats.
    EXPECT_EQ(names_in(folder_).size(), 4u);
    EXPECT_EQ(store::read_exported_path(db(), 1, "minutes:markdown").value(),
              (folder_ / kMinutesName).string());
}

TEST_F(ExportFilesTest, AMeetingWithoutMinutesSavesOnlyItsTranscript) {
    switch_on(folder_);
    add_full_meeting(1, false);
    // Missing minutes are no error here: the save succeeds with the transcript as its only file.
    auto saved = retry_auto_save_files(*core_, 1);
    ASSERT_TRUE(saved) << saved.error().message();
    EXPECT_EQ(saved->files, std::vector<std::string>{(folder_ / kTranscriptName).string()});
}

TEST_F(ExportFilesTest, AFailureAfterProcessingIsRecordedAndAnnounced) {
    add_full_meeting(1);
    // Off: nothing happens at all.
    after_processing(1);
    EXPECT_EQ(failure(1), std::nullopt);
    EXPECT_TRUE(notifier_->shown.empty());
    EXPECT_TRUE(names_in(folder_).empty());

    // This folder is never created before the save, and saving must report it as missing instead
    // of making it.
    const fs::path gone = files_ / "消えたフォルダ";
    switch_on(gone);
    after_processing(1);
    const std::string reason = "保存先のフォルダが見つかりません（" + gone.string() +
                               "）。設定で、保存先を選び直してください。";
    EXPECT_EQ(failure(1), reason);
    EXPECT_EQ(
        notifier_->shown,
        std::vector<std::string>{
            "自動保存の失敗|「会議1」を、決めたフォルダへ保存できませんでした。会議を開くと、保存し直せます。"});

    // Once the folder exists, the same call succeeds and clears the stored failure. The count of 1
    // below shows that success isn't announced.
    fs::create_directories(gone);
    after_processing(1);
    EXPECT_EQ(failure(1), std::nullopt);
    EXPECT_EQ(names_in(gone), (std::set<std::string>{kMinutesName, kTranscriptName}));
    EXPECT_EQ(notifier_->shown.size(), 1u);
}

TEST_F(ExportFilesTest, ProcessingHandsACompletedMeetingToAutomaticSaving) {
    add_full_meeting(1);
    // Takes the callback that processing is given and calls it directly, which tests the wiring
    // without running a whole job.
    const auto context = processing_context(*core_);
    ASSERT_TRUE(context.auto_save);
    // Switched on but without a folder, so the first call has to store a failure and announce it.
    ASSERT_TRUE(store::write_setting(db(), "auto_save_enabled", "1"));
    context.auto_save(db(), *clock_, 1, lines_of(1));
    EXPECT_EQ(failure(1),
              "自動保存先のフォルダが決まっていません。設定で、フォルダを選んでください。");
    EXPECT_EQ(notifier_->shown.size(), 1u);
    switch_on(folder_);
    context.auto_save(db(), *clock_, 1, lines_of(1));
    EXPECT_EQ(names_in(folder_), (std::set<std::string>{kMinutesName, kTranscriptName}));
    EXPECT_EQ(failure(1), std::nullopt);
}

TEST_F(ExportFilesTest, ARetryIsRefusedWhenOffRecordsItsFailureSilentlyAndClearsOnSuccess) {
    add_full_meeting(1);
    // A retry while automatic saving is off is an error for the caller, whereas after processing
    // the same state is passed over silently. Nothing is stored in either case.
    auto off = retry_auto_save_files(*core_, 1);
    ASSERT_FALSE(off);
    EXPECT_EQ(off.error().message(),
              "自動保存は切れています。設定の「整形処理後の自動保存」を入れてください。");
    EXPECT_EQ(failure(1), std::nullopt);

    ASSERT_TRUE(store::write_setting(db(), "auto_save_enabled", "1"));
    auto no_folder = retry_auto_save_files(*core_, 1);
    ASSERT_FALSE(no_folder);
    EXPECT_EQ(no_folder.error().kind(), ExportError::Kind::NoAutoSaveFolder);
    EXPECT_EQ(failure(1),
              "自動保存先のフォルダが決まっていません。設定で、フォルダを選んでください。");
    // The failure was stored just as after processing, but a retry hands its error back to the
    // caller and shows no notification.
    EXPECT_TRUE(notifier_->shown.empty());

    switch_on(folder_);
    // No meeting 9 exists, so the failure is returned but not stored; a record would belong to
    // nothing.
    auto missing = retry_auto_save_files(*core_, 9);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().kind(), ExportError::Kind::MeetingNotFound);
    EXPECT_EQ(failure(9), std::nullopt);

    auto saved = retry_auto_save_files(*core_, 1);
    ASSERT_TRUE(saved) << saved.error().message();
    EXPECT_EQ(saved->files.size(), 2u);
    EXPECT_EQ(failure(1), std::nullopt);
}

// Races six retries against the deletion of the same meeting. Whichever side wins, neither a saved
// path nor a failure may remain for the deleted id. Twenty meetings give the threads more chances
// to interleave differently.
TEST_F(ExportFilesTest, NoSaveRecordOutlivesAMeetingDeletedWhileItIsSaved) {
    switch_on(folder_);
    for (std::int64_t id = 1; id <= 20; ++id) {
        add_full_meeting(id);
        constexpr int kSavers = 6;
        // Counts the savers and the test thread itself, so the deletion is released together with
        // the saves. It is declared before the threads, which are thus joined before it is
        // destroyed.
        std::latch start(kSavers + 1);
        std::vector<std::jthread> savers;
        for (int i = 0; i < kSavers; ++i) {
            // Captures by reference, so the threads must end before id changes or the latch goes
            // out of scope.
            savers.emplace_back([&] {
                start.arrive_and_wait();
                (void)retry_auto_save_files(*core_, id);
            });
        }
        start.arrive_and_wait();
        auto removed = remove_meeting(*core_, id);
        // Destroying the jthreads joins them. The rows may only be counted after this, since a
        // save still running could add one later.
        savers.clear();
        ASSERT_TRUE(removed) << removed.error().message();
        const std::string where = " WHERE meeting_id = " + std::to_string(id);
        EXPECT_EQ(value("SELECT COUNT(*) FROM exported_files" + where), "0") << "meeting " << id;
        EXPECT_EQ(value("SELECT COUNT(*) FROM auto_save_failures" + where), "0")
            << "meeting " << id;
    }
}

// A small file system of its own that the test fills; needs root to mount it.
class FullDiskTest : public ExportFilesTest {
  protected:
    // Runs before the fixture's members are destroyed, so the mount is gone when the temporary
    // directory goes. MNT_DETACH takes it out of the tree even if something still uses it.
    void TearDown() override {
        if (mounted_)
            umount2(folder_.c_str(), MNT_DETACH);
    }
    bool mounted_ = false;
};

TEST_F(FullDiskTest, AnAutoSaveOnAFullDiskRecordsNoSpaceAndLeavesNoPartialFile) {
    if (geteuid() != 0)
        GTEST_SKIP() << "mounting the small tmpfs needs root";
    if (mount("tmpfs", folder_.c_str(), "tmpfs", 0, "size=64k") != 0)
        GTEST_SKIP() << "cannot mount a tmpfs here: " << std::strerror(errno);
    // Set right after the mount succeeds, so that TearDown unmounts even when a later assertion
    // ends the test.
    mounted_ = true;
    switch_on(folder_);
    std::vector<transcript::TranscriptLine> lines;
    // Each text is 28 characters of three bytes, so 2000 lines come to 168,000 bytes, well over
    // the 64 KiB that the file system holds.
    for (std::uint64_t i = 0; i < 2000; ++i)
        lines.push_back(line(i * 1000, i * 1000 + 900, Speaker::own(),
                             "長い会議の文字起こしの一行です。空き容量を使い切ります。"));
    // Without minutes the transcript is the only file to save. A small minutes file that still
    // fitted would break the check for an empty folder.
    add_completed(1, lines, std::nullopt);

    after_processing(1);
    EXPECT_EQ(failure(1),
              "空き容量が足りなくなりました。空きを作ってから、もう一度保存してください。");
    EXPECT_TRUE(names_in(folder_).empty());
    EXPECT_EQ(notifier_->shown.size(), 1u);
}

TEST_F(ExportFilesTest, ExportStateFollowsTheSettingsAndTheProcessingSlot) {
    add_full_meeting(1);
    ASSERT_TRUE(store::write_auto_save_failure(db(), 1, "前の失敗"));
    // Fills the processing slot by hand, as if a job for meeting 1 were running; no work is
    // started.
    core_->processing->with([](auto& slot) { slot = ports::RunningJob{1, nullptr}; });
    // With automatic saving off, both the stored failure and the pending flag are hidden, although
    // the data for both is there.
    auto off = gather_export_state(*core_, 1);
    ASSERT_TRUE(off);
    EXPECT_EQ(serialize_export_state(*off).dump(),
              R"({"minutes":true,"transcript":true,"auto_save_failure":null,)"
              R"("auto_save_pending":false})");

    switch_on(folder_);
    auto on = gather_export_state(*core_, 1);
    ASSERT_TRUE(on);
    // The same data shows once saving is on: the earlier failure, and a pending save because
    // meeting 1 holds the slot.
    EXPECT_EQ(*on, (ExportState{true, true, "前の失敗", true}));
    // An unknown meeting yields an empty state instead of an error, and a job for meeting 1
    // doesn't make another one pending.
    auto other = gather_export_state(*core_, 9);
    ASSERT_TRUE(other);
    EXPECT_EQ(*other, (ExportState{false, false, std::nullopt, false}));
    core_->processing->with([](auto& slot) { slot.reset(); });
}

TEST_F(ExportFilesTest, SaveAsTakesTheLayoutFromTheChosenExtension) {
    add_full_meeting(1);
    struct Case {
        const char* name;
        exports::ExportFormat format;
        const char* starts;
    };
    // Only the extension decides the layout, and its case is ignored: ".TXT" gives plain text
    // without the "# " before the title. An extension that isn't recognized, or none, gives
    // Markdown here, and the chosen name is kept as it is.
    const Case cases[] = {
        {"議事録.TXT", exports::ExportFormat::Text, "会議1\n"},
        {"議事録.text", exports::ExportFormat::Markdown, "# 会議1\n"},
        {"議事録", exports::ExportFormat::Markdown, "# 会議1\n"},
    };
    for (const auto& c : cases) {
        desktop_->save_answer = folder_ / c.name;
        auto saved = save_export_with_dialog(*core_, 1, exports::ExportKind::Minutes);
        ASSERT_TRUE(saved && *saved) << c.name;
        EXPECT_EQ(**saved, (SavedExport{(folder_ / c.name).string(), c.format}));
        EXPECT_TRUE(read_file_bytes(folder_ / c.name).starts_with(c.starts)) << c.name;
    }
    EXPECT_EQ(desktop_->suggested.front(),
              std::pair(std::string(kMinutesName), exports::ExportFormat::Markdown));
    EXPECT_EQ(serialize_saved_export({"/a/b.txt", exports::ExportFormat::Text}).dump(),
              R"({"path":"/a/b.txt","format":"text"})");

    // Cancelling is a success with an empty value, so callers can tell it from a failure.
    desktop_->save_answer = std::nullopt;
    auto cancelled = save_export_with_dialog(*core_, 1, exports::ExportKind::Transcript);
    ASSERT_TRUE(cancelled);
    EXPECT_EQ(*cancelled, std::nullopt);

    desktop_->save_answer = std::unexpected(ports::WorkError::failed("壊れた"));
    auto failed = save_export_with_dialog(*core_, 1, exports::ExportKind::Transcript);
    ASSERT_FALSE(failed);
    EXPECT_EQ(
        failed.error().message(),
        "保存の画面を開けませんでした。もう一度試してください。続くときは、ソルベダを開き直してください。（詳細: 壊れた）");

    add_full_meeting(2, false);
    // Remembers how often the dialog was opened. The count must not grow, since a meeting without
    // minutes is refused before the user is asked for a path.
    const auto asked = desktop_->suggested.size();
    auto nothing = save_export_with_dialog(*core_, 2, exports::ExportKind::Minutes);
    ASSERT_FALSE(nothing);
    EXPECT_EQ(nothing.error().message(), "この会議には、まだ議事録がありません。");
    EXPECT_EQ(desktop_->suggested.size(), asked);
}

TEST_F(ExportFilesTest, CopyPutsTheDocumentOfTheChosenFormat) {
    add_full_meeting(1, false);
    // Copying has no file name to go by, so the format comes from this setting.
    ASSERT_TRUE(store::write_setting(db(), "export_format", "text"));
    ASSERT_TRUE(copy_export_text(*core_, 1, exports::ExportKind::Transcript));
    ASSERT_EQ(desktop_->clipboard.size(), 1u);
    EXPECT_TRUE(desktop_->clipboard[0].starts_with("会議1\n"));

    auto nothing = copy_export_text(*core_, 1, exports::ExportKind::Minutes);
    ASSERT_FALSE(nothing);
    EXPECT_EQ(nothing.error().kind(), ExportError::Kind::NothingYet);
    // Still the one text from before: the refused copy never reached the clipboard.
    EXPECT_EQ(desktop_->clipboard.size(), 1u);

    desktop_->clipboard_answer =
        std::unexpected(ports::WorkError::failed("クリップボードを開けませんでした"));
    auto busy = copy_export_text(*core_, 1, exports::ExportKind::Transcript);
    ASSERT_FALSE(busy);
    EXPECT_EQ(
        busy.error().message(),
        "コピーできませんでした。ほかのアプリがクリップボードを使っているかもしれません。少し待って、もう一度試してください。（詳細: クリップボードを開けませんでした）");
    // The clipboard is still set to fail, yet the missing meeting is what gets reported, so the
    // document is looked up first.
    EXPECT_EQ(copy_export_text(*core_, 9, exports::ExportKind::Transcript).error().kind(),
              ExportError::Kind::MeetingNotFound);
}

TEST_F(ExportFilesTest, TheFolderIsStoredOnlyWhenChosenAndThere) {
    // The double's default answer is a cancelled dialog, which must succeed and leave the setting
    // unwritten.
    auto cancelled = choose_auto_save_folder_with_dialog(*core_);
    ASSERT_TRUE(cancelled);
    EXPECT_EQ(*cancelled, std::nullopt);
    EXPECT_EQ(store::read_setting(db(), "auto_save_folder").value(), std::nullopt);

    // A path that was never created: the choice is checked before it is stored, so the setting
    // stays empty.
    desktop_->folder_answer = files_ / "ない";
    auto missing = choose_auto_save_folder_with_dialog(*core_);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().kind(), ExportError::Kind::FolderNotFound);
    EXPECT_EQ(store::read_setting(db(), "auto_save_folder").value(), std::nullopt);

    desktop_->folder_answer = folder_;
    auto chosen = choose_auto_save_folder_with_dialog(*core_);
    ASSERT_TRUE(chosen && *chosen);
    EXPECT_EQ((*chosen)->folder, folder_.string());
}

}  // namespace
}  // namespace sorvenda::app
