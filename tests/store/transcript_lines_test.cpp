/*
 * Runs the transcript line functions against an SQLite store: editing and restoring a line's text,
 * storing tidied texts and acknowledgements for the minutes, and reading lines back for one
 * meeting or for many. The tests seed rows with plain SQL, call the functions, and compare either
 * the raw columns or what the readers return. Two columns carry the state between calls:
 * original_text holds the first text while the current one differs from it, and minutes_basis
 * holds the text the minutes were made from while the current one differs from that. Rejected
 * edits come back as an outcome value, while database failures come back as an error, so tests
 * check the result before they look inside it.
 */
#include "store/transcript_lines.h"

#include <gtest/gtest.h>

#include <limits>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/strict_json.h"
#include "store_fixture.h"

namespace sorvenda::store {
namespace {

using transcript::Speaker;

class TranscriptLineTest : public testing::StoreTest {
  protected:
    // A meeting with `lines` lines whose texts are "L0", "L1", …
    void add_meeting(std::int64_t id, const std::string& status, int lines) {
        // The id and status are pasted into the statement unescaped, so a status containing a
        // single quote would break it.
        const auto m = std::to_string(id);
        sql("INSERT INTO meetings (id, title, started_at, duration_seconds, status) VALUES (" + m +
            ", 'm', 0, 60, '" + status + "')");
        for (int i = 0; i < lines; ++i) {
            const auto p = std::to_string(i);
            sql("INSERT INTO transcript_lines (meeting_id, position, start_ms, end_ms, speaker, "
                "text) VALUES (" +
                m + ", " + p + ", " + p + "000, " + p + "900, 'own', 'L" + p + "')");
        }
    }
    // text | original_text | minutes_tidied | minutes_basis | minutes_ack of one line.
    std::string line(std::int64_t id, int position) {
        auto r = store_.locked([&](Connection& c) {
            // Joining NULL with || makes the whole result NULL in SQL, so each nullable column is
            // first replaced by the word NULL.
            return from_db(c.query_one<std::string>(
                "SELECT text || '|' || IFNULL(original_text, 'NULL') || '|' || "
                "IFNULL(minutes_tidied, 'NULL') || '|' || IFNULL(minutes_basis, 'NULL') || '|' || "
                "IFNULL(minutes_ack, 'NULL') FROM transcript_lines WHERE meeting_id = ?1 AND "
                "position = ?2",
                [](Row& row) { return row.text(0); }, id, position));
        });
        // A failed query and a missing row both come out as "none", so a comparison with an
        // expected row fails in either case.
        return r && *r ? **r : "none";
    }
    // The ASSERT macros need a function returning void, and they leave only this helper: after a
    // failure here the calling test is marked failed but goes on.
    void tidy(std::int64_t id, const std::vector<std::string>& texts) {
        auto r =
            store_.transaction([&](Transaction& tx) { return write_tidied_lines(tx, id, texts); });
        ASSERT_TRUE(r) << r.error().message();
    }
    // Accepts nothing but Saved, so tests that expect a refusal call write_line_edit directly.
    void edit(std::int64_t id, std::uint64_t position, const std::string& text) {
        auto r = write_line_edit(store_, id, position, text);
        ASSERT_TRUE(r) << r.error().message();
        ASSERT_EQ(*r, LineEditOutcome::Saved);
    }
};

// The first edit copies L3 into both original_text and minutes_basis, even though no minutes exist
// yet. The second edit must leave both copies alone, or "B" would replace the real original.
// Typing L3 again clears both, because the text no longer differs from either.
TEST_F(TranscriptLineTest, EditsKeepTheFirstTextUntilItComesBack) {
    add_meeting(1, "completed", 5);
    edit(1, 3, "B");
    EXPECT_EQ(line(1, 3), "B|L3|NULL|L3|NULL");
    edit(1, 3, "C");
    EXPECT_EQ(line(1, 3), "C|L3|NULL|L3|NULL");
    edit(1, 3, "L3");
    EXPECT_EQ(line(1, 3), "L3|NULL|NULL|NULL|NULL");
    // Editing to the text it already has changes nothing.
    edit(1, 2, "L2");
    EXPECT_EQ(line(1, 2), "L2|NULL|NULL|NULL|NULL");
    // Only the edited line changed; its times and speaker did not.
    auto lines = read_transcript_lines(store_, 1);
    ASSERT_TRUE(lines);
    // Stops the test before the index below could run past the end.
    ASSERT_EQ(lines->size(), 5u);
    EXPECT_EQ((*lines)[3],
              (transcript::TranscriptLine{3000, 3900, Speaker::own(), "L3", std::nullopt}));
    EXPECT_EQ(line(1, 4), "L4|NULL|NULL|NULL|NULL");
}

// The minutes were made from X0; the user edits, the minutes are rebuilt, the user restores.
TEST_F(TranscriptLineTest, RestoreAfterARebuildLeavesTheRebuiltBasis) {
    add_meeting(1, "completed", 1);
    sql("UPDATE transcript_lines SET text = 'X0'");
    // The minutes now rest on X0, which is also the current text, so no basis is stored until the
    // next edit changes it.
    tidy(1, {"X0*"});
    edit(1, 0, "X1");
    EXPECT_EQ(line(1, 0), "X1|X0|X0*|X0|NULL");
    edit(1, 0, "X2");
    EXPECT_EQ(line(1, 0), "X2|X0|X0*|X0|NULL");
    // Going back to X1 is still an edit as far as X0 is concerned, so original_text stays. The
    // rebuild then makes X1 the text behind the minutes and clears the basis, while the original
    // survives the rebuild.
    edit(1, 0, "X1");
    tidy(1, {"X1*"});
    EXPECT_EQ(line(1, 0), "X1|X0|X1*|NULL|NULL");

    auto restored = restore_line_text(store_, 1, 0);
    ASSERT_TRUE(restored);
    EXPECT_EQ(*restored, LineEditOutcome::Saved);
    // The restore moves the text from X1 to X0 and drops the original, but the minutes were last
    // made from X1, so X1 becomes the basis. Clearing the basis along with the original would hide
    // that the minutes are out of date.
    EXPECT_EQ(line(1, 0), "X0|NULL|X1*|X1|NULL");
}

TEST_F(TranscriptLineTest, RestoringPutsTheOriginalBack) {
    add_meeting(1, "completed", 2);
    edit(1, 0, "changed");
    auto restored = restore_line_text(store_, 1, 0);
    ASSERT_TRUE(restored);
    EXPECT_EQ(*restored, LineEditOutcome::Saved);
    // Here the basis goes too: it was L0, and the restored text equals it again.
    EXPECT_EQ(line(1, 0), "L0|NULL|NULL|NULL|NULL");
    // A line never edited is rewritten unchanged.
    auto unchanged = restore_line_text(store_, 1, 1);
    ASSERT_TRUE(unchanged);
    EXPECT_EQ(*unchanged, LineEditOutcome::Saved);
    EXPECT_EQ(line(1, 1), "L1|NULL|NULL|NULL|NULL");
}

// Edit and restore must give the same outcome in every case, and that outcome is a value in a
// successful result, not an error.
TEST_F(TranscriptLineTest, EditsOfMeetingsNotCompletedOrLinesMissingWriteNothing) {
    add_meeting(1, "completed", 10);
    add_meeting(2, "failed", 1);
    add_meeting(3, "processing", 1);
    struct Case {
        std::int64_t meeting;
        std::uint64_t position;
        LineEditOutcome outcome;
    };
    // Meeting 99 doesn't exist and is reported like one that isn't completed. The largest unsigned
    // position doesn't fit SQLite's signed 64-bit integers, and must still come back as a missing
    // line, not as a database error.
    const Case cases[] = {
        {2, 0, LineEditOutcome::NotCompleted},
        {3, 0, LineEditOutcome::NotCompleted},
        {99, 0, LineEditOutcome::NotCompleted},
        {1, 99, LineEditOutcome::LineMissing},
        {1, std::numeric_limits<std::uint64_t>::max(), LineEditOutcome::LineMissing},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.meeting) + "/" + std::to_string(c.position));
        auto edited = write_line_edit(store_, c.meeting, c.position, "new");
        ASSERT_TRUE(edited) << edited.error().message();
        EXPECT_EQ(*edited, c.outcome);
        auto restored = restore_line_text(store_, c.meeting, c.position);
        ASSERT_TRUE(restored) << restored.error().message();
        EXPECT_EQ(*restored, c.outcome);
    }
    EXPECT_EQ(line(2, 0), "L0|NULL|NULL|NULL|NULL");
    EXPECT_EQ(line(3, 0), "L0|NULL|NULL|NULL|NULL");
    // The 10 + 1 + 1 seeded lines: an edit of a missing position must not insert a row.
    EXPECT_EQ(count("transcript_lines"), 12);
}

