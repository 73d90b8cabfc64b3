#include "store/text_index.h"

#include <algorithm>
#include <iterator>
#include <limits>
#include <string>

#include <fmt/format.h>

#include "meeting_core/search/search.h"
#include "store/text_tokenizer.h"

namespace sorvenda::store {
namespace {

// A row of the index is named by its line's key, not by the line's rowid, which a VACUUM may
// renumber: meeting_id · 2^12 + position for the first 4,096 lines of a meeting (so that the rows
// of a term's neighbouring meetings lie close, and their deltas take few bytes), 2^62 + meeting_id
// · 2^20 + position for the lines after them. A line whose key fits neither stays pending: always
// a candidate.
constexpr int kNearBits = 12;
constexpr int kFarBits = 20;
constexpr std::int64_t kNearPositions = std::int64_t{1} << kNearBits;
constexpr std::int64_t kMaxPosition = (std::int64_t{1} << kFarBits) - 1;
constexpr std::int64_t kMaxMeeting = (std::int64_t{1} << (62 - kFarBits)) - 1;
constexpr std::int64_t kFar = std::int64_t{1} << 62;

std::int64_t row_of(LineKey key) {
    if (key.position < kNearPositions)
        return key.meeting_id << kNearBits | key.position;
    return kFar + (key.meeting_id << kFarBits | key.position);
}
LineKey key_of(std::int64_t row) {
    if (row >= kFar)
        return {(row - kFar) >> kFarBits, (row - kFar) & kMaxPosition};
    return {row >> kNearBits, row & (kNearPositions - 1)};
}

// The same in SQL, of the key's columns `m` and `p`; and whether the key fits.
std::string row_sql(std::string_view m, std::string_view p) {
    return fmt::format("CASE WHEN {1} < {2} THEN {0} * {2} + {1} ELSE {3} + {0} * {4} + {1} END", m,
                       p, kNearPositions, kFar, kMaxPosition + 1);
}
std::string fits_sql(std::string_view m, std::string_view p) {
    return fmt::format(
        "(typeof({0}) = 'integer' AND typeof({1}) = 'integer' AND {0} BETWEEN 0 AND {2} AND {1} "
        "BETWEEN 0 AND {3})",
        m, p, kMaxMeeting, kMaxPosition);
}

// The triggers are plain SQL, so that any program writing the lines logs what it wrote.
const std::string kSchema = fmt::format(R"sql(
CREATE TABLE IF NOT EXISTS line_text_pending (
    meeting_id INTEGER NOT NULL,
    position INTEGER NOT NULL,
    PRIMARY KEY (meeting_id, position)
) WITHOUT ROWID;
CREATE TABLE IF NOT EXISTS line_text_build (next_meeting INTEGER NOT NULL);
CREATE VIRTUAL TABLE IF NOT EXISTS line_text_index USING fts5(
    text, tokenize = '{}', detail = none, columnsize = 0
);
CREATE TRIGGER IF NOT EXISTS line_text_pending_insert AFTER INSERT ON transcript_lines BEGIN
    INSERT OR IGNORE INTO line_text_pending (meeting_id, position)
        VALUES (new.meeting_id, new.position);
END;
CREATE TRIGGER IF NOT EXISTS line_text_pending_delete AFTER DELETE ON transcript_lines BEGIN
    INSERT OR IGNORE INTO line_text_pending (meeting_id, position)
        VALUES (old.meeting_id, old.position);
END;
CREATE TRIGGER IF NOT EXISTS line_text_pending_update
    AFTER UPDATE OF meeting_id, position, text ON transcript_lines BEGIN
    INSERT OR IGNORE INTO line_text_pending (meeting_id, position)
        VALUES (old.meeting_id, old.position);
    INSERT OR IGNORE INTO line_text_pending (meeting_id, position)
        VALUES (new.meeting_id, new.position);
END;
)sql",
                                        kLineTextTokenizer);

// Runs `f` inside the caller's transaction, or inside one of its own begun with `begin`.
template <class F>
auto in_transaction(Connection& conn, const char* begin, F&& f) -> decltype(f()) {
    if (!conn.autocommit())
        return f();
    if (auto begun = conn.execute_batch(begin); !begun)
        return std::unexpected(begun.error());
    auto result = f();
    if (result) {
        if (auto committed = conn.execute_batch("COMMIT"); !committed)
            result = std::unexpected(committed.error());
    }
    if (!conn.autocommit())
        (void)conn.execute_batch("ROLLBACK");
    return result;
}

// A quoted string of the query language: the tokenizer takes it as one token as it is.
void append_token(std::string& out, std::string_view token) {
    out += '"';
    for (const char c : token) {
        if (c == '"')
            out += '"';
        out += c;
    }
    out += '"';
}

// A pattern's letter at either end may fold with its neighbour in a line (a half-width letter
// and a voicing mark become one letter): only the letters within are looked up.
std::u32string_view inner_letters(std::u32string_view text) {
    const auto mark = [](char32_t c) { return c == 0xFF9E || c == 0xFF9F; };
    const auto half_width_letter = [](char32_t c) { return c >= 0xFF66 && c <= 0xFF9D; };
    if (!text.empty() && mark(text.front()))
        text.remove_prefix(1);
    if (!text.empty() && half_width_letter(text.back()))
        text.remove_suffix(1);
    return text;
}

// Beyond this many pairs a text's candidates are few already.
constexpr std::size_t kMaxPairs = 12;

// The queries of the lines that may hold each of `texts`, each once; none when a text cannot be
// looked up.
std::optional<std::vector<std::string>> match_expressions(
    std::span<const std::u32string_view> texts) {
    std::vector<std::string> out;
    std::u32string folded;
    std::string token;
    for (const auto text : texts) {
        search::fold_for_search_into(inner_letters(text), folded);
        if (folded.empty() || folded.find(U'\0') != std::u32string::npos)
            return std::nullopt;
        std::string query;
        if (folded.size() == 1) {
            line_text_token(folded, 0, token);
            append_token(query, token);
            query += '*';
        } else {
            std::vector<std::string> pairs;
            for (std::size_t at = 0; at + 1 < folded.size() && pairs.size() < kMaxPairs; ++at) {
                line_text_token(folded, at, token);
                if (std::ranges::find(pairs, token) == pairs.end())
                    pairs.push_back(token);
            }
            for (std::size_t k = 0; k < pairs.size(); ++k) {
                if (k > 0)
                    query += " AND ";
                append_token(query, pairs[k]);
            }
        }
        if (std::ranges::find(out, query) == out.end())
            out.push_back(std::move(query));
    }
    if (out.empty())
        return std::nullopt;
    return out;
}

std::expected<bool, DbError> building(Connection& conn) {
    auto row =
        conn.query_one<bool>("SELECT 1 FROM line_text_build LIMIT 1", [](Row&) { return true; });
    if (!row)
        return std::unexpected(row.error());
    return row->has_value();
}

}  // namespace

