/*
 * Reads and writes the stored transcript lines of meetings through SQLite. Reads for the search go
 * through a reader that prefers a connection of its own with kept statements, and otherwise
 * borrows the store's connection under its lock and prepares statements for that call. Long reads
 * are cut into bounded statements that go on from the last position read, and lookups by key or
 * span run in batches of fixed size, so one prepared text serves any list length. Edits and
 * restores share one path, which rewrites a line together with its two kept earlier texts inside a
 * transaction. The minutes columns are written separately, and tidied texts clear the basis from
 * which later edits count.
 */
#include "store/transcript_lines.h"

#include <algorithm>
#include <limits>

#include <sqlite3.h>

#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include "store/connections.h"
#include "store/kept.h"
#include "store/meetings.h"

namespace sorvenda::store {
namespace {

using transcript::Speaker;

// A negative stored time becomes 0, because a plain cast would turn -1 into the largest 64-bit
// value and put the line at an absurd time.
std::uint64_t time_from_column(std::int64_t value) {
    return value < 0 ? 0 : static_cast<std::uint64_t>(value);
}

// What an edit must know of the row before it overwrites it: the current text and both kept texts.
struct StoredLine {
    std::string text;
    std::optional<std::string> original_text;
    std::optional<std::string> minutes_basis;
};

// The kept pre-edit text for a column, or NULL when the line now holds it again.
std::optional<std::string> kept_text(const std::optional<std::string>& stored,
                                     const std::string& current, const std::string& next) {
    // A text already kept wins over the current one, so later edits don't move the starting point.
    // With "a" stored, an edit to "b" keeps "a", a further edit to "c" still keeps "a", and an
    // edit back to "a" gives NULL.
    std::string kept = stored.value_or(current);
    if (kept == next)
        return std::nullopt;
    return kept;
}

// An edit to `new_text`, or a restore to the original text when it is none.
std::expected<LineEditOutcome, StoreError> edit_line(const MeetingStore& store,
                                                     std::int64_t meeting_id,
                                                     std::uint64_t position,
                                                     std::optional<std::string_view> new_text,
                                                     LineEditSeen* seen) {
    // The body runs inside the transaction, so the row read, its update and both change markers
    // belong to one unit. NotCompleted is the answer handed over for a meeting that can't be
    // edited.
    return completed_meeting_transaction(
        store, meeting_id, LineEditOutcome::NotCompleted,
        [&](Transaction& tx) -> std::expected<LineEditOutcome, StoreError> {
            // No line is stored at a position beyond the signed range.
            if (position > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
                return LineEditOutcome::LineMissing;
            // The check above makes this cast exact; without it a huge position would wrap to a
            // negative one and could name another row.
            const auto pos = static_cast<std::int64_t>(position);
            // The marker must be taken before the UPDATE. A return of LineMissing further down
            // leaves it filled in, so the caller may use `seen` after Saved and not otherwise.
            if (seen != nullptr) {
                auto before = change_marker(store, tx, seen->tables);
                if (!before)
                    return std::unexpected(std::move(before.error()));
                seen->before = *before;
            }
            auto line = tx.conn().query_one<StoredLine>(
                "SELECT text, original_text, minutes_basis FROM transcript_lines\n"
                "                 WHERE meeting_id = ?1 AND position = ?2",
                [](Row& row) {
                    return StoredLine{row.text(0), row.opt_text(1), row.opt_text(2)};
                },
                meeting_id, pos);
            if (!line)
                return std::unexpected(StoreError::sqlite(line.error()));
            // The outer result tells a failed query from one that ran, the inner one whether the
            // row exists.
            if (!*line)
                return LineEditOutcome::LineMissing;
            const StoredLine& stored = **line;
            // A restore of a line with no original text takes its current text, so the row is
            // rewritten with the same text and the edit still answers Saved.
            const std::string next =
                new_text ? std::string(*new_text) : stored.original_text.value_or(stored.text);
            // The two kept texts start at different moments, so each is worked out on its own. If
            // "a" was edited to "b" and minutes were then made, the row has original "a" and no
            // basis; a restore writes text "a", clears the original and sets the basis to "b",
            // which shows that the minutes no longer match.
            auto updated = tx.conn().execute(
                "UPDATE transcript_lines SET text = ?3, original_text = ?4, minutes_basis = ?5\n"
                "             WHERE meeting_id = ?1 AND position = ?2",
                meeting_id, pos, next, kept_text(stored.original_text, stored.text, next),
                kept_text(stored.minutes_basis, stored.text, next));
            if (!updated)
                return std::unexpected(StoreError::sqlite(updated.error()));
            if (seen != nullptr) {
                auto after = change_marker(store, tx, seen->tables);
                if (!after)
                    return std::unexpected(std::move(after.error()));
                seen->after = *after;
                // The line is read back in the same transaction, so that `seen` holds the stored
                // values rather than the ones meant to be written. The callback fills `seen`
                // itself, and its `true` merely shows that a row came.
                auto now = tx.conn().query_one<bool>(
                    "SELECT start_ms, end_ms, speaker, text, original_text, minutes_tidied,\n"
                    "       minutes_basis, minutes_ack FROM transcript_lines\n"
                    "                 WHERE meeting_id = ?1 AND position = ?2",
                    [&](Row& row) {
                        seen->line = {
                            time_from_column(row.int64(0)), time_from_column(row.int64(1)),
                            transcript::parse_speaker(row.text(2)).value_or(Speaker::remote()),
                            row.text(3), row.opt_text(4)};
                        seen->state = {pos, row.text(3), row.opt_text(5), row.opt_text(6),
                                       row.opt_text(7)};
                        return true;
                    },
                    meeting_id, pos);
                if (!now)
                    return std::unexpected(StoreError::sqlite(now.error()));
                // An UPDATE that matches no row is no error in SQLite, so the absence of a row
                // shows up here.
                if (!*now)
                    return LineEditOutcome::LineMissing;
            }
            return LineEditOutcome::Saved;
        });
}

using RawStatement = std::unique_ptr<sqlite3_stmt, StatementFinalizer>;

// Prepares a statement for long use; the persistent flag tells SQLite that it will be kept and run
// again. The result owns the statement, which must be finalized before its connection closes.
std::expected<RawStatement, DbError> prepare_raw(Connection& conn, const char* sql) {
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v3(conn.raw(), sql, -1, SQLITE_PREPARE_PERSISTENT, &stmt, nullptr) !=
        SQLITE_OK) {
        // SQLite leaves the pointer null when preparing fails, and finalizing null does nothing,
        // so the connection's error is still there to be read next.
        sqlite3_finalize(stmt);
        return std::unexpected(conn.last_error());
    }
    return RawStatement(stmt);
}

// Leaves a kept statement ready for its next run, however the run ends.
struct ResetOnExit {
    sqlite3_stmt* stmt;
    // The reset ends the run, and with it the read lock a half-stepped statement would go on
    // holding. A reset leaves bindings in place, so they are cleared separately: a short batch of
    // keys relies on its unused parameters being NULL, not the values of the batch before.
    ~ResetOnExit() {
        sqlite3_reset(stmt);
        sqlite3_clear_bindings(stmt);
    }
};

// Steps `stmt` to its end, calling `row` at each row.
template <class Row>
std::expected<void, DbError> each_row(Connection& conn, sqlite3_stmt* stmt, Row&& row) {
    // Leaves the statement unreset at the end or on an error; callers hold a ResetOnExit for that.
    // Column views taken in `row` become invalid at the next step.
    for (;;) {
        const int rc = sqlite3_step(stmt);
        if (rc == SQLITE_DONE)
            return {};
        if (rc != SQLITE_ROW)
            return std::unexpected(conn.last_error());
        row();
    }
}

// A text column straight from SQLite's buffer, good until the next step.
std::string_view text_column(sqlite3_stmt* stmt, int column) {
    // The text must be asked for before the byte count, since the first call may convert the value
    // to UTF-8 and change its length. The explicit count keeps NUL bytes within a text, and a NULL
    // column gives an empty view.
    const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt, column));
    const auto bytes = static_cast<std::size_t>(sqlite3_column_bytes(stmt, column));
    return text == nullptr ? std::string_view() : std::string_view(text, bytes);
}