TEST_F(TranscriptLineTest, TidiedLinesResetOnlyTheLinesTheyCover) {
    add_meeting(1, "completed", 5);
    add_meeting(2, "completed", 1);
    // Marks every line of both meetings, so any line that is reset by mistake shows up.
    sql("UPDATE transcript_lines SET minutes_tidied = 'old', minutes_basis = 'b', minutes_ack = "
        "'a'");
    // Three texts for five lines: positions 0 to 2 take the new text and lose their basis and
    // acknowledgement, while positions 3 and 4 and the other meeting keep theirs.
    tidy(1, {"t0", "t1", "t2"});
    EXPECT_EQ(line(1, 0), "L0|NULL|t0|NULL|NULL");
    EXPECT_EQ(line(1, 2), "L2|NULL|t2|NULL|NULL");
    EXPECT_EQ(line(1, 3), "L3|NULL|old|b|a");
    EXPECT_EQ(line(1, 4), "L4|NULL|old|b|a");
    EXPECT_EQ(line(2, 0), "L0|NULL|old|b|a");
    // Texts beyond the last line change nothing.
    tidy(2, {"u0", "u1", "u2"});
    EXPECT_EQ(line(2, 0), "L0|NULL|u0|NULL|NULL");
    EXPECT_EQ(count("transcript_lines"), 6);
    // Another program deleted a line: each text goes to the line it was made from, in order.
    add_meeting(3, "completed", 4);
    sql("DELETE FROM transcript_lines WHERE meeting_id = 3 AND position = 1");
    // Texts are matched to the remaining lines by rank, not by position number: the second text,
    // t2, belongs to position 2 because position 1 is gone.
    tidy(3, {"t0", "t2", "t3"});
    EXPECT_EQ(line(3, 0), "L0|NULL|t0|NULL|NULL");
    EXPECT_EQ(line(3, 2), "L2|NULL|t2|NULL|NULL");
    EXPECT_EQ(line(3, 3), "L3|NULL|t3|NULL|NULL");
}

