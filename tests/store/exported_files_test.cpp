/*
 * Checks two small records kept per meeting: where each kind of export was last saved, and why the
 * last automatic save failed. Both replace the earlier value instead of piling up rows, and both
 * store nothing for a meeting that does not exist. Writes answer in two layers, an outer result
 * for the database and an inner bool for whether the meeting was there. Row counts are checked
 * next to the values, since a leftover duplicate would not show in a single read.
 */
#include "store/exported_files.h"

#include <gtest/gtest.h>

#include "store_fixture.h"

namespace sorvenda::store {
namespace {

using testing::StoreTest;
using Path = std::optional<std::string>;

class ExportedFilesTest : public StoreTest {
  protected:
    // The two meetings must exist before each test, because a path or reason for an unknown
    // meeting is not stored.
    void SetUp() override {
        sql("INSERT INTO meetings (id, title, started_at, duration_seconds) VALUES (1, '定例', 1700000000, 60), (2, '別件', 1700000100, 60)");
    }
    // An absent path is a normal answer, nullopt. A failed read returns "<error>" instead, so it
    // cannot pass for a path that was never recorded.
    Path path(std::int64_t meeting_id, const std::string& kind) {
        auto r = read_exported_path(store_, meeting_id, kind);
        EXPECT_TRUE(r) << r.error().message();
        return r ? *r : Path("<error>");
    }
    Path failure(std::int64_t meeting_id) {
        auto r = read_auto_save_failure(store_, meeting_id);
        EXPECT_TRUE(r) << r.error().message();
        return r ? *r : Path("<error>");
    }
};

TEST_F(ExportedFilesTest, SecondPathReplacesFirstAndOtherKindsKeepTheirOwn) {
    ASSERT_TRUE(write_exported_path(store_, 1, "minutes:markdown", "/保存/一.md"));
    ASSERT_TRUE(write_exported_path(store_, 1, "minutes:text", "/保存/一.txt"));
    ASSERT_TRUE(write_exported_path(store_, 1, "transcript:markdown", "/保存/一 文字起こし.md"));
    ASSERT_TRUE(write_exported_path(store_, 2, "minutes:markdown", "/保存/二.md"));
    ASSERT_TRUE(write_exported_path(store_, 1, "minutes:markdown", "/保存/一 (2).md"));

    EXPECT_EQ(path(1, "minutes:markdown"), "/保存/一 (2).md");
    EXPECT_EQ(path(1, "minutes:text"), "/保存/一.txt");
    EXPECT_EQ(path(1, "transcript:markdown"), "/保存/一 文字起こし.md");
    EXPECT_EQ(path(2, "minutes:markdown"), "/保存/二.md");
    // Five writes leave four rows: meeting and kind together identify a row, and the last write
    // reused the one for meeting 1's "minutes:markdown".
    EXPECT_EQ(count("exported_files"), 4);
}

TEST_F(ExportedFilesTest, KindNeverRecordedReadsNone) {
    ASSERT_TRUE(write_exported_path(store_, 1, "minutes:markdown", "/a.md"));
    // Meeting 1 has another kind and meeting 2 has nothing recorded; neither lookup may fall back
    // to the one stored path.
    EXPECT_EQ(path(1, "transcript:text"), std::nullopt);
    EXPECT_EQ(path(2, "minutes:markdown"), std::nullopt);
}

TEST_F(ExportedFilesTest, FailureKeepsOnlyTheLatestReasonUntilCleared) {
    EXPECT_EQ(failure(1), std::nullopt);
    ASSERT_TRUE(write_auto_save_failure(store_, 1, "保存先のフォルダが見つかりません"));
    ASSERT_TRUE(write_auto_save_failure(store_, 1, "ディスクの空きが足りません"));
    ASSERT_TRUE(write_auto_save_failure(store_, 2, "別の理由"));
    EXPECT_EQ(failure(1), "ディスクの空きが足りません");
    // Three writes, two rows: the second reason for meeting 1 took the place of the first.
    EXPECT_EQ(count("auto_save_failures"), 2);

    ASSERT_TRUE(clear_auto_save_failure(store_, 1));
    EXPECT_EQ(failure(1), std::nullopt);
    EXPECT_EQ(failure(2), "別の理由");
    // Nothing is left to clear by now, and that still counts as success, so callers need not check
    // first.
    EXPECT_TRUE(clear_auto_save_failure(store_, 1));
}

TEST_F(ExportedFilesTest, NothingIsStoredForAMeetingWithoutARow) {
    auto path_written = write_exported_path(store_, 77, "minutes:text", "/x.txt");
    ASSERT_TRUE(path_written);
    // The call succeeds but answers false, which lets a caller tell a vanished meeting from a
    // database error.
    EXPECT_FALSE(*path_written);
    auto failure_written = write_auto_save_failure(store_, 77, "理由");
    ASSERT_TRUE(failure_written);
    EXPECT_FALSE(*failure_written);
    EXPECT_EQ(count("exported_files"), 0);
    EXPECT_EQ(count("auto_save_failures"), 0);

    // A first write and a replacement both answer true, so the bool does not tell whether a path
    // was there before.
    auto replaced = write_exported_path(store_, 1, "minutes:text", "/y.txt");
    ASSERT_TRUE(replaced);
    EXPECT_TRUE(*replaced);
    replaced = write_exported_path(store_, 1, "minutes:text", "/z.txt");
    ASSERT_TRUE(replaced);
    EXPECT_TRUE(*replaced);
    EXPECT_EQ(path(1, "minutes:text"), "/z.txt");
}

TEST_F(ExportedFilesTest, DatabaseErrorsReachTheCaller) {
    // The first trigger fires on UPDATE only, so the first path goes in and just the replacement
    // fails; this relies on an existing row being updated in place. The second trigger blocks
    // INSERT, so the very first reason fails.
    sql("CREATE TRIGGER no_paths BEFORE UPDATE ON exported_files"
        " BEGIN SELECT RAISE(ABORT, 'read-only now'); END;"
        "CREATE TRIGGER no_reasons BEFORE INSERT ON auto_save_failures"
        " BEGIN SELECT RAISE(ABORT, 'read-only now'); END;");
    ASSERT_TRUE(write_exported_path(store_, 1, "minutes:markdown", "/a.md"));
    auto replaced = write_exported_path(store_, 1, "minutes:markdown", "/b.md");
    ASSERT_FALSE(replaced);
    EXPECT_EQ(replaced.error().message(), "会議の保存先を扱えません: read-only now");
    // The failed replacement must leave the earlier path readable.
    EXPECT_EQ(path(1, "minutes:markdown"), "/a.md");

    auto reason = write_auto_save_failure(store_, 1, "理由");
    ASSERT_FALSE(reason);
    EXPECT_EQ(reason.error().message(), "会議の保存先を扱えません: read-only now");
}

}  // namespace
}  // namespace sorvenda::store