// Meetings whose lines one statement reads; a shorter list repeats its last meeting.
constexpr std::size_t kManyMeetings = 32;

constexpr std::size_t kManyLines = LineTextReader::kStatementLines;

// The rows come by meeting id and position, at most kManyLines of them (?33).
std::string many_line_texts_sql() {
    // The ids take ?1 to ?32 and the limit ?33. Ordering by meeting and then position is what lets
    // the reader walk its sorted ids once and go on from a single position.
    std::string sql =
        "SELECT meeting_id, start_ms, text, position FROM transcript_lines WHERE meeting_id IN (";
    for (std::size_t i = 1; i <= kManyMeetings; ++i)
        sql += fmt::format("{}?{}", i == 1 ? "" : ",", i);
    sql += fmt::format(") ORDER BY meeting_id, position LIMIT ?{}", kManyMeetings + 1);
    return sql;
}

// One meeting's first lines, as the statement of many reads them, without its list of ids.
constexpr const char* kFirstLinesSql =
    "SELECT meeting_id, start_ms, text, position FROM transcript_lines\n"
    "             WHERE meeting_id = ?1 ORDER BY position LIMIT ?2";

// The rest of a meeting whose read stopped at the limit: its lines after the last one read.
constexpr const char* kRestOfLinesSql =
    "SELECT meeting_id, start_ms, text, position FROM transcript_lines\n"
    "             WHERE meeting_id = ?1 AND position > ?2 ORDER BY position LIMIT ?3";

