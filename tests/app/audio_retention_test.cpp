/*
 * Checks that recordings older than a chosen period are deleted, that everything else stays, and
 * that choosing a period stores it and purges in the same call. The tests run on a core started
 * over a temporary data folder; they insert meeting rows by raw SQL, put small recording files
 * beside them, and compare the returned counts with what is left on disk. Ages come from the
 * fixture's fake clock, so nothing has to wait. The failure tests break the store or the files on
 * purpose, with a dropped table, a trigger or a folder in a file's place, and also read what the
 * purge wrote to stderr.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <limits>
#include <string>

#include "app/audio_retention.h"
#include "core_fixture.h"
#include "recording_files/recording_files.h"
#include "store/settings.h"

namespace sorvenda::app {
namespace {

namespace fs = std::filesystem;
using sorvenda::testing::write_file_bytes;

class AudioRetentionTest : public testing::CoreTest {
  protected:
    // start() throws when the core cannot be started, and GoogleTest then skips the test body, so
    // the tests may use core_ without a null check.
    void SetUp() override { core_ = start(); }

    // A meeting row with the given status and completion time, and its four recording files.
    std::int64_t meeting(const std::string& status, std::optional<std::int64_t> completed_at,
                         bool with_files = true) {
        // The id is chosen here and written explicitly, so the folder of a meeting is known
        // without asking the database. This holds as long as nothing else inserts meetings in the
        // same test.
        const std::int64_t id = ++last_id_;
        sql(core_->store,
            "INSERT INTO meetings (id, title, started_at, duration_seconds, status, completed_at) "
            "VALUES (" +
                std::to_string(id) + ", 't', 0, 1, '" + status + "', " +
                (completed_at ? std::to_string(*completed_at) : "NULL") + ")");
        // Without files the row alone exists, which is how a meeting looks whose recording is
        // already gone.
        if (with_files) {
            for (const auto& path : files(id)) {
                fs::create_directories(path.parent_path());
                write_file_bytes(path, "audio");
            }
        }
        return id;
    }
    std::int64_t completed_ago(std::int64_t seconds) {
        // The age is exact to the second because the fake clock stands still until a test moves
        // it.
        return meeting("completed", clock_->now() - seconds);
    }
    std::vector<fs::path> files(std::int64_t id) {
        // The order matters to the tests that pick a file by index: 0 and 1 are the voices, 2 and
        // 3 the timing files.
        auto p = recording_files::recording_file_paths(data_dir(), id);
        return {p.own_voice, p.remote_voice, p.own_timing, p.remote_timing};
    }
    int files_left(std::int64_t id) {
        int n = 0;
        // symlink_status looks at the path itself, so a link counts as a file left even when its
        // target is missing. A plain exists() would follow it and report a dangling link as gone.
        for (const auto& path : files(id))
            n += fs::exists(fs::symlink_status(path)) ? 1 : 0;
        return n;
    }
    // A folder in place of the meeting's file `index`: a removal that fails for another reason
    // than absence.
    void make_unremovable(std::int64_t id, std::size_t index) {
        const fs::path file = files(id)[index];
        // The file has to go first, since a directory cannot be created where a regular file
        // stands. The inner folder keeps the outer one from being empty, so removing it as an
        // empty directory fails too. files_left() still counts the folder as one file.
        fs::remove(file);
        fs::create_directories(file / "inside");
    }

    // The purge's answer and what it logged.
    struct Purge {
        std::expected<std::uint64_t, store::StoreError> result;
        std::string err;
    };
    Purge purge(AudioRetention retention) {
        ::testing::internal::CaptureStderr();
        // Goes through apply_audio_retention, not purge_old_audio, so the setting is written as
        // well. The capture has to be closed before another begins; the braces below evaluate left
        // to right and close it after the result is moved.
        auto result = apply_audio_retention(*core_, retention);
        return {std::move(result), ::testing::internal::GetCapturedStderr()};
    }

    std::optional<std::string> stored_retention() {
        // value() throws if the read itself fails; an absent setting comes back as an empty
        // optional.
        return store::read_setting(core_->store, "audio_retention").value();
    }

    std::shared_ptr<CoreState> core_;
    std::int64_t last_id_ = 0;
};

constexpr std::int64_t kDay = 86'400;

TEST_F(AudioRetentionTest, NamesAndStoredTexts) {
    EXPECT_EQ(audio_retention_name(AudioRetention::Never), "never");
    EXPECT_EQ(audio_retention_name(AudioRetention::Days30), "days30");
    EXPECT_EQ(audio_retention_name(AudioRetention::Days90), "days90");
    EXPECT_EQ(audio_retention_name(AudioRetention::Year), "year");
    EXPECT_EQ(audio_retention_from_name("days90"), AudioRetention::Days90);
    // Matching is exact in case, and the error quotes the rejected text next to the accepted
    // names.
    EXPECT_EQ(audio_retention_from_name("Days90").error(),
              "unknown variant `Days90`, expected one of `never`, `days30`, `days90`, `year`");

    // Nothing is stored yet, so this is the default.
    EXPECT_EQ(read_audio_retention(*core_), AudioRetention::Never);
    // Near misses such as a trailing space or capitals are not repaired but read as Never, the one
    // choice that deletes nothing. A damaged setting therefore cannot cost any audio.
    for (const char* text : {"year ", "YEAR", "", "forever"}) {
        ASSERT_TRUE(store::write_setting(core_->store, "audio_retention", text));
        EXPECT_EQ(read_audio_retention(*core_), AudioRetention::Never) << text;
    }
    ASSERT_TRUE(store::write_setting(core_->store, "audio_retention", "year"));
    EXPECT_EQ(read_audio_retention(*core_), AudioRetention::Year);
}

TEST_F(AudioRetentionTest, DefaultFinishTime) {
    // The default is 1320 minutes after midnight, 22 * 60, which is 22:00.
    EXPECT_EQ(read_default_finish_time(*core_), 1320);
    // Valid texts become minutes after midnight: 07:05 is 7 * 60 + 5 = 425 and 23:59 is 23 * 60 +
    // 59 = 1439. A missing leading zero, an hour of 24, a minute of 60 or another separator falls
    // back to 1320.
    const struct {
        const char* text;
        std::uint16_t minutes;
    } cases[] = {{"07:05", 425}, {"00:00", 0},    {"23:59", 1439}, {"7:05", 1320},
                 {"07:5", 1320}, {"24:00", 1320}, {"07:60", 1320}, {"07-05", 1320}};
    for (const auto& c : cases) {
        ASSERT_TRUE(store::write_setting(core_->store, "default_finish_time", c.text));
        EXPECT_EQ(read_default_finish_time(*core_), c.minutes) << c.text;
    }
}

TEST_F(AudioRetentionTest, AMeetingIsExpiredOnlyOnceItIsStrictlyOlderThanThePeriod) {
    const struct {
        AudioRetention retention;
        std::int64_t period;
    } cases[] = {{AudioRetention::Days30, 30 * kDay},
                 {AudioRetention::Days90, 90 * kDay},
                 {AudioRetention::Year, 365 * kDay}};
    // The rounds share one database. Meetings of an earlier round do not disturb a later count,
    // because their files are gone and they are younger than the next, longer period.
    for (const auto& c : cases) {
        SCOPED_TRACE(audio_retention_name(c.retention));
        // For 30 days the limit is 30 * 86,400 = 2,592,000 seconds: a meeting of exactly that age
        // stays, one of 2,592,001 seconds goes.
        const auto exactly = completed_ago(c.period);
        const auto older = completed_ago(c.period + 1);
        EXPECT_EQ(count_audio_to_purge(*core_, c.retention), 1u);
        EXPECT_EQ(purge_old_audio(*core_, c.retention), 1u);
        EXPECT_EQ(files_left(exactly), 4);
        EXPECT_EQ(files_left(older), 0);
        // The next second the other one has expired too.
        clock_->now_seconds += 1;
        // The answer is 1 and not 2 because the older meeting has no files left to delete.
        EXPECT_EQ(purge_old_audio(*core_, c.retention), 1u);
        EXPECT_EQ(files_left(exactly), 0);
    }
}

TEST_F(AudioRetentionTest, NeverAndMeetingsOutsideRetentionKeepTheirAudio) {
    const auto old = completed_ago(400 * kDay);
    // Without a completion time there is no age to compare, so the meeting is kept however old it
    // may be.
    const auto no_time = meeting("completed", std::nullopt);
    std::vector<std::int64_t> not_completed;
    // These rows do carry a completion time 400 days back, so their status alone is what protects
    // them.
    for (const char* status :
         {"recording", "recorded", "scheduled", "queued", "processing", "failed"})
        not_completed.push_back(meeting(status, clock_->now() - 400 * kDay));
    // A completion time after the present gives a negative age, which must not be taken for a
    // large one.
    const auto far_future = meeting("completed", std::numeric_limits<std::int64_t>::max());

    EXPECT_EQ(count_audio_to_purge(*core_, AudioRetention::Never), 0u);
    EXPECT_EQ(purge_old_audio(*core_, AudioRetention::Never), 0u);
    EXPECT_EQ(files_left(old), 4);

    // Of the nine meetings here, just the completed one with a time 400 days back is counted.
    EXPECT_EQ(count_audio_to_purge(*core_, AudioRetention::Days30), 1u);
    EXPECT_EQ(purge_old_audio(*core_, AudioRetention::Days30), 1u);
    EXPECT_EQ(files_left(old), 0);
    EXPECT_EQ(files_left(no_time), 4);
    EXPECT_EQ(files_left(far_future), 4);
    for (auto id : not_completed)
        EXPECT_EQ(files_left(id), 4) << id;
}

TEST_F(AudioRetentionTest, AgesSaturateInsteadOfWrapping) {
    // The gap between the largest and the smallest 64-bit value does not fit in 64 bits. Wrapped,
    // it would come out as -1 and the oldest possible meeting would look newer than now; held at
    // the maximum, it is well past 365 days.
    clock_->now_seconds = std::numeric_limits<std::int64_t>::max();
    const auto ancient = meeting("completed", std::numeric_limits<std::int64_t>::min());
    EXPECT_EQ(purge_old_audio(*core_, AudioRetention::Year), 1u);
    EXPECT_EQ(files_left(ancient), 0);
}

TEST_F(AudioRetentionTest, LeftoverTimingFilesCountAndGoneFilesDoNot) {
    const auto timing_only = completed_ago(31 * kDay);
    // With both voices removed, the two timing files alone still make the meeting count as having
    // audio.
    fs::remove(files(timing_only)[0]);
    fs::remove(files(timing_only)[1]);
    const auto nothing = meeting("completed", clock_->now() - 31 * kDay, false);
    // A foreign file in the same folder shows that the purge removes the recording files by name
    // and leaves the folder with whatever else is in it.
    write_file_bytes(recording_files::meeting_folder(data_dir(), timing_only) / "notes.txt",
                     "keep");

    EXPECT_TRUE(meeting_has_audio(*core_, timing_only));
    EXPECT_FALSE(meeting_has_audio(*core_, nothing));
    EXPECT_EQ(count_audio_to_purge(*core_, AudioRetention::Days30), 1u);
    EXPECT_EQ(purge_old_audio(*core_, AudioRetention::Days30), 1u);
    EXPECT_EQ(files_left(timing_only), 0);
    EXPECT_EQ(sorvenda::testing::read_file_bytes(
                  recording_files::meeting_folder(data_dir(), timing_only) / "notes.txt"),
              "keep");
    // The row is still old enough, but with no files left it no longer adds to the count.
    EXPECT_EQ(purge_old_audio(*core_, AudioRetention::Days30), 0u);
}

// Links below the data folder are never followed: a meeting folder that is one holds no audio, and
// a link in a file's place goes itself.
TEST_F(AudioRetentionTest, ThePurgeNeverDeletesThroughALink) {
    const fs::path elsewhere = dir_.path() / "elsewhere";
    const auto linked = meeting("completed", clock_->now() - 40 * kDay, false);
    // The outside folder gets files under the very names the purge looks for, so following the
    // link would find and delete them.
    for (const auto& path : files(linked)) {
        fs::create_directories(elsewhere);
        write_file_bytes(elsewhere / path.filename(), "someone else's");
    }
    // The parent alone is created, because the link has to take the place of the meeting folder
    // itself.
    fs::create_directories(folder(linked).parent_path());
    fs::create_directory_symlink(elsewhere, folder(linked));
    const auto with_linked_file = completed_ago(40 * kDay);
    const fs::path outside_file = dir_.path() / "outside.wav";
    write_file_bytes(outside_file, "keep");
    fs::remove(files(with_linked_file)[0]);
    fs::create_symlink(outside_file, files(with_linked_file)[0]);

    EXPECT_FALSE(meeting_has_audio(*core_, linked));
    // The meeting behind the linked folder is left out of the preview as well, so the count agrees
    // with what the purge will do.
    EXPECT_EQ(count_audio_to_purge(*core_, AudioRetention::Days30), 1u);
    const auto purged = purge(AudioRetention::Days30);
    EXPECT_EQ(purged.result, 1u) << purged.err;
    for (const auto& path : files(linked))
        EXPECT_EQ(sorvenda::testing::read_file_bytes(elsewhere / path.filename()),
                  "someone else's");
    EXPECT_TRUE(fs::is_symlink(folder(linked)));
    // This check sees the link itself, so zero means that the link was removed while its target,
    // read below, kept its content.
    EXPECT_EQ(files_left(with_linked_file), 0);
    EXPECT_EQ(sorvenda::testing::read_file_bytes(outside_file), "keep");
}

TEST_F(AudioRetentionTest, AMeetingWhoseJobIsRunningIsSkippedByThePurgeButCountedByThePreview) {
    const auto rebuilding = completed_ago(31 * kDay);
    const auto other = completed_ago(31 * kDay);
    // The slot is filled by hand with a meeting id and no job thread runs; the id alone makes the
    // purge pass over the meeting.
    core_->processing->with([&](auto& slot) { slot.emplace().meeting_id = rebuilding; });

    EXPECT_EQ(count_audio_to_purge(*core_, AudioRetention::Days30), 2u);
    EXPECT_EQ(purge_old_audio(*core_, AudioRetention::Days30), 1u);
    EXPECT_EQ(files_left(rebuilding), 4);
    EXPECT_EQ(files_left(other), 0);

    // Skipping leaves no lasting mark: once the slot is empty, the next purge takes the meeting.
    core_->processing->with([](auto& slot) { slot.reset(); });
    EXPECT_EQ(purge_old_audio(*core_, AudioRetention::Days30), 1u);
    EXPECT_EQ(files_left(rebuilding), 0);
}

TEST_F(AudioRetentionTest, ChoosingAPeriodStoresItAndPurgesAtOnce) {
    const auto a = completed_ago(91 * kDay);
    const auto b = completed_ago(200 * kDay);
    const auto young = completed_ago(89 * kDay);
    // A transcript line is added to show below that the purge removes audio and leaves the text.
    sql(core_->store,
        "INSERT INTO transcript_lines (meeting_id, position, start_ms, end_ms, speaker, text) "
        "VALUES (" +
            std::to_string(a) + ", 0, 0, 1, 'own', 'こんにちは')");

    EXPECT_EQ(count_audio_to_purge(*core_, AudioRetention::Days90), 2u);
    EXPECT_EQ(apply_audio_retention(*core_, AudioRetention::Days90), 2u);
    EXPECT_EQ(stored_retention(), "days90");
    EXPECT_EQ(files_left(a), 0);
    EXPECT_EQ(files_left(b), 0);
    EXPECT_EQ(files_left(young), 4);
    EXPECT_TRUE(fs::is_directory(recording_files::meeting_folder(data_dir(), a)));
    auto lines = core_->store.locked([&](store::Connection& c) {
        return store::from_db(c.query_one<std::int64_t>(
            "SELECT COUNT(*) FROM transcript_lines WHERE meeting_id = ?1",
            [](store::Row& r) { return r.int64(0); }, a));
    });
    // The first dereference opens the store's result, the second the row, which COUNT(*) gives
    // even for an empty table.
    EXPECT_EQ(**lines, 1);
}

TEST_F(AudioRetentionTest, APurgeThatDeletesNothingAndFailsRestoresThePreviousChoice) {
    ASSERT_TRUE(store::write_setting(core_->store, "audio_retention", "year"));
    const auto id = completed_ago(31 * kDay);
    // One meeting with one stubborn file: the other three files can go, but a meeting that is not
    // fully cleared does not count as deleted. The count stays 0 with a failure, and that makes
    // the whole call an error.
    make_unremovable(id, 0);

    const auto [result, err] = purge(AudioRetention::Days30);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().kind(), store::StoreError::Kind::Files);
    EXPECT_EQ(result.error().message(),
              "会議の録音のファイルを読めません: Is a directory (os error 21)");
    EXPECT_EQ(err, "音声を自動で消せません（会議 " + std::to_string(id) +
                       "）: Is a directory (os error 21)\n");
    // The new choice was refused together with the purge, so the setting is the old one again.
    EXPECT_EQ(stored_retention(), "year");
    EXPECT_EQ(files_left(id), 1);  // the other three went all the same

    // An unrecognised stored text goes back as never.
    ASSERT_TRUE(store::write_setting(core_->store, "audio_retention", "forever"));
    // The folder from above still stands in the file's place, so this purge fails as well without
    // another meeting.
    EXPECT_FALSE(purge(AudioRetention::Days30).result);
    EXPECT_EQ(stored_retention(), "never");
}

TEST_F(AudioRetentionTest, SomeDeletedAndSomeFailedSucceedsWithTheDeletedCount) {
    const auto failing = completed_ago(31 * kDay);
    const auto fine = completed_ago(31 * kDay);
    // The failing meeting loses its other three files yet adds nothing to the count of 1, which
    // comes from the second meeting.
    make_unremovable(failing, 3);
    const auto [result, err] = purge(AudioRetention::Days30);
    EXPECT_EQ(result, 1u);
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
    // One deleted meeting is enough for success, so the new choice stays stored, unlike in the
    // test above.
    EXPECT_EQ(stored_retention(), "days30");
    EXPECT_EQ(files_left(fine), 0);
}

TEST_F(AudioRetentionTest, ARestoreThatFailsIsLoggedAndThePurgeErrorAnswered) {
    ASSERT_TRUE(store::write_setting(core_->store, "audio_retention", "year"));
    // The trigger is created after year is stored and refuses just updates to that value. Writing
    // days30 therefore passes, and the later step back to year is what fails.
    sql(core_->store,
        "CREATE TRIGGER refuse_year BEFORE UPDATE ON settings WHEN NEW.value = 'year' BEGIN "
        "SELECT RAISE(ABORT, 'refused'); END;");
    const auto id = completed_ago(31 * kDay);
    make_unremovable(id, 0);

    const auto [result, err] = purge(AudioRetention::Days30);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().kind(), store::StoreError::Kind::Files);
    // The line about the failed restore comes last, after the one for the file that could not be
    // removed, so only the end is compared.
    EXPECT_TRUE(err.ends_with(
        "音声を自動で消す期間を前の値へ戻せません: 会議の保存先を扱えません: refused\n"))
        << err;
    // With the restore refused, the setting keeps the new choice although the caller received an
    // error.
    EXPECT_EQ(stored_retention(), "days30");
}

TEST_F(AudioRetentionTest, AListThatCannotBeReadIsTheError) {
    completed_ago(31 * kDay);
    sql(core_->store, "DROP TABLE meetings");
    auto purged = purge_old_audio(*core_, AudioRetention::Days30);
    // An unreadable list must be told apart from an empty one, which would answer 0.
    ASSERT_FALSE(purged);
    EXPECT_EQ(purged.error().kind(), store::StoreError::Kind::Sqlite);
    EXPECT_FALSE(count_audio_to_purge(*core_, AudioRetention::Days30));
    // Nothing is written when the previous choice cannot be read.
    sql(core_->store, "DROP TABLE settings");
    EXPECT_FALSE(apply_audio_retention(*core_, AudioRetention::Days30));
}

}  // namespace
}  // namespace sorvenda::app