TEST_F(TranscriptLineTest, TidiedLinesReturnTheirErrorAndTheCallerRollsBack) {
    add_meeting(1, "completed", 3);
    // Refuses only the last of the three lines, so the failure can come after earlier lines were
    // already updated.
    sql("CREATE TRIGGER refuse BEFORE UPDATE ON transcript_lines WHEN NEW.position = 2"
        " BEGIN SELECT RAISE(ABORT, 'refused'); END;");
    auto r = store_.transaction([&](Transaction& tx) {
        return write_tidied_lines(tx, 1, {"t0", "t1", "t2"});
    });
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "会議の保存先を扱えません: refused");
    // No t0 is left behind: the error returned from the callback makes the transaction undo
    // whatever was written before it.
    EXPECT_EQ(line(1, 0), "L0|NULL|NULL|NULL|NULL");
}

TEST_F(TranscriptLineTest, AcknowledgementsAreStoredAllOrNone) {
    add_meeting(1, "completed", 3);
    // Position 7 has no line; its entry is skipped without failing the call or stopping the entry
    // after it.
    ASSERT_TRUE(write_minutes_acks(store_, 1, {{0, "a0"}, {7, "nowhere"}, {2, "a2"}}));
    EXPECT_EQ(line(1, 0), "L0|NULL|NULL|NULL|a0");
    EXPECT_EQ(line(1, 1), "L1|NULL|NULL|NULL|NULL");
    EXPECT_EQ(line(1, 2), "L2|NULL|NULL|NULL|a2");

    // Created only after the first write, which itself has to update position 2.
    sql("CREATE TRIGGER refuse BEFORE UPDATE ON transcript_lines WHEN NEW.position = 2"
        " BEGIN SELECT RAISE(ABORT, 'refused'); END;");
    auto r = write_minutes_acks(store_, 1, {{0, "b0"}, {1, "b1"}, {2, "b2"}});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "会議の保存先を扱えません: refused");
    // Still a0 and not b0: the call takes the store, not a transaction, and undoes its own partial
    // work when one line fails.
    EXPECT_EQ(line(1, 0), "L0|NULL|NULL|NULL|a0");
    EXPECT_EQ(line(1, 1), "L1|NULL|NULL|NULL|NULL");
}

