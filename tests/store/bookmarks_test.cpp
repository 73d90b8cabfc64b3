/*
 * Runs insert_bookmark, read_bookmarks and count_bookmarks on the fixture's store and checks both
 * the returned outcome and the rows left in the table. An insert takes the meeting, the instant
 * and the limit for that meeting, and its outcome tells whether the instant was added, was there
 * before or found the meeting full. Raw SQL seeds rows, or makes an insert fail, where the
 * functions themselves could not bring that state about. The last test lets two threads compete
 * for one place.
 */
#include "store/bookmarks.h"

#include <gtest/gtest.h>

#include <limits>
#include <thread>

#include "store_fixture.h"

namespace sorvenda::store {
namespace {

using BookmarkTest = testing::StoreTest;
using Kind = BookmarkOutcome::Kind;

TEST_F(BookmarkTest, AddsCountAndReadsInTimeOrder) {
    // The instants come out of order, so the read below has to sort them. The number in the
    // outcome is the meeting's total after the add: 1, 2, 3.
    for (auto [at, n] : {std::pair{5000u, 1u}, {2000u, 2u}, {9000u, 3u}}) {
        auto added = insert_bookmark(store_, 1, at, 200);
        ASSERT_TRUE(added) << added.error().message();
        EXPECT_EQ(*added, BookmarkOutcome::added(n));
    }
    // Repeating 5000 is no error; it reports the unchanged total of 3 and stores no second row.
    auto again = insert_bookmark(store_, 1, 5000, 200);
    ASSERT_TRUE(again);
    EXPECT_EQ(*again, BookmarkOutcome::already_there(3));
    EXPECT_EQ(count("bookmarks"), 3);

    auto read = read_bookmarks(store_, 1);
    ASSERT_TRUE(read);
    EXPECT_EQ(*read, (std::vector<std::uint64_t>{2000, 5000, 9000}));
    // A meeting without bookmarks reads as an empty list, not as an error.
    auto none = read_bookmarks(store_, 2);
    ASSERT_TRUE(none);
    EXPECT_TRUE(none->empty());
}

TEST_F(BookmarkTest, FullMeetingRefusesNewInstantsButKnowsOldOnes) {
    // The recursion yields i = 0 to 198, so 199 rows from 0 to 198000, which leaves one free place
    // under the limit of 200.
    sql("WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < 198)"
        " INSERT INTO bookmarks SELECT 1, i * 1000 FROM n");
    EXPECT_EQ(insert_bookmark(store_, 1, 199'000, 200), BookmarkOutcome::added(200));
    EXPECT_EQ(insert_bookmark(store_, 1, 999'999, 200), BookmarkOutcome::full());
    // 5000 was seeded as i = 5. A known instant must be recognised even when the meeting is full,
    // so a repeat never gets the full answer here.
    EXPECT_EQ(insert_bookmark(store_, 1, 5000, 200), BookmarkOutcome::already_there(200));
    EXPECT_EQ(count("bookmarks"), 200);
    // Another meeting has a limit of its own and may mark the same instant.
    EXPECT_EQ(insert_bookmark(store_, 2, 5000, 200), BookmarkOutcome::added(1));
    // With limit 0 nothing is ever added.
    EXPECT_EQ(insert_bookmark(store_, 3, 5000, 0), BookmarkOutcome::full());
    // 200 rows of meeting 1 and one of meeting 2; the refused add for meeting 3 left nothing.
    EXPECT_EQ(count("bookmarks"), 201);
}

TEST_F(BookmarkTest, InstantsBeyondTheSignedRangeAreClamped) {
    constexpr auto kMax = std::numeric_limits<std::int64_t>::max();
    // SQLite integers are signed 64-bit, so the largest unsigned instant is stored as kMax.
    EXPECT_EQ(insert_bookmark(store_, 1, std::numeric_limits<std::uint64_t>::max(), 200),
              BookmarkOutcome::added(1));
    // After clamping, kMax is the same instant as the one just added, hence a repeat and not a
    // second bookmark.
    EXPECT_EQ(insert_bookmark(store_, 1, static_cast<std::uint64_t>(kMax), 200),
              BookmarkOutcome::already_there(1));
    // A negative instant can get in only past insert_bookmark. Reading turns it into 0; a plain
    // cast to unsigned would make -7 a huge number and sort it wrongly.
    sql("INSERT INTO bookmarks VALUES (1, -7)");
    auto read = read_bookmarks(store_, 1);
    ASSERT_TRUE(read);
    EXPECT_EQ(*read, (std::vector<std::uint64_t>{0, static_cast<std::uint64_t>(kMax)}));
}

TEST_F(BookmarkTest, CountRunsOnTheCallersTransaction) {
    sql("INSERT INTO bookmarks VALUES (1, 1), (1, 2), (2, 1)");
    // The count takes the open transaction instead of the store, so a caller can count and write
    // in one transaction. The row of meeting 2 must not be counted.
    auto n = store_.transaction([](Transaction& tx) { return count_bookmarks(tx, 1); });
    ASSERT_TRUE(n);
    EXPECT_EQ(*n, 2u);
}

TEST_F(BookmarkTest, FailedAddStoresNothing) {
    // The trigger fires after the row went in, so the count of 0 below shows that the insert was
    // undone.
    sql("CREATE TRIGGER refuse AFTER INSERT ON bookmarks BEGIN SELECT RAISE(ABORT, 'refused'); "
        "END;");
    auto r = insert_bookmark(store_, 1, 5000, 200);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "会議の保存先を扱えません: refused");
    EXPECT_EQ(count("bookmarks"), 0);
}

// Racing adds: one stores the instant, or the last free place; the other sees it taken.
TEST_F(BookmarkTest, RacingAddsStoreOne) {
    for (int round = 0; round < 20; ++round) {
        const std::int64_t meeting = round + 1;
        // Even rounds race for the same instant, odd rounds for the single place that limit 1
        // allows, with 100 against 200. A new meeting id per round means every race starts without
        // bookmarks.
        const bool same_instant = round % 2 == 0;
        BookmarkOutcome outcomes[2] = {BookmarkOutcome::full(), BookmarkOutcome::full()};
        std::thread a([&] { outcomes[0] = insert_bookmark(store_, meeting, 100, 1).value(); });
        std::thread b([&] {
            outcomes[1] = insert_bookmark(store_, meeting, same_instant ? 100 : 200, 1).value();
        });
        a.join();
        b.join();
        // Each comparison counts as 0 or 1, so the sum is the number of threads that were told
        // they added.
        const int added = (outcomes[0].kind() == Kind::Added) + (outcomes[1].kind() == Kind::Added);
        EXPECT_EQ(added, 1);
        const auto other = outcomes[0].kind() == Kind::Added ? outcomes[1] : outcomes[0];
        if (same_instant)
            EXPECT_EQ(other, BookmarkOutcome::already_there(1));
        else
            EXPECT_EQ(other, BookmarkOutcome::full());
    }
    // One row for each of the 20 rounds, so the loser stored nothing either.
    EXPECT_EQ(count("bookmarks"), 20);
}

}  // namespace
}  // namespace sorvenda::store
