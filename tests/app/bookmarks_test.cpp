/*
 * Checks bookmarks set during a recording: where they land, when they are refused, and what the
 * recording's status shows afterwards. A press goes through add_bookmark_now directly or through
 * the hot key's entry, which finds the core in a registry and reports failures on stderr. The
 * position comes from the fake clock minus the recording's start, so the tests move the clock
 * before pressing. Results are compared in three places that have to agree: the returned value,
 * the database rows and the live status.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "app/bookmarks.h"
#include "app/core_registry.h"
#include "app/recording.h"
#include "app/recording_status.h"
#include "recording_fixture.h"
#include "store/bookmarks.h"

namespace sorvenda::app {
namespace {

// The same sentence is expected from the error, the hot key's log line and the status.
constexpr const char* kFullText =
    "しおりは 1 つの会議に 200 個までです。これ以上は付けられません。";

class RecordingBookmarksTest : public testing::RecordingTest {};

TEST_F(RecordingBookmarksTest, ABookmarkTakesTheWholeSecondsAndASecondPressRepeatsIt) {
    const auto record = begin();
    // Three seconds after the start give 3 * 1000 = 3000 ms.
    clock_->now_seconds = record.started_at + 3;
    auto first = add_bookmark_now(*core_);
    ASSERT_TRUE(first) << first.error().message();
    EXPECT_EQ(*first, (bookmark::BookmarkAdded{.at_ms = 3000, .count = 1}));
    // The clock has not moved, so the press hits the same instant: it answers like the first and
    // adds neither a row nor to the count.
    auto again = add_bookmark_now(*core_);
    ASSERT_TRUE(again);
    EXPECT_EQ(*again, *first);
    EXPECT_EQ(count_rows("bookmarks"), 1);

    const auto status = recording_status(*core_);
    EXPECT_EQ(status->bookmark_count, 1u);
    EXPECT_EQ(status->last_bookmark_ms, 3000u);
    EXPECT_EQ(status->bookmark_refusal, std::nullopt);
}

TEST_F(RecordingBookmarksTest, AClockSetBackBeforeTheStartGivesZero) {
    const auto record = begin();
    // The difference would be -100 seconds, and at_ms is unsigned, so it has to be held at 0
    // before it is converted.
    clock_->now_seconds = record.started_at - 100;
    auto added = add_bookmark_now(*core_);
    ASSERT_TRUE(added);
    EXPECT_EQ(added->at_ms, 0u);
}

TEST_F(RecordingBookmarksTest, WithoutARecordingNoBookmark) {
    auto added = add_bookmark_now(*core_);
    ASSERT_FALSE(added);
    EXPECT_EQ(added.error().message(), "録音していないので、しおりは付けられません");
}

TEST_F(RecordingBookmarksTest, TheTwoHundredAndFirstIsRefusedAndTheRefusalStays) {
    auto registry = std::make_shared<CoreRegistry>();
    registry->put(core_);
    const auto record = begin();
    // The clock moves with every press, since a repeated second would not add a bookmark and the
    // limit would not be reached.
    for (int second = 1; second <= 200; ++second) {
        clock_->now_seconds = record.started_at + second;
        ASSERT_TRUE(add_bookmark_now(*core_));
    }
    clock_->now_seconds = record.started_at + 201;
    auto refused = add_bookmark_now(*core_);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind(), app::BookmarkError::Kind::Full);
    EXPECT_EQ(refused.error().message(), kFullText);

    // A repeated instant still answers, even when full.
    clock_->now_seconds = record.started_at + 200;
    // Second 200 already has its bookmark, so the repeat needs no new place and is answered before
    // the limit matters.
    EXPECT_EQ(add_bookmark_now(*core_).value().count, 200u);

    clock_->now_seconds = record.started_at + 202;
    ::testing::internal::CaptureStderr();
    bookmark_from_shortcut(registry, ShortcutKeyState::Pressed);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              std::string("しおりを付けられません: ") + kFullText + "\n");

    const auto status = recording_status(*core_);
    // Refused presses change neither the count nor the last position, which stays at 200 * 1000
    // ms; they leave just the refusal text.
    EXPECT_EQ(status->bookmark_count, 200u);
    EXPECT_EQ(status->last_bookmark_ms, 200'000u);
    EXPECT_EQ(status->bookmark_refusal, kFullText);
    EXPECT_EQ(count_rows("bookmarks"), 200);
}

TEST_F(RecordingBookmarksTest, AStoreFailureLeavesTheRecordingUnchanged) {
    const auto record = begin();
    clock_->now_seconds = record.started_at + 1;
    ASSERT_TRUE(add_bookmark_now(*core_));
    // The trigger lets the first bookmark stand and makes the next insert fail inside the
    // database.
    sql(core_->store,
        "CREATE TRIGGER no_bookmark BEFORE INSERT ON bookmarks "
        "BEGIN SELECT RAISE(ABORT, 'bookmark refused'); END;");
    clock_->now_seconds = record.started_at + 2;
    auto failed = add_bookmark_now(*core_);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().message(), "会議の保存先を扱えません: bookmark refused");
    // The values in memory may move only after the insert succeeds; otherwise the status would
    // show a bookmark that is not stored.
    EXPECT_EQ(slot()->bookmark_count, 1u);
    EXPECT_EQ(slot()->last_bookmark_ms, 1000u);
}

TEST_F(RecordingBookmarksTest, TheHotKeyActsOnAPressOfARegisteredCoreOnly) {
    auto registry = std::make_shared<CoreRegistry>();
    const auto record = begin();
    clock_->now_seconds = record.started_at + 7;
    bookmark_from_shortcut(registry, ShortcutKeyState::Pressed);  // no core registered yet
    registry->put(core_);
    // A hot key delivers a press and a release. Acting on both could set two bookmarks when the
    // clock ticks in between.
    bookmark_from_shortcut(registry, ShortcutKeyState::Released);
    EXPECT_EQ(count_rows("bookmarks"), 0);
    bookmark_from_shortcut(registry, ShortcutKeyState::Pressed);
    EXPECT_EQ(store::read_bookmarks(core_->store, record.id).value(),
              std::vector<std::uint64_t>{7000});

    // The core stays registered after the recording ends, so this press does reach it and is
    // refused there.
    ASSERT_TRUE(finish_recording(*core_, std::nullopt, std::nullopt));
    ::testing::internal::CaptureStderr();
    bookmark_from_shortcut(registry, ShortcutKeyState::Pressed);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "しおりを付けられません: 録音していないので、しおりは付けられません\n");
}

TEST(BookmarkErrors, Texts) {
    EXPECT_EQ(BookmarkError::not_recording().message(),
              "録音していないので、しおりは付けられません");
    EXPECT_EQ(BookmarkError::stopping().message(), "録音を止めているので、しおりは付けられません");
    EXPECT_EQ(BookmarkError::full().message(),
              "しおりは 1 つの会議に 200 個までです。これ以上は付けられません。");
    EXPECT_EQ(BookmarkError::store(store::StoreError::sqlite(store::DbError{1, "disk I/O error"}))
                  .message(),
              "会議の保存先を扱えません: disk I/O error");
}

}  // namespace
}  // namespace sorvenda::app
