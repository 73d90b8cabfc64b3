/*
 * Puts rows into the store's tables with plain SQL and reads single values back as short texts
 * that a test can compare. The row adders and value() run under the store's lock, while
 * put_minutes goes through write_minutes in a transaction, so the revision and the done marks
 * follow as in a real write. The other text readers all build on value().
 */
#pragma once
// Meetings, lines and minutes written straight into a real store, and plain reads of its columns,
// for the tests of minutes, speaker merges and completion.

#include <cstdint>
#include <string>
#include <vector>

#include "meeting_core/minutes/content.h"
#include "store/minutes_rows.h"
#include "store_fixture.h"

namespace sorvenda::store::testing {

class MinutesRowsTest : public StoreTest {
  protected:
    // The ASSERT ends only this helper: after a failed insert the test goes on, with the failure
    // recorded.
    void add_meeting(std::int64_t id, const std::string& status, const std::string& title = "m",
                     std::int64_t started_at = 0) {
        auto r = store_.locked([&](Connection& c) {
            return from_db(
                c.execute("INSERT INTO meetings (id, title, started_at, duration_seconds, status)"
                          " VALUES (?1, ?2, ?3, 60, ?4)",
                          id, title, started_at, status));
        });
        ASSERT_TRUE(r) << r.error().message();
    }
    // Times derive from the position, so lines of one meeting never overlap: position 2 runs from
    // 2000 to 2900 ms and position 3 starts at 3000.
    void add_line(std::int64_t id, std::int64_t position, const std::string& speaker,
                  const std::string& text) {
        auto r = store_.locked([&](Connection& c) {
            return from_db(c.execute(
                "INSERT INTO transcript_lines (meeting_id, position, start_ms, end_ms, speaker, "
                "text) VALUES (?1, ?2, ?3, ?4, ?5, ?6)",
                id, position, position * 1000, position * 1000 + 900, speaker, text));
        });
        ASSERT_TRUE(r) << r.error().message();
    }
    // Inserts the mark without looking for an item of that text and without touching the minutes
    // row, so the revision stays where put_minutes left it.
    void add_mark(std::int64_t id, const std::string& what, std::int64_t done_at) {
        auto r = store_.locked([&](Connection& c) {
            return from_db(
                c.execute("INSERT INTO done (meeting_id, what, done_at) VALUES (?1, ?2, ?3)", id,
                          what, done_at));
        });
        ASSERT_TRUE(r) << r.error().message();
    }
    // Writes minutes as a rebuild does, without any status check.
    void put_minutes(std::int64_t id, const minutes::MinutesContent& content,
                     std::int64_t created_at = 100) {
        // Only content and creation time are set here; the format and the other fields keep the
        // defaults of BuiltMinutes.
        BuiltMinutes built;
        built.content = content;
        built.created_at = created_at;
        auto r = store_.transaction([&](Transaction& tx) { return write_minutes(tx, id, built); });
        ASSERT_TRUE(r) << r.error().message();
    }

    // The first column of the first row as text ("NULL" for NULL, "none" without a row).
    std::string value(const std::string& query) {
        // A failed query comes back as "none" too, so a misspelt column shows up as a mismatch in
        // the test and not as an SQL error text.
        auto r = store_.locked([&](Connection& c) {
            return from_db(c.query_one<std::string>(
                query, [](Row& row) { return row.opt_text(0).value_or("NULL"); }));
        });
        return r && *r ? **r : "none";
    }
    // "revision,hand_edited" of the meeting's minutes row.
    std::string revision(std::int64_t id) {
        // Revision 2 of minutes edited by hand reads as "2,1".
        return value("SELECT revision || ',' || hand_edited FROM minutes WHERE meeting_id = " +
                     std::to_string(id));
    }
    std::string body(std::int64_t id) {
        return value("SELECT body FROM minutes WHERE meeting_id = " + std::to_string(id));
    }
    // "what@done_at" of every mark, sorted by text.
    std::string marks(std::int64_t id) {
        // The inner SELECT sorts the rows before they are joined. group_concat gives NULL for no
        // rows, and IFNULL turns that into "", so a meeting without marks compares equal to an
        // empty text.
        return value(
            "SELECT IFNULL(group_concat(what || '@' || done_at, ' '), '') FROM (SELECT * FROM "
            "done WHERE meeting_id = " +
            std::to_string(id) + " ORDER BY what)");
    }
    // "position:speaker" of every line, in position order.
    std::string speakers(std::int64_t id) {
        // Two lines spoken by own and remote read as "0:own 1:remote".
        return value(
            "SELECT IFNULL(group_concat(position || ':' || speaker, ' '), '') FROM (SELECT * FROM "
            "transcript_lines WHERE meeting_id = " +
            std::to_string(id) + " ORDER BY position)");
    }
};

inline minutes::MinutesTask task(std::string what,
                                 std::optional<minutes::TaskOwner> who = std::nullopt,
                                 std::optional<std::string> due = std::nullopt) {
    return {std::move(what), std::move(who), std::move(due)};
}

// The agenda is the same single entry that task_rows sends with an edit, so the content after an
// edit can be compared whole with a value built here.
inline minutes::MinutesContent with_tasks(std::vector<minutes::MinutesTask> tasks) {
    minutes::MinutesContent content;
    content.agenda = {"予算"};
    content.tasks = std::move(tasks);
    return content;
}

}  // namespace sorvenda::store::testing