std::expected<void, DbError> create_text_index(Connection& conn) {
    return in_transaction(conn, "BEGIN IMMEDIATE", [&]() -> std::expected<void, DbError> {
        auto existed =
            conn.query_one<bool>("SELECT 1 FROM sqlite_schema WHERE name = 'line_text_index'",
                                 [](Row&) { return true; });
        if (!existed)
            return std::unexpected(existed.error());
        if (auto made = conn.execute_batch(kSchema); !made)
            return made;
        if (*existed)
            return {};
        // Lines stored before the index are indexed from the first meeting on; while a row
        // here names where the build goes on, the index does not answer. From the least
        // integer: another program's first id may be a fraction, or no number.
        return conn.execute_batch(
            "INSERT INTO line_text_build (next_meeting)\n"
            "    SELECT -9223372036854775808 WHERE EXISTS (SELECT 1 FROM transcript_lines);");
    });
}

std::expected<bool, DbError> text_index_ready(Connection& conn) {
    auto built = building(conn);
    if (!built)
        return std::unexpected(built.error());
    return !*built;
}

std::expected<void, DbError> log_own_line_writes(Connection& conn) {
    // TEMP: the connection's own, gone with it; the file's schema is not touched.
    return conn.execute_batch(R"sql(
CREATE TEMP TABLE IF NOT EXISTS line_text_own (
    meeting_id INTEGER NOT NULL,
    position INTEGER NOT NULL,
    PRIMARY KEY (meeting_id, position)
) WITHOUT ROWID;
CREATE TEMP TRIGGER IF NOT EXISTS line_text_own_insert AFTER INSERT ON main.transcript_lines BEGIN
    INSERT OR IGNORE INTO line_text_own (meeting_id, position)
        VALUES (new.meeting_id, new.position);
END;
CREATE TEMP TRIGGER IF NOT EXISTS line_text_own_delete AFTER DELETE ON main.transcript_lines BEGIN
    INSERT OR IGNORE INTO line_text_own (meeting_id, position)
        VALUES (old.meeting_id, old.position);
END;
CREATE TEMP TRIGGER IF NOT EXISTS line_text_own_update
    AFTER UPDATE OF meeting_id, position, text ON main.transcript_lines BEGIN
    INSERT OR IGNORE INTO line_text_own (meeting_id, position)
        VALUES (old.meeting_id, old.position);
    INSERT OR IGNORE INTO line_text_own (meeting_id, position)
        VALUES (new.meeting_id, new.position);
END;
)sql");
}