// Frees copies made by sqlite3_value_dup, which belong to the caller, unlike the column values
// they come from.
struct ValueFree {
    void operator()(sqlite3_value* value) const { sqlite3_value_free(value); }
};
using Value = std::unique_ptr<sqlite3_value, ValueFree>;

// Steps a statement of the two above into `add(meeting_id)`'s lines; how many rows it gave, and
// in `last` the position of the last when it gave kManyLines (the limit: there may be more). A
// position is kept as stored, of whatever type, so that the next read starts right after it.
template <class Add>
std::expected<std::size_t, DbError> run_line_rows(Connection& conn, sqlite3_stmt* stmt, Value& last,
                                                  Add&& add) {
    // Rows are counted even when `add` answers null for them, because the limit in the SQL counts
    // them too. `last` must be empty on entry, or an old value would pass for a new stop.
    std::size_t rows = 0;
    auto read = each_row(conn, stmt, [&] {
        if (search::LineTexts* out = add(sqlite3_column_int64(stmt, 0)))
            out->add(text_column(stmt, 2), time_from_column(sqlite3_column_int64(stmt, 1)));
        if (++rows == kManyLines)
            last.reset(sqlite3_value_dup(sqlite3_column_value(stmt, 3)));
    });
    if (!read)
        return std::unexpected(std::move(read.error()));
    // A full read with no `last` means the copy could not be allocated. Reporting it matters,
    // since an empty `last` would otherwise read as "no more lines" and cut the meeting short.
    if (rows == kManyLines && !last)
        return std::unexpected(DbError{SQLITE_NOMEM, sqlite3_errstr(SQLITE_NOMEM)});
    return rows;
}

// Borrowed pointers: the kept statements or the local ones of the caller own them and must outlive
// the read.
struct LineStatements {
    sqlite3_stmt* many;
    sqlite3_stmt* first;
    sqlite3_stmt* rest;
};

