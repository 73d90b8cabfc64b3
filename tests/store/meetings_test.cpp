/*
 * Runs the functions that read and write meeting rows against a real SQLite store, and checks the
 * texts and JSON made from a record. A typical test puts rows in through add() or raw SQL, calls
 * the function under test and reads the rows back, with ok() unwrapping results that must succeed.
 * Raw SQL also sets up states such as unknown status texts, values of the wrong type and writes
 * from a second connection. The table of child rows drives both the filling and the checking in
 * the delete tests.
 */
#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/strict_json.h"
#include "store/meetings.h"
#include "store/meetings_json.h"
#include "store_fixture.h"

namespace sorvenda::store {
namespace {

using testing::ok;
using testing::StoreTest;

// Every table that holds rows of one meeting, with an INSERT of one row for meeting `{}`.
const std::vector<std::pair<std::string, std::string>> kChildRows = {
    {"transcript_lines",
     "INSERT INTO transcript_lines (meeting_id, position, start_ms, end_ms, speaker, text) "
     "VALUES (%, 0, 0, 1, 'own', 't')"},
    {"stage_segments",
     "INSERT INTO stage_segments (meeting_id, voice, position, start_ms, end_ms, text) "
     "VALUES (%, 'own', 0, 0, 1, 't')"},
    {"stage_voice_spans",
     "INSERT INTO stage_voice_spans (meeting_id, position, start_ms, end_ms, grp) "
     "VALUES (%, 0, 0, 1, 0)"},
    {"speaker_names",
     "INSERT INTO speaker_names (meeting_id, speaker, name) VALUES (%, 'own', 'n')"},
    {"minutes",
     "INSERT INTO minutes (meeting_id, format, body, created_at) VALUES (%, 'standard', '{}', 1)"},
    {"exported_files",
     "INSERT INTO exported_files (meeting_id, kind, path) VALUES (%, 'minutes:markdown', 'p')"},
    {"auto_save_failures", "INSERT INTO auto_save_failures (meeting_id, reason) VALUES (%, 'r')"},
    {"speaker_merges",
     "INSERT INTO speaker_merges (meeting_id, from_speaker, into_speaker, line_positions) "
     "VALUES (%, 'group:1', 'group:0', '[]')"},
    {"bookmarks", "INSERT INTO bookmarks (meeting_id, at_ms) VALUES (%, 5)"},
    {"done", "INSERT INTO done (meeting_id, what, done_at) VALUES (%, 'w', 1)"},
};

// Puts the id at the first '%' only: "VALUES (%, 5)" with id 7 becomes "VALUES (7, 5)". The '{}'
// in the minutes row is that row's body and stays as it is. A text without '%' makes replace throw
// std::out_of_range, because find then returns npos.
std::string with_id(std::string sql, std::int64_t id) {
    sql.replace(sql.find('%'), 1, std::to_string(id));
    return sql;
}

class MeetingsTest : public StoreTest {
  protected:
    // Writes the row directly instead of through the store's insert functions, so a test can start
    // from any status text. The duration is always 60, and columns not named here, such as form
    // and scheduled_at, get the table's defaults.
    std::int64_t add(const std::string& title, std::int64_t started_at,
                     const std::string& status = "recorded") {
        auto id = store_.locked([&](Connection& c) -> std::expected<std::int64_t, StoreError> {
            auto r = from_db(
                c.execute("INSERT INTO meetings (title, started_at, duration_seconds, status) "
                          "VALUES (?1, ?2, 60, ?3)",
                          title, started_at, status));
            if (!r)
                return std::unexpected(r.error());
            // Read under the same lock as the INSERT, so no other insert through the store can
            // come between and change the answer.
            return c.last_insert_rowid();
        });
        return ok(std::move(id));
    }
    // The meeting's own row should exist first. All child rows go in as one transaction, so a
    // batch that runs through is a single commit.
    void fill_children(std::int64_t id) {
        std::string batch;
        for (const auto& [table, insert] : kChildRows)
            batch += with_id(insert, id) + ";";
        sql("BEGIN;" + batch + "COMMIT;");
    }
    // The table and column names are joined into the text because SQLite binds values only, not
    // names. A failed query gives -1, which matches neither of the counts the tests expect, 0 and
    // 1, so an error cannot pass for an empty table.
    std::int64_t rows_of(const std::string& table, std::int64_t id) {
        const std::string column = table == "meetings" ? "id" : "meeting_id";
        auto r = store_.locked([&](Connection& c) {
            return from_db(c.query_one<std::int64_t>(
                "SELECT COUNT(*) FROM " + table + " WHERE " + column + " = ?1",
                [](Row& row) { return row.int64(0); }, id));
        });
        return r && *r ? **r : -1;
    }
    std::string title_of(std::int64_t id) {
        auto m = read_meeting(store_, id);
        return m && *m ? (*m)->title : "<none>";
    }
};

TEST(MeetingStatusText, UnknownTextsReadAsRecorded) {
    // The last three cases show that the match is exact: a capital letter, an empty text and a
    // trailing space each fall back to Recorded.
    const std::pair<const char*, MeetingStatus> cases[] = {
        {"recording", MeetingStatus::Recording},
        {"recorded", MeetingStatus::Recorded},
        {"scheduled", MeetingStatus::Scheduled},
        {"queued", MeetingStatus::Queued},
        {"processing", MeetingStatus::Processing},
        {"failed", MeetingStatus::Failed},
        {"completed", MeetingStatus::Completed},
        {"Recording", MeetingStatus::Recorded},
        {"", MeetingStatus::Recorded},
        {"queued ", MeetingStatus::Recorded},
    };
    for (const auto& [text, status] : cases) {
        EXPECT_EQ(meeting_status_from_text(text), status) << text;
    }
    // Takes each status to its text and back. The loop counts from 0 to Completed, so a status
    // placed after Completed in the enum would not be visited.
    for (int i = 0; i <= static_cast<int>(MeetingStatus::Completed); ++i) {
        const auto status = static_cast<MeetingStatus>(i);
        EXPECT_EQ(meeting_status_from_text(meeting_status_text(status)), status);
    }
    // The form is matched exactly as well, and its fallback is Online: "File" with a capital is
    // not a file.
    EXPECT_EQ(meeting_form_from_text("file"), MeetingForm::File);
    EXPECT_EQ(meeting_form_from_text("File"), MeetingForm::Online);
    EXPECT_EQ(meeting_form_from_text(""), MeetingForm::Online);
}

TEST_F(MeetingsTest, NewRecordingAndImportRows) {
    auto rec = insert_recording_meeting(store_, "録音", 1000);
    ASSERT_TRUE(rec) << rec.error().message();
    auto imp = insert_imported_meeting(store_, "取り込み", 2000, 95);
    ASSERT_TRUE(imp) << imp.error().message();
    EXPECT_NE(*rec, *imp);

    // Whole records are compared, so the values not passed in are checked too: a recording starts
    // with duration 0 and the online form, while an import is already recorded, keeps its given 95
    // seconds and has the file form.
    EXPECT_EQ(ok(read_meeting(store_, *rec)).value(),
              (MeetingRecord{*rec, "録音", 1000, 0, MeetingStatus::Recording, MeetingForm::Online,
                             std::nullopt, std::nullopt}));
    EXPECT_EQ(ok(read_meeting(store_, *imp)).value(),
              (MeetingRecord{*imp, "取り込み", 2000, 95, MeetingStatus::Recorded, MeetingForm::File,
                             std::nullopt, std::nullopt}));
}

// The deleted meeting was the newest, the one case where plain SQLite row ids, counted from the
// highest present, would give the same id again.
TEST_F(MeetingsTest, IdsAreNeverReused) {
    const auto first = add("a", 1);
    ASSERT_TRUE(delete_meeting_rows(store_, first));
    EXPECT_GT(add("b", 1), first);
}

// Another program wrote a meeting at the top of the id range, where SQLite's counting ends (it
// answers "database or disk is full"): new meetings still get an id, the one after the highest
// below the top, or the first free one when that is the top itself; none is given twice.
TEST_F(MeetingsTest, AnIdAtTheTopOfTheRangeLeavesNewMeetingsAnId) {
    constexpr auto kTop = std::numeric_limits<std::int64_t>::max();
    const auto first = add("a", 1);
    const auto second = add("b", 1);
    // From here on SQLite's own numbering has no higher id to give, so the inserts below depend on
    // how the store picks one.
    sql(
        fmt::format("INSERT INTO meetings (id, title, started_at, duration_seconds, status) "
                    "VALUES ({}, 'top', 1, 60, 'recorded')",
                    kTop));
    auto imported = insert_imported_meeting(store_, "取り込み", 2000, 95);
    ASSERT_TRUE(imported) << imported.error().message();
    // If first is 1 and second is 2, the import gets 3 and the recording after it gets 4; the row
    // at the top is passed over when looking for the highest.
    EXPECT_EQ(*imported, second + 1);
    EXPECT_EQ(title_of(*imported), "取り込み");
    auto recording = insert_recording_meeting(store_, "録音", 3000);
    ASSERT_TRUE(recording) << recording.error().message();
    EXPECT_EQ(*recording, second + 2);

    // The top meeting gone, SQLite's count still stands at the top.
    ASSERT_TRUE(delete_meeting_rows(store_, kTop));
    // Continuing the numbers above, this one gets 5.
    EXPECT_EQ(ok(insert_imported_meeting(store_, "次", 4000, 1)), second + 3);

    // The id below the top taken too: the first free one.
    sql(
        fmt::format("INSERT INTO meetings (id, title, started_at, duration_seconds, status) "
                    "VALUES ({}, 'below', 1, 60, 'recorded'), ({}, 'top', 1, 60, 'recorded')",
                    kTop - 1, kTop));
    // With ids 1 and 2 at the start, 2 to 5 and the two at the top are now taken, so 1 is the
    // first gap. The next insert finds 1 filled again and gets 6, which is second + 4. Here,
    // unlike in the plain case, a deleted meeting's id does come back.
    ASSERT_TRUE(delete_meeting_rows(store_, first));
    EXPECT_EQ(ok(insert_recording_meeting(store_, "隙間", 5000)), first);
    EXPECT_EQ(ok(insert_recording_meeting(store_, "隙間", 5000)), second + 4);
}

// A missing row is a successful read with an empty optional; only a database failure is an error.
TEST_F(MeetingsTest, MissingMeetingReadsAsNone) {
    auto m = read_meeting(store_, 42);
    ASSERT_TRUE(m);
    EXPECT_FALSE(m->has_value());
}

TEST_F(MeetingsTest, UnknownStatusAndFormTextsReadLeniently) {
    const auto id = add("a", 1);
    // Both texts differ from the known ones in case alone, and each falls back on its own: the
    // status to Recorded, the form to Online.
    sql("UPDATE meetings SET status = 'Recording', form = 'FILE' WHERE id = " + std::to_string(id));
    auto m = read_meeting(store_, id);
    ASSERT_TRUE(m && *m);
    EXPECT_EQ((*m)->status, MeetingStatus::Recorded);
    EXPECT_EQ((*m)->form, MeetingForm::Online);
    sql("UPDATE meetings SET status = '' WHERE id = " + std::to_string(id));
    EXPECT_EQ(ok(read_meeting(store_, id)).value().status, MeetingStatus::Recorded);
}

// The column keeps its 5000 throughout; the read hides it while the status is queued and shows it
// once the status alone changes to scheduled. The label in `scheduled` stays empty even then, so a
// caller that needs it cannot expect it from this read.
TEST_F(MeetingsTest, ScheduledTimeIsKeptOnlyWhileScheduled) {
    const auto id = add("a", 1, "queued");
    sql("UPDATE meetings SET scheduled_at = 5000 WHERE id = " + std::to_string(id));
    EXPECT_EQ(ok(read_meeting(store_, id)).value().scheduled_at, std::nullopt);
    sql("UPDATE meetings SET status = 'scheduled' WHERE id = " + std::to_string(id));
    EXPECT_EQ(ok(read_meeting(store_, id)).value().scheduled_at, 5000);
    EXPECT_EQ(ok(read_meeting(store_, id)).value().scheduled, std::nullopt);
}

TEST_F(MeetingsTest, ListNewestFirstThenHigherId) {
    const auto a = add("a", 100);
    const auto b = add("b", 300);
    const auto c = add("c", 100);
    const auto d = add("d", 200);
    auto list = read_meetings(store_);
    ASSERT_TRUE(list) << list.error().message();
    std::vector<std::int64_t> ids;
    for (const auto& m : *list)
        ids.push_back(m.id);
    // b (300) and d (200) come first by start time; a and c share 100, so c goes ahead with its
    // higher id.
    EXPECT_EQ(ids, (std::vector<std::int64_t>{b, d, c, a}));
}

TEST_F(MeetingsTest, WalkGivesTheListInItsOrderEveryTime) {
    add("a", 100);
    add("b", 300, "completed");
    add("c", 100, "scheduled");
    // Collects into a fresh vector on each call, so rows left over from an earlier walk cannot
    // hide a missing one.
    const auto walk = [&] {
        std::vector<MeetingRecord> seen;
        auto walked = visit_meetings(store_, [&](MeetingRecord& m) { seen.push_back(m); });
        EXPECT_TRUE(walked) << walked.error().message();
        return seen;
    };
    EXPECT_EQ(walk(), ok(read_meetings(store_)));
    // The kept statement runs again from the start and sees rows added since.
    add("d", 200);
    EXPECT_EQ(walk(), ok(read_meetings(store_)));
    EXPECT_EQ(walk().size(), 4u);

    // A row that cannot be read ends the walk with its error, and the next walk starts afresh.
    sql("UPDATE meetings SET started_at = 'x' WHERE title = 'b'");
    // The visitor does nothing, as only the failed result counts here. The text 'x' is no number,
    // so SQLite stores it as text and the record's start time cannot be read from it.
    EXPECT_FALSE(visit_meetings(store_, [](MeetingRecord&) {}));
    sql("UPDATE meetings SET started_at = 300 WHERE title = 'b'");
    EXPECT_EQ(walk(), ok(read_meetings(store_)));
}

// The list is kept between reads while nothing is written; every kind of write is seen at the
// next read, as a walk of the table sees it.
TEST_F(MeetingsTest, TheKeptListFollowsEveryWrite) {
    add("a", 100);
    add("b", 300, "completed");
    const auto walk = [&] {
        std::vector<MeetingRecord> seen;
        EXPECT_TRUE(visit_meetings(store_, [&](MeetingRecord& m) { seen.push_back(m); }));
        return seen;
    };
    // The cases build on each other in this order: the delete of all rows leaves an empty list to
    // be seen, and the last case adds to that empty table.
    const std::vector<std::pair<std::string, std::function<void()>>> changes = {
        {"added", [&] { add("c", 200); }},
        {"updated in SQL", [&] { sql("UPDATE meetings SET title = 'z' WHERE title = 'a'"); }},
        {"rolled back", [&] { sql("BEGIN; UPDATE meetings SET title = 'y'; ROLLBACK;"); }},
        {"another connection",
         [&] {
             auto other = open_connection(db_path().string());
             ASSERT_TRUE(other);
             ASSERT_TRUE(other->execute_batch("UPDATE meetings SET status = 'failed'"));
         }},
        {"deleted all in SQL", [&] { sql("DELETE FROM meetings"); }},
        {"added again", [&] { add("d", 400); }},
    };
    // Reads the list once before the first change, so that there is a kept list which could
    // wrongly be given out afterwards.
    EXPECT_EQ(ok(read_meetings(store_)), walk());
    for (const auto& [name, change] : changes) {
        SCOPED_TRACE(name);
        change();
        // The walk is the measure of what the table holds now. The first read has to notice the
        // write; the second, with nothing written since, checks that what was kept from the first
        // is right as well.
        EXPECT_EQ(ok(read_meetings(store_)), walk());
        EXPECT_EQ(ok(read_meetings(store_)), walk());
    }
    // A row that cannot be read fails every read until it is mended.
    sql("UPDATE meetings SET started_at = 'x'");
    // Two reads, so that neither the list from before the bad write nor a half-read one can turn
    // up once the first failure is over.
    EXPECT_FALSE(read_meetings(store_));
    EXPECT_FALSE(read_meetings(store_));
    sql("UPDATE meetings SET started_at = 5");
    EXPECT_EQ(ok(read_meetings(store_)), walk());
}

TEST_F(MeetingsTest, RecordedImportsOnlyInListOrder) {
    const auto a = add("a", 100);
    const auto b = add("b", 300);
    add("c", 200);
    add("d", 400, "completed");
    const auto e = add("e", 300);
    sql("UPDATE meetings SET form = 'file' WHERE title IN ('a', 'b', 'd', 'e')");
    // c is left out because its form was not set to file, and d because it is completed. Of the
    // rest, e and b share 300, so the higher id leads, and a with 100 comes last.
    EXPECT_EQ(ok(read_recorded_import_ids(store_)), (std::vector<std::int64_t>{e, b, a}));
}

TEST_F(MeetingsTest, IdListsByStatus) {
    const auto r1 = add("a", 1, "recording");
    const auto q1 = add("b", 1, "queued");
    const auto r2 = add("c", 1, "recording");
    const auto p1 = add("d", 1, "processing");
    add("e", 1, "completed");
    // Ids come in ascending order here, while the meeting list puts the higher id first when start
    // times are equal, as they are in this test.
    EXPECT_EQ(ok(read_recording_meeting_ids(store_)), (std::vector<std::int64_t>{r1, r2}));
    EXPECT_EQ(ok(read_meeting_ids_with_status(store_, MeetingStatus::Processing)),
              (std::vector<std::int64_t>{p1}));
    EXPECT_EQ(ok(read_meeting_ids_with_status(store_, MeetingStatus::Queued)),
              (std::vector<std::int64_t>{q1}));
}

TEST_F(MeetingsTest, CompletedTimesOnlyForCompletedMeetingsWithATime) {
    const auto a = add("a", 1, "completed");
    const auto b = add("b", 1, "completed");
    const auto c = add("c", 1, "recorded");
    sql("UPDATE meetings SET completed_at = 50 WHERE id IN (" + std::to_string(a) + ", " +
        std::to_string(c) + ")");
    sql("UPDATE meetings SET completed_at = NULL WHERE id = " + std::to_string(b));
    // Only a has both the status and a time: b is completed but its time is NULL, and c has a time
    // but is merely recorded.
    EXPECT_EQ(ok(read_completed_times(store_)), (std::vector<CompletedTime>{{a, 50}}));
}

TEST_F(MeetingsTest, MarkRecordedSetsStatusAndDuration) {
    auto id = insert_recording_meeting(store_, "録音", 1000);
    ASSERT_TRUE(id);
    ASSERT_TRUE(mark_recorded(store_, *id, 3600));
    const auto m = ok(read_meeting(store_, *id)).value();
    EXPECT_EQ(m.status, MeetingStatus::Recorded);
    EXPECT_EQ(m.duration_seconds, 3600);
    // A missing meeting is no error here: the update matches no row and still succeeds.
    EXPECT_TRUE(mark_recorded(store_, 999, 1));
}

// Refusals come back as outcomes inside a successful result, so a caller has to look at the
// outcome and not just at whether the call failed.
TEST_F(MeetingsTest, RenameRefusesRecordingAndMissing) {
    auto rec = insert_recording_meeting(store_, "録音中", 1);
    ASSERT_TRUE(rec);
    EXPECT_EQ(ok(rename_meeting_title(store_, *rec, "新しい")), RenameOutcome::Recording);
    EXPECT_EQ(title_of(*rec), "録音中");
    EXPECT_EQ(ok(rename_meeting_title(store_, 999, "新しい")), RenameOutcome::NotFound);

    const auto done = add("旧", 7, "completed");
    sql("UPDATE meetings SET completed_at = 99 WHERE id = " + std::to_string(done));
    const auto before = ok(read_meeting(store_, done)).value();
    EXPECT_EQ(ok(rename_meeting_title(store_, done, "新")), RenameOutcome::Changed);
    // The expected record is the earlier one with just the title replaced, so a rename that
    // touched another field would show. The completion time is not part of the record and is
    // therefore checked on its own below.
    auto after = before;
    after.title = "新";
    EXPECT_EQ(ok(read_meeting(store_, done)).value(), after);
    EXPECT_EQ(ok(read_completed_times(store_)), (std::vector<CompletedTime>{{done, 99}}));
}

// Unlike the rename, this writes the title even while the meeting is being recorded, and reports
// success for a missing id without telling the caller that nothing was written.
TEST_F(MeetingsTest, WriteTitleIsUnconditional) {
    auto rec = insert_recording_meeting(store_, "録音中", 1);
    ASSERT_TRUE(rec);
    ASSERT_TRUE(write_meeting_title(store_, *rec, "いまの名前"));
    EXPECT_EQ(title_of(*rec), "いまの名前");
    EXPECT_TRUE(write_meeting_title(store_, 999, "x"));
}

TEST_F(MeetingsTest, DeleteRemovesEveryChildRowOfThatMeetingOnly) {
    const auto gone = add("a", 1);
    const auto kept = add("b", 1);
    fill_children(gone);
    fill_children(kept);
    // These tables have no meeting id; their rows must outlive the deletion of any meeting.
    sql("INSERT INTO settings (key, value) VALUES ('k', 'v');"
        "INSERT INTO custom_formats (name, detail, headings) VALUES ('f', 'standard', '[]');"
        "INSERT INTO dictionary_entries (correct, variants, created_at) VALUES ('c', '[]', 1)");

    ASSERT_TRUE(delete_meeting_rows(store_, gone));
    EXPECT_EQ(rows_of("meetings", gone), 0);
    EXPECT_EQ(rows_of("meetings", kept), 1);
    // Each table is checked for both meetings, so a delete that misses a table and one that
    // forgets its WHERE clause both show. A new table with rows of a meeting has to be added to
    // kChildRows, or this test will not notice rows left in it.
    for (const auto& [table, insert] : kChildRows) {
        EXPECT_EQ(rows_of(table, gone), 0) << table;
        EXPECT_EQ(rows_of(table, kept), 1) << table;
    }
    EXPECT_EQ(count("settings"), 1);
    EXPECT_EQ(count("custom_formats"), 1);
    EXPECT_EQ(count("dictionary_entries"), 1);

    // Deleting the same meeting again succeeds and leaves the other one in place.
    EXPECT_TRUE(delete_meeting_rows(store_, gone));
    EXPECT_EQ(count("meetings"), 1);
}

TEST_F(MeetingsTest, FailedDeleteLeavesEverythingBehind) {
    const auto id = add("a", 1);
    fill_children(id);
    // The trigger makes the delete of the meeting's own row fail. ABORT takes back only the
    // statement that failed, so child rows deleted earlier return only if the whole deletion is
    // rolled back.
    sql("CREATE TRIGGER refuse BEFORE DELETE ON meetings BEGIN SELECT RAISE(ABORT, 'boom'); END");
    auto deleted = delete_meeting_rows(store_, id);
    ASSERT_FALSE(deleted);
    // The message is a fixed text for the user followed by SQLite's own, here the trigger's
    // 'boom'.
    EXPECT_EQ(deleted.error().message(), "会議の保存先を扱えません: boom");
    EXPECT_EQ(rows_of("meetings", id), 1);
    for (const auto& [table, insert] : kChildRows)
        EXPECT_EQ(rows_of(table, id), 1) << table;
}

TEST_F(MeetingsTest, CompletedCheckInsideATransaction) {
    const auto done = add("a", 1, "completed");
    const auto open = add("b", 1, "processing");
    auto checked =
        store_.transaction([&](Transaction& tx) -> std::expected<std::vector<bool>, StoreError> {
            std::vector<bool> out;
            // The literal is spelled as std::int64_t because a braced list in a range-for needs
            // elements of one type.
            for (std::int64_t id : {done, open, std::int64_t{999}}) {
                auto c = meeting_is_completed(tx, id);
                if (!c)
                    return std::unexpected(c.error());
                out.push_back(*c);
            }
            return out;
        });
    ASSERT_TRUE(checked) << checked.error().message();
    // The missing id 999 gives false, the same as a meeting that is not completed, and does not
    // end the transaction with an error.
    EXPECT_EQ(*checked, (std::vector<bool>{true, false, false}));
}

TEST_F(MeetingsTest, DatabaseErrorsAreStoreErrors) {
    // With the table gone, each statement on it fails in SQLite itself, which a read must report
    // as an error and not as a missing meeting.
    sql("DROP TABLE meetings");
    auto m = read_meeting(store_, 1);
    ASSERT_FALSE(m);
    EXPECT_EQ(m.error().message(), "会議の保存先を扱えません: no such table: meetings");
    EXPECT_FALSE(insert_recording_meeting(store_, "x", 1));
}

TEST(MeetingJson, KeysInOrderWithOrWithoutSchedule) {
    MeetingRecord plain{
        3,           "定例", 1000, 60, MeetingStatus::Recorded, MeetingForm::Online, std::nullopt,
        std::nullopt};
    // Comparing the compact text also fixes the order of the keys, which comparing parsed JSON
    // objects would not. Without a schedule the key is still written, as null.
    EXPECT_EQ(base::dump_json_compact(serialize_meeting_record(plain)),
              R"({"id":3,"title":"定例","started_at":1000,"duration_seconds":60,)"
              R"("status":"recorded","form":"online","scheduled":null})");

    MeetingRecord scheduled = plain;
    scheduled.status = MeetingStatus::Scheduled;
    scheduled.form = MeetingForm::File;
    scheduled.scheduled_at = 1709470800;
    scheduled.scheduled =
        meeting::ScheduleLabel{1709470800, "22:00", meeting::ScheduleDay::Today, "3月3日"};
    // The schedule becomes a nested object whose "at", "time", "day" and "date" match the label.
    // The record's scheduled_at gets no key of its own.
    EXPECT_EQ(base::dump_json_compact(serialize_meeting_record(scheduled)),
              R"({"id":3,"title":"定例","started_at":1000,"duration_seconds":60,)"
              R"("status":"scheduled","form":"file","scheduled":)"
              R"({"at":1709470800,"time":"22:00","day":"today","date":"3月3日"}})");
    EXPECT_EQ(serialize_meeting_status(MeetingStatus::Processing), "processing");
    EXPECT_EQ(serialize_meeting_form(MeetingForm::File), "file");
}

}  // namespace
}  // namespace sorvenda::store