std::expected<void, DbError> index_pending_lines(Connection& conn) {
    // One statement each for all the keys: FTS5 writes out what it holds at every statement of a
    // transaction, so a statement a line would leave hundreds of small pieces of index.
    static const std::string kSteps[] = {
        fmt::format("DELETE FROM line_text_index WHERE rowid IN (\n"
                    "    SELECT {} FROM temp.line_text_own WHERE {})",
                    row_sql("meeting_id", "position"), fits_sql("meeting_id", "position")),
        fmt::format("INSERT INTO line_text_index (rowid, text)\n"
                    "    SELECT {}, l.text FROM temp.line_text_own p JOIN transcript_lines l\n"
                    "        ON l.meeting_id = p.meeting_id AND l.position = p.position\n"
                    "    WHERE {}",
                    row_sql("l.meeting_id", "l.position"), fits_sql("p.meeting_id", "p.position")),
        fmt::format("DELETE FROM line_text_pending WHERE {} AND (meeting_id, position) IN (\n"
                    "    SELECT meeting_id, position FROM temp.line_text_own)",
                    fits_sql("meeting_id", "position")),
        "DELETE FROM temp.line_text_own",
    };
    for (const std::string& sql : kSteps) {
        auto done = conn.query_cached<bool>(sql, [](Row&) { return true; });
        if (!done)
            return std::unexpected(done.error());
    }
    return {};
}

std::expected<std::size_t, DbError> take_pending_lines(Connection& conn, std::size_t keys) {
    static const std::string kTake = fmt::format(
        "INSERT OR IGNORE INTO temp.line_text_own (meeting_id, position)\n"
        "    SELECT meeting_id, position FROM line_text_pending WHERE {}\n"
        "    ORDER BY meeting_id, position LIMIT ?1",
        fits_sql("meeting_id", "position"));
    auto taken = conn.execute(kTake, static_cast<std::int64_t>(keys));
    if (!taken)
        return std::unexpected(taken.error());
    return static_cast<std::size_t>(*taken);
}

std::expected<std::optional<std::vector<LineKey>>, DbError> lines_that_may_hold(
    Connection& conn, std::span<const std::u32string_view> texts) {
    using Answer = std::optional<std::vector<LineKey>>;
    const auto matches = match_expressions(texts);
    if (!matches)
        return Answer{};
    auto pending = in_transaction(conn, "BEGIN", [&]() -> std::expected<Answer, DbError> {
        auto built = building(conn);
        if (!built)
            return std::unexpected(built.error());
        if (*built)
            return Answer{};
        // A key that is no pair of integers cannot be named: every line is read then. In key
        // order, as the merge below takes them (the table's own order: no sort is made).
        bool unnamed = false;
        auto keys = conn.query_cached<LineKey>(
            "SELECT meeting_id, position,\n"
            "    typeof(meeting_id) = 'integer' AND typeof(position) = 'integer'\n"
            "    FROM line_text_pending ORDER BY meeting_id, position",
            [&](Row& row) {
                unnamed = unnamed || row.int64(2) == 0;
                return LineKey{row.int64(0), row.int64(1)};
            });
        if (!keys)
            return std::unexpected(keys.error());
        if (unnamed)
            return Answer{};
        return Answer(std::move(*keys));
    });
    if (!pending || !*pending)
        return pending;
    // A query a text: FTS5 answers many texts joined by OR far slower than each alone. Outside
    // the caller's transaction each is a read of its own, so that a writer never waits for all.
    std::vector<LineKey> found;
    for (const std::string& match : *matches) {
        auto each = conn.query_cached<bool>(
            "SELECT rowid FROM line_text_index WHERE line_text_index MATCH ?1",
            [&](Row& row) {
                found.push_back(key_of(row.int64(0)));
                return true;
            },
            match);
        if (!each)
            return std::unexpected(each.error());
    }
    // The rows of lines after a meeting's first 4,096 come after every meeting's first.
    std::ranges::sort(found);
    std::vector<LineKey> keys;
    keys.reserve(found.size() + (*pending)->size());
    std::ranges::merge(found, **pending, std::back_inserter(keys));
    const auto [first, last] = std::ranges::unique(keys);
    keys.erase(first, last);
    return Answer(std::move(keys));
}