// Every meeting's lines, in id order, up to kManyMeetings meetings and kManyLines lines a
// statement, as many meetings as hold about kManyLines by the lines the meetings read before had;
// a meeting with more goes on from where its statement stopped. A meeting named twice gets its
// copy after.
std::expected<void, StoreError> read_lines_on(Connection& conn, LineStatements stmts,
                                              std::span<const std::int64_t> meeting_ids,
                                              std::span<search::LineTexts> out) {
    // Any error ends the whole read; meetings already read stay filled in `out`, so a failed call
    // leaves a partial result.
    const auto failed = [](DbError error) {
        return std::unexpected(StoreError::sqlite(std::move(error)));
    };
    // Pairs of meeting id and place in `out`. Sorting them puts equal ids side by side with the
    // lowest place first, and matches the order in which rows arrive. For ids 7, 3, 7 it gives
    // (3,1), (7,0), (7,2).
    std::vector<std::pair<std::int64_t, std::size_t>> by_id;
    by_id.reserve(meeting_ids.size());
    for (std::size_t i = 0; i < meeting_ids.size(); ++i) {
        out[i].clear();
        by_id.emplace_back(meeting_ids[i], i);
    }
    std::sort(by_id.begin(), by_id.end());
    // The meetings' first places in by_id, each id once.
    std::vector<std::size_t> firsts;
    for (std::size_t i = 0; i < by_id.size(); ++i) {
        if (i == 0 || by_id[i].first != by_id[i - 1].first)
            firsts.push_back(i);
    }
    // The first round tries the full 32 meetings, since nothing is known yet of their length.
    std::size_t next = kManyMeetings;
    for (std::size_t first = 0; first < firsts.size();) {
        const std::size_t count = std::min(next, firsts.size() - first);
        // The id of the k-th distinct meeting of this round; `k` must stay below `count`.
        const auto id_of = [&](std::size_t k) { return by_id[firsts[first + k]].first; };
        Value last;
        std::size_t rows = 0;
        // How many meetings this round finishes: all it asked for, unless the limit stops it
        // earlier.
        std::size_t done = count;
        {
            // A meeting alone is read by the statement of one.
            sqlite3_stmt* stmt = count == 1 ? stmts.first : stmts.many;
            // The enclosing block ends this run before the rest is read, so that the first
            // statement doesn't hold its read open across the later ones.
            const ResetOnExit reset{stmt};
            const int ids = count == 1 ? 1 : static_cast<int>(kManyMeetings);
            for (int i = 0; i < ids; ++i) {
                // Places beyond the list repeat the last id. A repeated value in an IN list
                // doesn't repeat rows, so the padding adds nothing.
                if (sqlite3_bind_int64(stmt, i + 1,
                                       id_of(std::min(static_cast<std::size_t>(i), count - 1))) !=
                    SQLITE_OK)
                    return failed(conn.last_error());
            }
            // The limit follows the ids: ?33 for the statement of many, ?2 for the statement of
            // one.
            if (sqlite3_bind_int64(stmt, ids + 1, static_cast<sqlite3_int64>(kManyLines)) !=
                SQLITE_OK)
                return failed(conn.last_error());
            std::size_t at = 0;
            auto read = run_line_rows(conn, stmt, last, [&](std::int64_t id) {
                // Ids rise on both sides, so `at` never moves back. Meetings without lines are
                // stepped over and keep the empty entry they were cleared to.
                while (at < count && id_of(at) < id)
                    ++at;
                return at < count && id_of(at) == id ? &out[by_id[firsts[first + at]].second]
                                                     : nullptr;
            });
            if (!read)
                return failed(std::move(read.error()));
            // With five meetings of 400 lines each, the limit of 1,024 falls in the third, so `at`
            // is 2 and `done` becomes 3. The other two are left to the next round.
            rows = *read;
            // Cut short by the limit: the meetings after the last row's are read next.
            if (last)
                done = std::min(at + 1, count);
        }
        // The last meeting read goes on from where the limit stopped it.
        search::LineTexts& rest_out = out[by_id[firsts[first + done - 1]].second];
        const std::int64_t rest_id = id_of(done - 1);
        // Reads the remaining lines in steps of up to 1,024. In the example one step brings the
        // third meeting's last 176. A meeting that ends exactly at the limit costs one more
        // statement, which finds no row and ends the loop.
        while (last) {
            const ResetOnExit reset{stmts.rest};
            if (sqlite3_bind_int64(stmts.rest, 1, rest_id) != SQLITE_OK ||
                sqlite3_bind_value(stmts.rest, 2, last.get()) != SQLITE_OK ||
                sqlite3_bind_int64(stmts.rest, 3, static_cast<sqlite3_int64>(kManyLines)) !=
                    SQLITE_OK)
                return failed(conn.last_error());
            // Must be emptied after binding, which took its own copy, and before the run: a short
            // read doesn't set it, and the old value would keep the loop going for ever.
            last.reset();
            auto read = run_line_rows(conn, stmts.rest, last, [&](std::int64_t id) {
                return id == rest_id ? &rest_out : nullptr;
            });
            if (!read)
                return failed(std::move(read.error()));
            rows += *read;
        }
        // Copies are made once the meeting is complete, its rest included; done earlier, a
        // repeated id would get a shortened text. `end` is where the next distinct id starts.
        for (std::size_t k = first; k < first + done; ++k) {
            const std::size_t end = k + 1 < firsts.size() ? firsts[k + 1] : by_id.size();
            for (std::size_t i = firsts[k] + 1; i < end; ++i)
                out[by_id[i].second] = out[by_id[firsts[k]].second];
        }
        // Sizes the next round from this one: 3 meetings with 1,200 rows give 1024 * 3 / 1200, so
        // 2. Rounds without rows divide by 1 and end at the cap of 32, and one very long meeting
        // gives 0, raised to 1 so that the loop still advances.
        next = std::clamp<std::size_t>(kManyLines * done / std::max<std::size_t>(rows, 1), 1,
                                       kManyMeetings);
        first += done;
    }
    return {};
}