TEST_F(TranscriptLineTest, ReadsAreLenientAboutTimesAndSpeakers) {
    add_meeting(1, "completed", 0);
    // Position 6 is inserted first, so the expected order can come only from the positions.
    // Negative times read as 0. Speakers that don't match a known form exactly read as remote: the
    // empty string, 'Own' with a capital, 'group:' with no number and 'group:x'.
    sql("INSERT INTO transcript_lines (meeting_id, position, start_ms, end_ms, speaker, text,"
        " original_text) VALUES"
        " (1, 6, -20, -1, 'group:x', 'g', NULL), (1, 0, 0, 10, 'own', 'o', 'orig'),"
        " (1, 1, 10, 20, '', 'e', NULL), (1, 2, 20, 30, 'group:7', 'seven', NULL),"
        " (1, 3, 30, 40, 'Own', 'upper', NULL), (1, 4, 40, 50, 'participant', 'p', NULL),"
        " (1, 5, 50, 60, 'group:', 'bare', NULL);");
    auto lines = read_transcript_lines(store_, 1);
    ASSERT_TRUE(lines);
    const std::vector<transcript::TranscriptLine> expected = {
        {0, 10, Speaker::own(), "o", "orig"},
        {10, 20, Speaker::remote(), "e", std::nullopt},
        {20, 30, Speaker::group(7), "seven", std::nullopt},
        {30, 40, Speaker::remote(), "upper", std::nullopt},
        {40, 50, Speaker::participant(), "p", std::nullopt},
        {50, 60, Speaker::remote(), "bare", std::nullopt},
        {0, 0, Speaker::remote(), "g", std::nullopt},
    };
    EXPECT_EQ(*lines, expected);
    // A meeting without lines gives an empty list, not an error.
    auto none = read_transcript_lines(store_, 2);
    ASSERT_TRUE(none);
    EXPECT_TRUE(none->empty());
}

using Texts = std::vector<std::pair<std::string, std::uint64_t>>;

// Copies the texts out, so the result stays valid when the same LineTexts is filled again.
Texts texts_of(const search::LineTexts& lines) {
    Texts out;
    for (std::size_t i = 0; i < lines.size(); ++i)
        out.emplace_back(std::string(lines.text(i)), lines.start_ms(i));
    return out;
}