std::expected<bool, DbError> build_text_index_step(Connection& conn, std::size_t lines,
                                                   std::size_t* indexed) {
    return in_transaction(conn, "BEGIN IMMEDIATE", [&]() -> std::expected<bool, DbError> {
        const auto int64_of = [](Row& row) { return row.int64(0); };
        const auto finish = [&]() -> std::expected<bool, DbError> {
            if (auto ended = conn.execute("DELETE FROM line_text_build"); !ended)
                return std::unexpected(ended.error());
            return true;
        };
        auto next =
            conn.query_one<std::int64_t>("SELECT next_meeting FROM line_text_build", int64_of);
        if (!next)
            return std::unexpected(next.error());
        if (!*next)
            return true;
        const std::int64_t first = **next;
        // The meetings up to the one that holds the batch's last line, each whole; every
        // meeting after `first` when that line is the last, or its meeting id is a text or a
        // blob of another program's, which sort after every number.
        auto last = conn.query_one<std::optional<std::int64_t>>(
            "SELECT meeting_id, typeof(meeting_id) IN ('integer', 'real') FROM transcript_lines\n"
            "    WHERE meeting_id >= ?1 ORDER BY meeting_id, position LIMIT 1 OFFSET ?2",
            [](Row& row) { return row.int64(1) != 0 ? std::optional(row.int64(0)) : std::nullopt; },
            first, static_cast<std::int64_t>(std::max<std::size_t>(lines, 1) - 1));
        if (!last)
            return std::unexpected(last.error());
        constexpr std::int64_t kLast = std::numeric_limits<std::int64_t>::max();
        // A fraction's meeting reads as the integer toward 0: the batch goes to below the next
        // integer, so that it holds the fraction too.
        const bool at_end = !*last || !**last || ***last == kLast;
        const std::int64_t end = at_end ? kLast : ***last;
        // What an earlier write put in for these meetings goes: their lines are put in as they
        // stand now, which settles their pending keys too.
        if (const std::int64_t lo = std::max<std::int64_t>(first, 0),
            hi = std::min(end, kMaxMeeting);
            lo <= hi) {
            for (const auto& [from, to] :
                 {std::pair(row_of({lo, 0}), row_of({hi, kNearPositions - 1})),
                  std::pair(row_of({lo, kNearPositions}), row_of({hi, kMaxPosition}))}) {
                if (auto gone = conn.execute(
                        "DELETE FROM line_text_index WHERE rowid BETWEEN ?1 AND ?2", from, to);
                    !gone)
                    return std::unexpected(gone.error());
            }
        }
        static const std::string kPut = fmt::format(
            "INSERT INTO line_text_index (rowid, text)\n"
            "    SELECT {}, text FROM transcript_lines\n"
            "    WHERE meeting_id BETWEEN ?1 AND ?2 AND {}",
            row_sql("meeting_id", "position"), fits_sql("meeting_id", "position"));
        // The keys that do not fit: of integers and of fractions up to the next batch's first
        // meeting, and at the end also of texts and blobs, which sort after every number.
        static const std::string kUnfit = fmt::format(
            "INSERT OR IGNORE INTO line_text_pending (meeting_id, position)\n"
            "    SELECT meeting_id, position FROM transcript_lines\n"
            "    WHERE meeting_id >= ?1 AND meeting_id < ?2 AND NOT {}",
            fits_sql("meeting_id", "position"));
        static const std::string kUnfitToEnd = fmt::format(
            "INSERT OR IGNORE INTO line_text_pending (meeting_id, position)\n"
            "    SELECT meeting_id, position FROM transcript_lines\n"
            "    WHERE meeting_id >= ?1 AND NOT {}",
            fits_sql("meeting_id", "position"));
        static const std::string kSettled =
            fmt::format("DELETE FROM line_text_pending WHERE meeting_id BETWEEN ?1 AND ?2 AND {}",
                        fits_sql("meeting_id", "position"));
        auto put = conn.execute(kPut, first, end);
        if (!put)
            return std::unexpected(put.error());
        if (indexed != nullptr)
            *indexed += static_cast<std::size_t>(*put);
        auto unfit =
            at_end ? conn.execute(kUnfitToEnd, first) : conn.execute(kUnfit, first, end + 1);
        if (!unfit)
            return std::unexpected(unfit.error());
        if (auto settled = conn.execute(kSettled, first, end); !settled)
            return std::unexpected(settled.error());
        if (at_end)
            return finish();
        if (auto moved = conn.execute("UPDATE line_text_build SET next_meeting = ?1", end + 1);
            !moved)
            return std::unexpected(moved.error());
        return false;
    });
}

}  // namespace sorvenda::store