// Keys whose lines one statement reads; a shorter batch leaves the rest of its keys null, which
// no line's equals. Each key comes with its place in the batch, so that the rows need not come in
// the keys' order.
constexpr std::size_t kKeysPerRead = 128;

// Each row of VALUES holds its place and two parameters, so place 1 is (1,?3,?4). SQLite doesn't
// reorder a CROSS JOIN, which makes the keys the outer loop and looks lines up per key instead of
// walking the table.
std::string line_keys_sql() {
    std::string sql = "SELECT k.column1, t.start_ms, t.text FROM (VALUES ";
    for (std::size_t i = 0; i < kKeysPerRead; ++i)
        sql += fmt::format("{}({},?{},?{})", i == 0 ? "" : ",", i, 2 * i + 1, 2 * i + 2);
    sql +=
        ") AS k CROSS JOIN transcript_lines AS t "
        "ON t.meeting_id = k.column2 AND t.position = k.column3";
    return sql;
}

// The lines of up to kKeysPerRead keys from `first` on, by one run of the statement.
std::expected<void, DbError> run_line_keys(
    Connection& conn, sqlite3_stmt* stmt, std::span<const LineKey> keys, std::size_t first,
    const std::function<void(std::size_t, std::uint64_t, std::string_view)>& each) {
    const ResetOnExit reset{stmt};
    // `first` must lie below the number of keys, or the subtraction would wrap; the batch loop
    // sees to that.
    const std::size_t count = std::min(kKeysPerRead, keys.size() - first);
    for (std::size_t i = 0; i < count; ++i) {
        const int at = static_cast<int>(2 * i + 1);
        if (sqlite3_bind_int64(stmt, at, keys[first + i].meeting_id) != SQLITE_OK ||
            sqlite3_bind_int64(stmt, at + 1, keys[first + i].position) != SQLITE_OK)
            return std::unexpected(conn.last_error());
    }
    // The column gives the place within the batch, and adding `first` turns it into the place in
    // `keys`: place 1 of the batch that starts at 128 is key 129. Unbound keys match no line, so
    // no place beyond `count` comes back.
    return each_row(conn, stmt, [&] {
        each(first + static_cast<std::size_t>(sqlite3_column_int64(stmt, 0)),
             time_from_column(sqlite3_column_int64(stmt, 1)), text_column(stmt, 2));
    });
}

// Spans of one meeting's lines counted by one statement, as keys are read.
std::string line_counts_sql() {
    // The count is a subquery per span, so a span without lines still gives a row, with 0. An end
    // at or before the start counts 0 as well.
    std::string sql =
        "SELECT k.column1, (SELECT count(*) FROM transcript_lines WHERE meeting_id = k.column2 "
        "AND position >= k.column3 AND position < k.column4) FROM (VALUES ";
    for (std::size_t i = 0; i < kKeysPerRead; ++i)
        sql += fmt::format("{}({},?{},?{},?{})", i == 0 ? "" : ",", i, 3 * i + 1, 3 * i + 2,
                           3 * i + 3);
    sql += ") AS k";
    return sql;
}

std::expected<void, DbError> run_line_counts(Connection& conn, sqlite3_stmt* stmt,
                                             std::span<const LineTextReader::Span> spans,
                                             std::size_t first, std::vector<std::size_t>& counts) {
    // Clears the parameters after the run, so a last, shorter batch leaves its unused spans NULL.
    const ResetOnExit reset{stmt};
    const std::size_t count = std::min(kKeysPerRead, spans.size() - first);
    for (std::size_t i = 0; i < count; ++i) {
        const int at = static_cast<int>(3 * i + 1);
        const auto& span = spans[first + i];
        if (sqlite3_bind_int64(stmt, at, span.meeting_id) != SQLITE_OK ||
            sqlite3_bind_int64(stmt, at + 1, span.from) != SQLITE_OK ||
            sqlite3_bind_int64(stmt, at + 2, span.to) != SQLITE_OK)
            return std::unexpected(conn.last_error());
    }
    return each_row(conn, stmt, [&] {
        const auto at = static_cast<std::size_t>(sqlite3_column_int64(stmt, 0));
        // Unused spans give rows too, unlike unused keys, and must be dropped here. Of 130 spans
        // the second batch uses places 0 and 1; place 2 would write to counts[130], past the end.
        if (at < count)
            counts[first + at] = static_cast<std::size_t>(sqlite3_column_int64(stmt, 1));
    });
}

}  // namespace