// The search's reader, on a connection of its own or on the store's, gives what the transcript
// read gives, sees what is written after it was made, and fails as the store does.
TEST_F(TranscriptLineTest, LineTextReadersAgreeWithTheTranscriptRead) {
    add_meeting(1, "completed", 3);
    sql("UPDATE transcript_lines SET start_ms = -5, text = '' WHERE position = 1;"
        "INSERT INTO transcript_lines (meeting_id, position, start_ms, end_ms, speaker, text)"
        " VALUES (2, 0, 7, 8, 'own', 'その他');");
    // Each separate connection to ":memory:" opens its own empty database, so a reader for this
    // store can find the rows only through the store's connection.
    auto memory = open_store(":memory:");
    ASSERT_TRUE(memory);
    MeetingStore in_memory(std::move(*memory));
    ASSERT_TRUE(in_memory.locked([](Connection& c) {
        return from_db(c.execute_batch(
            "INSERT INTO transcript_lines (meeting_id, position, start_ms, end_ms, speaker, text)"
            " VALUES (1, 1, 10, 20, 'own', 'b'), (1, 0, 0, 10, 'own', 'a');"));
    }));

    // The start of -5 reads as 0, and the line with empty text keeps its place instead of being
    // dropped.
    const Texts stored = {{"L0", 0}, {"", 0}, {"L2", 2000}};
    LineTextReader reader(store_);
    search::LineTexts lines;
    // A read must replace what the object already holds, not append to it.
    lines.add("left over", 1);
    ASSERT_TRUE(reader.read(1, lines));
    EXPECT_EQ(texts_of(lines), stored);
    ASSERT_TRUE(reader.read(3, lines));
    EXPECT_TRUE(lines.empty());
    // Many meetings at once, in any order, one twice, one without lines, more than one
    // statement reads.
    std::vector<search::LineTexts> many(1);
    // The output vector starts with the wrong size and stale content; read_many has to correct
    // both.
    many[0].add("left over", 1);
    std::vector<std::int64_t> ids = {3, 1, 2, 1};
    // Brings the list to 40 ids, with meetings 1 and 2 repeated many times. Results go by index in
    // `ids`, so each repeat needs its own full copy.
    for (std::int64_t i = 0; i < 36; ++i)
        ids.push_back(i % 2 == 0 ? 2 : 1);
    ASSERT_TRUE(reader.read_many(ids, many));
    ASSERT_EQ(many.size(), ids.size());
    for (std::size_t i = 0; i < ids.size(); ++i) {
        const Texts want = ids[i] == 1 ? stored : ids[i] == 2 ? Texts{{"その他", 7}} : Texts{};
        EXPECT_EQ(texts_of(many[i]), want) << i;
    }
    // The reader has already read this meeting, so an old snapshot or a cached result would still
    // show L2.
    edit(1, 2, "直した");
    ASSERT_TRUE(reader.read(1, lines));
    EXPECT_EQ(lines.text(2), "直した");

    LineTextReader shared(in_memory);
    ASSERT_TRUE(shared.read(1, lines));
    EXPECT_EQ(texts_of(lines),
              (std::vector<std::pair<std::string, std::uint64_t>>{{"a", 0}, {"b", 10}}));
    const std::vector<std::int64_t> two = {2, 1};
    // `many` still holds 40 entries from the earlier call and must shrink to two.
    ASSERT_TRUE(shared.read_many(two, many));
    ASSERT_EQ(many.size(), 2u);
    EXPECT_TRUE(many[0].empty());
    EXPECT_EQ(texts_of(many[1]), texts_of(lines));

    sql("DROP TABLE transcript_lines;");
    auto failed = reader.read(1, lines);
    ASSERT_FALSE(failed);
    EXPECT_TRUE(failed.error().message().starts_with("会議の保存先を扱えません: "))
        << failed.error().message();
    auto failed_many = reader.read_many(two, many);
    ASSERT_FALSE(failed_many);
    // Both ways of reading report the same failure with the same message.
    EXPECT_EQ(failed_many.error().message(), failed.error().message());
}

