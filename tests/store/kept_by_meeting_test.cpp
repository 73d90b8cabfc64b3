#include "store/kept.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "store/db.h"
#include "store_fixture.h"

namespace sorvenda::store {
namespace {

using Meetings = std::optional<std::vector<std::int64_t>>;

class KeptByMeetingTest : public testing::StoreTest {
  protected:
    KeptByMeetingTest() {
        for (int id = 1; id <= 3; ++id) {
            sql("INSERT INTO meetings (id, title, started_at, duration_seconds, status) VALUES (" +
                std::to_string(id) +
                ", 't', 0, 60, 'completed');"
                "INSERT INTO transcript_lines (meeting_id, position, "
                "start_ms, end_ms, speaker, text) VALUES (" +
                std::to_string(id) + ", 0, 0, 1000, 'own', 'a')");
        }
    }

    // What a keeping reads again reads every meeting it is told to and keeps the values.
    void read_again(const Changes& changes) {
        for (std::int64_t id = 1; id <= 3; ++id) {
            if (!changes.unchanged &&
                (!changes.meetings ||
                 std::ranges::find(*changes.meetings, id) != changes.meetings->end()))
                kept_.values()[id] = id;
        }
        kept_.keep(changes);
    }

    KeptByMeeting<std::int64_t> kept_{{Table::transcript_lines}};
};

TEST_F(KeptByMeetingTest, ReadsAgainWhatChangedAndDropsItUntilThen) {
    const struct {
        const char* what;
        std::function<void()> change;
        bool unchanged;
        Meetings meetings;
    } cases[] = {
        {"nothing kept yet", [] {}, false, std::nullopt},
        {"nothing written", [] {}, true, std::vector<std::int64_t>{}},
        {"a table it does not follow", [&] { sql("UPDATE meetings SET title = 'u' WHERE id = 2"); },
         true, std::vector<std::int64_t>{}},
        {"one meeting's line",
         [&] { sql("UPDATE transcript_lines SET text = 'b' WHERE meeting_id = 2"); }, false,
         std::vector<std::int64_t>{2}},
        {"two meetings' lines, one rolled back",
         [&] {
             sql("DELETE FROM transcript_lines WHERE meeting_id = 3;"
                 "BEGIN; UPDATE transcript_lines SET text = 'c' WHERE meeting_id = 1; ROLLBACK;");
         },
         false, std::vector<std::int64_t>{1, 3}},
        {"another connection's commit",
         [&] {
             auto other = open_connection(db_path().string());
             ASSERT_TRUE(other);
             ASSERT_TRUE(other->execute_batch("UPDATE transcript_lines SET text = 'd'"));
         },
         false, std::nullopt},
    };
    for (const auto& one : cases) {
        SCOPED_TRACE(one.what);
        one.change();
        const auto changes = testing::ok(kept_.update(store_));
        EXPECT_EQ(changes.unchanged, one.unchanged);
        EXPECT_EQ(changes.meetings, one.meetings);
        // What must be read again is no longer kept; the rest is.
        for (std::int64_t id = 1; id <= 3; ++id) {
            const bool stale =
                !one.meetings || std::ranges::find(*one.meetings, id) != one.meetings->end();
            EXPECT_EQ(kept_.values().contains(id), !stale) << id;
        }
        read_again(changes);
    }
}

TEST_F(KeptByMeetingTest, AReadThatDidNotKeepLeavesEveryMeetingToReadAgain) {
    read_again(testing::ok(kept_.update(store_)));
    sql("UPDATE transcript_lines SET text = 'b' WHERE meeting_id = 2");
    // The meeting is read again, and the read fails before it keeps anything.
    EXPECT_EQ(testing::ok(kept_.update(store_)).meetings, Meetings(std::vector<std::int64_t>{2}));
    const auto changes = testing::ok(kept_.update(store_));
    EXPECT_FALSE(changes.unchanged);
    EXPECT_EQ(changes.meetings, std::nullopt);
    EXPECT_TRUE(kept_.values().empty());
}

// The stamp of other connections' commits moves with the data version, except over a commit of
// the program's own background connection absorbed as such; a stamp handed out between the note
// and the absorbing stands, unless the commit was told alone first and no commit came after it
// (the file's change counter), and never comes back for a later commit.
TEST(ChangeStamp, AbsorbsOnlyTheBackgroundsOwnCommit) {
    struct Step {
        // 's': a stamp read, 'n': the note, 'c': the commit told alone, 'a': the commit absorbed,
        // 'x': absorbed after another connection's commit came
        char what;
        std::int64_t version;
        std::int64_t stamp;                                   // the stamp read at 's'
        std::optional<std::uint32_t> counter = std::nullopt;  // the file's, at 's' and 'c'
    };
    const std::vector<std::vector<Step>> cases = {
        // Nothing read between: the background's commit is no change.
        {{'s', 5, 1}, {'n', 5, 0}, {'a', 6, 0}, {'s', 6, 1}, {'s', 7, 2}},
        // A stamp read after the commit, before the absorbing: the commit counted, and the next
        // commit moves it again.
        {{'s', 5, 1}, {'n', 5, 0}, {'s', 6, 2}, {'a', 6, 0}, {'s', 6, 2}, {'s', 7, 3}},
        // Another program's commit before the note is counted at the note.
        {{'s', 5, 1}, {'n', 6, 0}, {'s', 6, 2}, {'a', 7, 0}, {'s', 7, 2}},
        // Told alone: a stamp read before the absorbing, with no commit since, takes it in.
        {{'s', 5, 1},
         {'n', 5, 0},
         {'c', 0, 0, 11},
         {'s', 6, 1, 11},
         {'a', 6, 0},
         {'s', 6, 1},
         {'s', 7, 2}},
        // Told alone, but another program committed after it, before the read: the read counts.
        {{'s', 5, 1}, {'n', 5, 0}, {'c', 0, 0, 11}, {'s', 6, 2, 12}, {'x', 6, 0}, {'s', 6, 2}},
        // Told alone and read so, another commit came before the absorbing: the stamp moves then.
        {{'s', 5, 1},
         {'n', 5, 0},
         {'c', 0, 0, 11},
         {'s', 6, 1, 11},
         {'x', 6, 0},
         {'s', 6, 2},
         {'s', 7, 3}},
        // Told alone, the counter not readable (a file in WAL mode): the read counts.
        {{'s', 5, 1}, {'n', 5, 0}, {'c', 0, 0, 11}, {'s', 6, 2}, {'a', 6, 0}, {'s', 6, 2}},
        // Told alone and met by no read: as absorbed without it.
        {{'s', 5, 1}, {'n', 5, 0}, {'c', 0, 0, 11}, {'a', 6, 0}, {'s', 6, 1}, {'s', 7, 2}},
        // Absorbed without a commit (it failed): a later commit of another moves the stamp.
        {{'s', 5, 1}, {'n', 5, 0}, {'c', 0, 0, 11}, {'a', 5, 0}, {'s', 6, 2, 12}},
    };
    for (std::size_t c = 0; c < cases.size(); ++c) {
        ChangeLog log;
        std::int64_t noted = 0;
        for (const Step& step : cases[c]) {
            if (step.what == 's')
                EXPECT_EQ(log.data_stamp(step.version, step.counter), step.stamp) << "case " << c;
            else if (step.what == 'n')
                noted = log.note_version(step.version);
            else if (step.what == 'c')
                log.committed_alone(noted, *step.counter);
            else
                log.absorb(noted, step.version, step.what == 'a');
        }
    }
}

// The header's change counter moves by one with each commit of any connection, as another
// connection reads it; a file in WAL mode gives none.
TEST_F(KeptByMeetingTest, TheFilesChangeCounterMovesWithEveryCommit) {
    auto other = open_store(db_path());
    ASSERT_TRUE(other);
    const auto counter = [&] {
        return store_.locked([](Connection& c) { return read_change_counter(c); });
    };
    const auto before = counter();
    ASSERT_TRUE(before);
    ASSERT_TRUE(other->execute_batch("UPDATE meetings SET title = 'u' WHERE id = 1"));
    EXPECT_EQ(counter(), *before + 1);
    sql("UPDATE meetings SET title = 'v' WHERE id = 2");
    EXPECT_EQ(counter(), *before + 2);
    ASSERT_TRUE(other->execute_batch("PRAGMA journal_mode = WAL"));
    EXPECT_EQ(counter(), std::nullopt);
}

}  // namespace
}  // namespace sorvenda::store