// The reader's own connection with the statements kept on it. It exists just when that connection
// was opened, so a null `own_` is the sign to use the store's.
struct LineTextReader::Own {
    BesideConnection beside;
    // Declared after `beside`: finalized before the connection is given back. Each is prepared
    // when first asked for: a search the index answers with no line reads none of them.
    RawStatement many;
    RawStatement first;
    RawStatement rest;
    RawStatement keys;
    RawStatement counts;

    // Relies on the constructor having checked that the connection is there.
    Connection& conn() { return *beside.own(); }

    // The kept statement `slot` of `sql`, prepared on first use; null when it cannot be.
    sqlite3_stmt* kept(RawStatement Own::*slot, const char* sql) {
        // A failed prepare leaves the slot empty, so the next call tries again.
        RawStatement& statement = this->*slot;
        if (!statement) {
            auto prepared = prepare_raw(conn(), sql);
            if (!prepared)
                return nullptr;
            statement = std::move(*prepared);
        }
        return statement.get();
    }
};

// Failing to open a connection is not an error here: `own_` stays null and the reads go through
// the store's.
LineTextReader::LineTextReader(const MeetingStore& store) : store_(store) {
    BesideConnection beside(store);
    if (beside.own() == nullptr)
        return;
    own_ = std::make_unique<Own>(Own{std::move(beside), {}, {}, {}, {}, {}});
}

// Defined here because destroying the unique_ptr needs the complete type of Own, which the header
// merely declares.
LineTextReader::~LineTextReader() = default;

std::expected<void, StoreError> LineTextReader::read(std::int64_t meeting_id,
                                                     search::LineTexts& out) {
    // One meeting is a list of one, read straight into the caller's object.
    const std::int64_t ids[] = {meeting_id};
    return read_lines(ids, std::span(&out, 1));
}

std::expected<void, StoreError> LineTextReader::read_many(std::span<const std::int64_t> meeting_ids,
                                                          std::vector<search::LineTexts>& out) {
    // Entries already in `out` are reused and cleared later, so what they held doesn't mix with
    // the new lines.
    out.resize(meeting_ids.size());
    return read_lines(meeting_ids, out);
}

std::expected<void, StoreError> LineTextReader::read_lines(
    std::span<const std::int64_t> meeting_ids, std::span<search::LineTexts> out) {
    static const std::string kManySql = many_line_texts_sql();
    store_.text_index().searching();
    // Statements that cannot be prepared beside the store are prepared on the store's own.
    if (own_) {
        // All three statements are needed, as a read may pass from one to another. If one can't be
        // prepared, the whole read moves to the store's connection.
        sqlite3_stmt* many = own_->kept(&Own::many, kManySql.c_str());
        sqlite3_stmt* first = own_->kept(&Own::first, kFirstLinesSql);
        sqlite3_stmt* rest = own_->kept(&Own::rest, kRestOfLinesSql);
        if (many != nullptr && first != nullptr && rest != nullptr)
            return read_lines_on(own_->conn(), {many, first, rest}, meeting_ids, out);
    }
    // The lock is held for the complete list here, not per statement, and the three statements are
    // finalized before it is released.
    return store_.locked([&](Connection& conn) -> std::expected<void, StoreError> {
        auto many = prepare_raw(conn, kManySql.c_str());
        if (!many)
            return std::unexpected(StoreError::sqlite(many.error()));
        auto first = prepare_raw(conn, kFirstLinesSql);
        if (!first)
            return std::unexpected(StoreError::sqlite(first.error()));
        auto rest = prepare_raw(conn, kRestOfLinesSql);
        if (!rest)
            return std::unexpected(StoreError::sqlite(rest.error()));
        return read_lines_on(conn, {many->get(), first->get(), rest->get()}, meeting_ids, out);
    });
}