// Long meetings among short ones: the reads of many meetings come in statements of about a
// thousand lines, a long meeting in several, fewer meetings each after long ones and more again
// after short ones, and each meeting still gets its own lines in position order, none lost or read
// twice, also those whose positions another program stored as reals or texts.
TEST_F(TranscriptLineTest, ManyLongAndShortMeetingsReadAsEachAlone) {
    using Texts = std::vector<std::pair<std::string, std::uint64_t>>;
    std::map<std::int64_t, Texts> want;
    std::vector<std::int64_t> ids;
    // Meetings 1, 2 and 60 have 3000 lines, 40 has 1000 and 41 has 1024. The others have m % 5, so
    // meeting 7 has two and meeting 10 none.
    for (std::int64_t m = 1; m <= 80; ++m) {
        const std::int64_t count = m <= 2 || m == 60 ? 3'000
                                   : m == 40         ? 1'000
                                   : m == 41         ? 1'024
                                                     : m % 5;
        // The recursive query produces its row 0 before it tests the limit, so a count of 0 would
        // still insert one line.
        if (count > 0)
            sql(fmt::format(
                "INSERT INTO transcript_lines (meeting_id, position, start_ms, end_ms, speaker, "
                "text) WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < "
                "{1}) SELECT {0}, i, i, i + 1, 'own', '{0}の' || i FROM n",
                m, count - 1));
        for (std::int64_t i = 0; i < count; ++i)
            want[m].emplace_back(fmt::format("{}の{}", m, i), i);
        // Meetings without lines are asked for as well, and must get an empty entry at their
        // index.
        ids.push_back(m);
    }
    // Where a read that goes on must start after a real or a text: the first read of meeting 2
    // ends at its real, of meeting 40 at one of its texts.
    sql("INSERT INTO transcript_lines (meeting_id, position, start_ms, end_ms, speaker, text)"
        " VALUES (2, 1022.5, 5, 6, 'own', '実数');"
        "INSERT INTO transcript_lines (meeting_id, position, start_ms, end_ms, speaker, text)"
        " WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < 29)"
        " SELECT 40, printf('t%04d', 29 - i), i, i, 'own', '文字' || (29 - i) FROM n;");
    auto& two = want[2];
    // Position 1022.5 sorts after the 1023 lines at 0 to 1022, which makes its index 1023.
    two.insert(two.begin() + 1'023, {"実数", 5});
    // SQLite sorts texts after all numbers, so these follow the 1000 numbered lines. They were
    // inserted in reverse: t0000 came from i = 29, so the first of them starts at 29 and the last
    // at 0.
    for (std::int64_t i = 0; i < 30; ++i)
        want[40].emplace_back(fmt::format("文字{}", i), 29 - i);
    // Asks again for a long, a short and a mixed meeting, out of id order.
    ids.push_back(60);
    ids.push_back(3);
    ids.push_back(40);
    LineTextReader reader(store_);
    std::vector<search::LineTexts> many;
    ASSERT_TRUE(reader.read_many(ids, many));
    ASSERT_EQ(many.size(), ids.size());
    search::LineTexts alone;
    for (std::size_t i = 0; i < ids.size(); ++i) {
        EXPECT_EQ(texts_of(many[i]), want[ids[i]]) << ids[i];
        // `alone` is reused for each meeting, so lines left from a longer one would show here.
        ASSERT_TRUE(reader.read(ids[i], alone));
        EXPECT_EQ(texts_of(alone), want[ids[i]]) << ids[i];
    }
}

// The output is compared as text, so field order counts too. A line without an original has the
// key with null instead of leaving it out, and Japanese text is written as it is, not escaped.
TEST_F(TranscriptLineTest, JsonFormAlwaysCarriesTheOriginalText) {
    EXPECT_EQ(base::dump_json_compact(transcript::serialize_transcript_line(
                  {1500, 2500, Speaker::group(3), "こんにちは", {}})),
              R"({"start_ms":1500,"end_ms":2500,"speaker":"group:3","text":"こんにちは",)"
              R"("original_text":null})");
    EXPECT_EQ(base::dump_json_compact(transcript::serialize_transcript_line(
                  {0, 1, Speaker::own(), "new", std::string("old")})),
              R"({"start_ms":0,"end_ms":1,"speaker":"own","text":"new","original_text":"old"})");
}

TEST_F(TranscriptLineTest, MinutesState) {
    add_meeting(1, "completed", 2);
    // The line of this second meeting must not appear in the state read for meeting 1.
    add_meeting(2, "completed", 1);
    sql("UPDATE transcript_lines SET minutes_tidied = 't', minutes_ack = 'a' WHERE meeting_id = 1"
        " AND position = 1");
    auto states = read_line_minutes_state(store_, 1);
    ASSERT_TRUE(states);
    EXPECT_EQ(*states, (std::vector<LineMinutesState>{{0, "L0", {}, {}, {}},
                                                      {1, "L1", "t", std::nullopt, "a"}}));
}

}  // namespace
}  // namespace sorvenda::store