void LineTextReader::in_one_read(const std::function<void()>& reads) {
    // Without a connection of its own, or when the transaction can't begin, the work still runs,
    // just with no shared read.
    if (!own_ || !own_->beside.begin_read()) {
        reads();
        return;
    }
    // Ends the transaction even if `reads` throws. When `reads` already called end_read itself,
    // this is a second call, which the connection's end_read has to accept.
    struct EndOnExit {
        LineTextReader& reader;
        ~EndOnExit() { reader.end_read(); }
    } end{*this};
    reads();
}

void LineTextReader::end_read() {
    if (own_)
        own_->beside.end_read();
}

// Runs `f` on the reader's own connection without the store lock, or on the store's under it.
template <class F>
auto LineTextReader::on_connection(F&& f) -> std::invoke_result_t<F, Connection&> {
    if (own_)
        return f(own_->conn());
    return store_.locked(f);
}

// The index is asked on the connection that also reads the lines, so within one read transaction
// both see the same state of the file.
std::expected<std::optional<LineCandidates>, StoreError> LineTextReader::lines_that_may_hold(
    std::span<const std::u32string_view> texts) {
    return on_connection(
        [&](Connection& conn) { return store_.text_index().candidates(conn, texts); });
}

template <class Slot, class Read>
std::expected<void, StoreError> LineTextReader::in_batches(Slot slot, const std::string& sql,
                                                           std::size_t count, Read&& read) {
    // Stops at the first failing batch; results of earlier batches have already been handed out.
    const auto run = [&](Connection& conn, sqlite3_stmt* stmt) -> std::expected<void, StoreError> {
        for (std::size_t first = 0; first < count; first += kKeysPerRead) {
            if (auto done = read(conn, stmt, first); !done)
                return std::unexpected(StoreError::sqlite(std::move(done.error())));
        }
        return {};
    };
    // A failed prepare on the reader's own connection is returned as the error here, while
    // read_lines falls back to the store's connection.
    if (own_) {
        RawStatement& kept = (*own_).*slot;
        if (!kept) {
            auto prepared = prepare_raw(own_->conn(), sql.c_str());
            if (!prepared)
                return std::unexpected(StoreError::sqlite(prepared.error()));
            kept = std::move(*prepared);
        }
        return run(own_->conn(), kept.get());
    }
    // Callbacks given to the read run under the store lock on this path, so they should be short
    // and not ask the store for that lock.
    return store_.locked([&](Connection& conn) -> std::expected<void, StoreError> {
        auto statement = prepare_raw(conn, sql.c_str());
        if (!statement)
            return std::unexpected(StoreError::sqlite(statement.error()));
        return run(conn, statement->get());
    });
}

std::expected<void, StoreError> LineTextReader::read_keys(
    std::span<const LineKey> keys,
    const std::function<void(std::size_t, std::uint64_t, std::string_view)>& each) {
    // Returns before anything is prepared or locked.
    if (keys.empty())
        return {};
    static const std::string kSql = line_keys_sql();
    // 130 keys take two runs, starting at 0 and 128, and the second binds two keys.
    return in_batches(&Own::keys, kSql, keys.size(),
                      [&](Connection& conn, sqlite3_stmt* stmt, std::size_t first) {
                          return run_line_keys(conn, stmt, keys, first, each);
                      });
}

std::expected<void, StoreError> LineTextReader::count_lines(std::span<const Span> spans,
                                                            std::vector<std::size_t>& counts) {
    // Zeroed before any return, so the result has one entry per span even if a batch fails.
    counts.assign(spans.size(), 0);
    if (spans.empty())
        return {};
    static const std::string kSql = line_counts_sql();
    return in_batches(&Own::counts, kSql, spans.size(),
                      [&](Connection& conn, sqlite3_stmt* stmt, std::size_t first) {
                          return run_line_counts(conn, stmt, spans, first, counts);
                      });
}

std::expected<std::vector<transcript::TranscriptLine>, StoreError> read_transcript_lines(
    const MeetingStore& store, std::int64_t meeting_id, std::vector<std::int64_t>* positions) {
    // Cleared before the query, so a failed read doesn't leave another meeting's positions. Each
    // row then adds one position and one line, which keeps the two lists aligned by index.
    if (positions != nullptr)
        positions->clear();
    return store.locked([&](Connection& conn) {
        return from_db(conn.query<transcript::TranscriptLine>(
            "SELECT start_ms, end_ms, speaker, text, original_text, position FROM transcript_lines\n"
            "             WHERE meeting_id = ?1 ORDER BY position",
            [&](Row& row) {
                if (positions != nullptr)
                    positions->push_back(row.int64(5));
                return transcript::TranscriptLine{
                    time_from_column(row.int64(0)), time_from_column(row.int64(1)),
                    transcript::parse_speaker(row.text(2)).value_or(Speaker::remote()), row.text(3),
                    row.opt_text(4)};
            },
            meeting_id));
    });
}

std::expected<std::vector<LineMinutesState>, StoreError> read_line_minutes_state(
    const MeetingStore& store, std::int64_t meeting_id) {
    // The columns are selected in the order of the struct's fields, since the braces below fill
    // them by place.
    return store.locked([&](Connection& conn) {
        return from_db(conn.query<LineMinutesState>(
            "SELECT position, text, minutes_tidied, minutes_basis, minutes_ack FROM "
            "transcript_lines\n"
            "             WHERE meeting_id = ?1 ORDER BY position",
            [](Row& row) {
                return LineMinutesState{row.int64(0), row.text(1), row.opt_text(2), row.opt_text(3),
                                        row.opt_text(4)};
            },
            meeting_id));
    });
}

std::expected<LineEditOutcome, StoreError> write_line_edit(const MeetingStore& store,
                                                           std::int64_t meeting_id,
                                                           std::uint64_t position,
                                                           std::string_view new_text,
                                                           LineEditSeen* seen) {
    // An empty `new_text` is still an edit, to an empty line; a restore is marked by the missing
    // optional, not by an empty text.
    return edit_line(store, meeting_id, position, new_text, seen);
}

std::expected<LineEditOutcome, StoreError> restore_line_text(const MeetingStore& store,
                                                             std::int64_t meeting_id,
                                                             std::uint64_t position,
                                                             LineEditSeen* seen) {
    return edit_line(store, meeting_id, position, std::nullopt, seen);
}

std::expected<void, StoreError> write_minutes_acks(
    const MeetingStore& store, std::int64_t meeting_id,
    const std::vector<std::pair<std::int64_t, std::string>>& acks) {
    // Doesn't ask whether the meeting is completed, unlike an edit. If a position is listed twice,
    // the later text stays.
    return store.transaction([&](Transaction& tx) -> std::expected<void, StoreError> {
        for (const auto& [position, text] : acks) {
            auto updated = tx.conn().execute(
                "UPDATE transcript_lines SET minutes_ack = ?3 WHERE meeting_id = ?1 AND position = "
                "?2",
                meeting_id, position, text);
            if (!updated)
                return std::unexpected(StoreError::sqlite(updated.error()));
        }
        return {};
    });
}

std::expected<void, StoreError> write_tidied_lines(Transaction& tx, std::int64_t meeting_id,
                                                   const std::vector<std::string>& tidied_texts) {
    // The i-th line in position order, which is position i unless another program deleted one.
    auto positions = tx.conn().query<std::int64_t>(
        "SELECT position FROM transcript_lines WHERE meeting_id = ?1 ORDER BY position",
        [](Row& row) { return row.int64(0); }, meeting_id);
    if (!positions)
        return std::unexpected(StoreError::sqlite(positions.error()));
    // The shorter list decides. With positions 0, 1, 3 and three texts, the third text goes to
    // position 3; using the index as position would look for 2 and lose it.
    const std::size_t count = std::min(positions->size(), tidied_texts.size());
    for (std::size_t i = 0; i < count; ++i) {
        // Clearing the basis makes the line's present text the new starting point: the next edit
        // finds NULL there and keeps the text it replaces. An UPDATE gives no rows, so the
        // callback just supplies a type.
        auto updated = tx.conn().query_cached<bool>(
            "UPDATE transcript_lines\n"
            "             SET minutes_tidied = ?3, minutes_basis = NULL, minutes_ack = NULL\n"
            "             WHERE meeting_id = ?1 AND position = ?2",
            [](Row&) { return true; }, meeting_id, (*positions)[i], tidied_texts[i]);
        // Lines updated before the error stay changed in the open transaction, so it is for the
        // caller to roll back.
        if (!updated)
            return std::unexpected(StoreError::sqlite(updated.error()));
    }
    return {};
}

}  // namespace sorvenda::store
