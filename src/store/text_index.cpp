#include "store/text_index.h"

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <limits>
#include <string>
#include <utility>

#include <fmt/format.h>
#include <sqlite3.h>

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

LineKey key_of(std::int64_t row) {
    if (row >= kFar)
        return {(row - kFar) >> kFarBits, (row - kFar) & kMaxPosition};
    return {row >> kNearBits, row & (kNearPositions - 1)};
}

// The same in SQL, of the key's columns `m` and `p`; and whether the key fits. Its bounds are no
// ranges of an index (the unary +): given the choice, SQLite scanned from meeting 0 on instead of
// the batch's own range, and the build grew with the square of the lines.
std::string row_sql(std::string_view m, std::string_view p) {
    return fmt::format("CASE WHEN {1} < {2} THEN {0} * {2} + {1} ELSE {3} + {0} * {4} + {1} END", m,
                       p, kNearPositions, kFar, kMaxPosition + 1);
}
std::string fits_sql(std::string_view m, std::string_view p) {
    return fmt::format(
        "(typeof({0}) = 'integer' AND typeof({1}) = 'integer' AND +{0} BETWEEN 0 AND {2} AND +{1} "
        "BETWEEN 0 AND {3})",
        m, p, kMaxMeeting, kMaxPosition);
}

// The triggers are plain SQL, so that any program writing the lines logs what it wrote. A pending
// key keeps the text the index holds for it (none when it holds nothing), which a row of the
// contentless index needs to be taken out: the first seen, before any write since. An insert is
// logged before it, with the line it replaces if any (another program's INSERT OR REPLACE takes
// the old row out without its trigger), and an update before it, so that a row it replaces is
// too: the index holds one row for each line whose key is not pending, once its meeting is
// built, and nothing else. DO NOTHING rather than OR IGNORE, which the writing statement's own
// conflict clause would override (a REPLACE would overwrite the first text, a FAIL refuse the
// write). Every pending key any connection adds is counted, and the program takes its own
// deletions off the count (note_settled_keys): keys another program deleted are seen missing.
const std::string kSchema = R"sql(
CREATE TABLE IF NOT EXISTS line_text_pending (
    meeting_id INTEGER NOT NULL,
    position INTEGER NOT NULL,
    indexed_text,
    PRIMARY KEY (meeting_id, position)
) WITHOUT ROWID;
CREATE TABLE IF NOT EXISTS line_text_build (next_meeting INTEGER NOT NULL, next_position INTEGER);
CREATE TABLE IF NOT EXISTS line_text_count (pending INTEGER NOT NULL);
CREATE VIRTUAL TABLE IF NOT EXISTS line_text_index USING fts5(
    words, content = '', detail = none, columnsize = 0, tokenize = 'ascii'
);
CREATE TRIGGER IF NOT EXISTS line_text_pending_count AFTER INSERT ON line_text_pending BEGIN
    UPDATE line_text_count SET pending = pending + 1;
END;
CREATE TRIGGER IF NOT EXISTS line_text_pending_insert BEFORE INSERT ON transcript_lines BEGIN
    INSERT INTO line_text_pending (meeting_id, position, indexed_text)
        SELECT new.meeting_id, new.position, (SELECT text FROM transcript_lines
            WHERE meeting_id = new.meeting_id AND position = new.position)
        WHERE new.meeting_id IS NOT NULL AND new.position IS NOT NULL
        ON CONFLICT DO NOTHING;
END;
CREATE TRIGGER IF NOT EXISTS line_text_pending_delete AFTER DELETE ON transcript_lines BEGIN
    INSERT INTO line_text_pending (meeting_id, position, indexed_text)
        VALUES (old.meeting_id, old.position, old.text) ON CONFLICT DO NOTHING;
END;
CREATE TRIGGER IF NOT EXISTS line_text_pending_update
    BEFORE UPDATE OF meeting_id, position, text ON transcript_lines BEGIN
    INSERT INTO line_text_pending (meeting_id, position, indexed_text)
        VALUES (old.meeting_id, old.position, old.text) ON CONFLICT DO NOTHING;
    INSERT INTO line_text_pending (meeting_id, position, indexed_text)
        SELECT new.meeting_id, new.position, (SELECT text FROM transcript_lines
            WHERE meeting_id = new.meeting_id AND position = new.position)
        WHERE new.meeting_id IS NOT NULL AND new.position IS NOT NULL
        ON CONFLICT DO NOTHING;
END;
INSERT INTO line_text_count (pending) SELECT 0 WHERE NOT EXISTS (SELECT 1 FROM line_text_count);
)sql";

// The index's objects, as the seal names them. The seal, a view made after all of them, holds the
// format (the folding of the search and the words made of it) and a digest of their SQL: one
// dropped and made again, even as it was, comes after the seal in the schema (VACUUM keeps the
// order of views, triggers and virtual tables, and puts tables first).
constexpr std::string_view kObjects =
    "'line_text_pending', 'line_text_build', 'line_text_count', 'line_text_index', "
    "'line_text_index_data', 'line_text_index_idx', 'line_text_index_config', "
    "'line_text_pending_count', 'line_text_pending_insert', 'line_text_pending_delete', "
    "'line_text_pending_update'";
constexpr std::string_view kSeal = "line_text_seal";
// The layout of the rows, the tables and the triggers: one more whenever any of them changes.
constexpr int kLayout = 3;

std::uint64_t fnv(std::uint64_t hash, std::string_view bytes) {
    for (const unsigned char c : bytes)
        hash = (hash ^ c) * 0x100000001b3ULL;
    return hash;
}

// What the search's folding makes of every code point, alone and before each mark, and the words
// the index makes of a few texts: a folding or words of another build read another stamp.
std::uint64_t folding_digest() {
    static const std::uint64_t digest = [] {
        std::u32string points;
        for (char32_t c = 0; c < 0x110000; ++c) {
            if (c < 0xD800 || c > 0xDFFF) {
                points.push_back(c);
                points.push_back(U' ');
            }
        }
        for (char32_t c = 0x3000; c < 0x3100; ++c)
            for (const char32_t mark : {U'\u3099', U'\u309A', U'\uFF9E', U'\uFF9F'})
                points += {c, mark, U' '};
        for (char32_t c = 0xFF00; c < 0xFFA0; ++c)
            for (const char32_t mark : {U'\uFF9E', U'\uFF9F'})
                points += {c, mark, U' '};
        std::u32string folded;
        search::fold_for_search_into(points, folded);
        std::uint64_t hash = 0xcbf29ce484222325ULL;
        hash = fnv(hash, std::string_view(reinterpret_cast<const char*>(folded.data()),
                                          folded.size() * sizeof(char32_t)));
        std::string words;
        for (const std::string_view text : {"ｶﾞｲﾄﾞ予算ABCぞ", "ゔぁ\xff", "a", ""}) {
            line_text_words(text, words);
            hash = fnv(hash, words);
            hash = fnv(hash, "|");
        }
        return hash;
    }();
    return digest;
}

// The seal as this build makes it over the objects as they stand, which the caller has made.
std::expected<std::string, DbError> seal_sql(Connection& conn) {
    auto made = conn.query<std::string>(
        fmt::format("SELECT name || ':' || coalesce(sql, '') FROM sqlite_schema WHERE name IN "
                    "({}) ORDER BY name",
                    kObjects),
        [](Row& row) { return row.text(0); });
    if (!made)
        return std::unexpected(made.error());
    std::uint64_t objects = 0xcbf29ce484222325ULL;
    for (const auto& each : *made)
        objects = fnv(fnv(objects, each), "\n");
    return fmt::format(
        "CREATE VIEW {} AS SELECT 'layout {}, folding {:016x}, objects {:016x}' AS "
        "format",
        kSeal, kLayout, folding_digest(), objects);
}

// FTS5 merges its segments inside whichever write fills a level, the window's own included: a
// merge after a large batch held the store lock for up to half a second. The index's thread
// merges instead, in short steps (merge_text_index_step); a level is merged by the writer only
// when far more segments than usual have piled up. Kept in the index's own config.
constexpr const char* kMergePolicy =
    "INSERT INTO line_text_index (line_text_index, rank) VALUES ('automerge', 0);\n"
    "INSERT INTO line_text_index (line_text_index, rank) VALUES ('crisismerge', 64);";

// What a store made before the index, or by an earlier version of it, gets: the index anew,
// built in the background from the first meeting on. While a row of line_text_build names where
// the build goes on, the index does not answer. From the least integer: another program's first
// id may be a fraction, or no number.
constexpr const char* kMarkBuild =
    "INSERT INTO line_text_build (next_meeting)\n"
    "    SELECT -9223372036854775808 WHERE EXISTS (SELECT 1 FROM transcript_lines);";

// Of a pending key `p`: the build has not put in its line yet. The build goes on at the start of
// a meeting, or within one at a position.
constexpr const char* kUnbuilt =
    "(p.meeting_id, p.position) >= (next_meeting, coalesce(next_position, "
    "-9223372036854775808))";

// Runs `f` inside the caller's transaction, or inside one of its own begun with `begin`.
template <class F>
auto in_transaction(Connection& conn, const char* begin, F&& f) -> decltype(f()) {
    if (!conn.autocommit())
        return f();
    return in_own_transaction(conn, begin, std::forward<F>(f));
}

// A quoted string of the query language: a word is of ASCII letters and digits alone.
void append_token(std::string& out, std::string_view token) {
    out += '"';
    out += token;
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

// Pending keys a read of candidates takes at most: one in so many lines, within these bounds.
constexpr std::int64_t kLinesPerPending = 8;
constexpr std::int64_t kLeastPending = 2'000;
constexpr std::int64_t kMostPending = 50'000;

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
            line_text_word(folded, 0, token);
            append_token(query, token);
            query += '*';
        } else {
            std::vector<std::string> pairs;
            for (std::size_t at = 0; at + 1 < folded.size() && pairs.size() < kMaxPairs; ++at) {
                line_text_word(folded, at, token);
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

// Whether the index is sealed (not set aside, store/text_index_repair.h), and whether a build of
// it goes on.
struct Standing {
    bool sealed = false;
    bool building = false;
};
std::expected<Standing, DbError> standing(Connection& conn) {
    static const std::string kStanding = fmt::format(
        "SELECT EXISTS (SELECT 1 FROM sqlite_schema WHERE type = 'view' AND name = '{}'), "
        "EXISTS (SELECT 1 FROM line_text_build)",
        kSeal);
    // Kept by the connection: every search asks.
    auto row = conn.query_cached<Standing>(kStanding, [](Row& row) {
        return Standing{row.int64(0) != 0, row.int64(1) != 0};
    });
    if (!row)
        return std::unexpected(row.error());
    return row->empty() ? Standing{} : row->front();
}

}  // namespace

namespace {

// Drops the index's tables and triggers, whatever state they are in.
std::expected<void, DbError> drop_text_index(Connection& conn) {
    if (auto aside = set_text_index_aside(conn); !aside)
        return aside;
    if (auto dropped = conn.execute_batch("DROP TABLE IF EXISTS line_text_pending;\n"
                                          "DROP TABLE IF EXISTS line_text_build;\n"
                                          "DROP TABLE IF EXISTS line_text_count;");
        !dropped)
        return dropped;
    static constexpr const char* kShadows =
        "DROP TABLE IF EXISTS line_text_index_data;\n"
        "DROP TABLE IF EXISTS line_text_index_idx;\n"
        "DROP TABLE IF EXISTS line_text_index_config;\n"
        "DROP TABLE IF EXISTS line_text_index_content;\n"
        "DROP TABLE IF EXISTS line_text_index_docsize;";
    // FTS5 leaves a shadow table it could not drop in place: dropped here, its failure told.
    if (conn.execute_batch("DROP TABLE IF EXISTS line_text_index"))
        return conn.execute_batch(kShadows);
    // An index damaged beyond opening cannot be dropped as a table: its row of the schema goes
    // (a virtual table has no pages of its own), then its shadow tables as plain tables. The
    // drops after it change the schema's cookie, so that every connection reads it anew.
    if (auto forgotten = conn.execute_batch(
            "PRAGMA writable_schema = ON;\n"
            "DELETE FROM sqlite_schema WHERE type = 'table' AND name = 'line_text_index' AND\n"
            "    rootpage = 0;\n"
            "PRAGMA writable_schema = RESET;");
        !forgotten) {
        (void)conn.execute_batch("PRAGMA writable_schema = RESET");
        return forgotten;
    }
    return conn.execute_batch(kShadows);
}

std::expected<void, DbError> make_text_index_anew(Connection& conn) {
    if (auto dropped = drop_text_index(conn); !dropped)
        return dropped;
    if (auto made = conn.execute_batch(kSchema); !made)
        return made;
    if (auto policy = conn.execute_batch(kMergePolicy); !policy)
        return policy;
    if (auto marked = conn.execute_batch(kMarkBuild); !marked)
        return marked;
    auto seal = seal_sql(conn);
    if (!seal)
        return std::unexpected(seal.error());
    return conn.execute_batch(*seal);
}

}  // namespace

std::expected<void, DbError> set_text_index_aside(Connection& conn) {
    return conn.execute_batch(
        fmt::format("DROP VIEW IF EXISTS {};\n"
                    "DROP TRIGGER IF EXISTS line_text_pending_insert;\n"
                    "DROP TRIGGER IF EXISTS line_text_pending_delete;\n"
                    "DROP TRIGGER IF EXISTS line_text_pending_update;\n"
                    "DROP TRIGGER IF EXISTS line_text_pending_count;",
                    kSeal));
}

std::expected<bool, DbError> text_index_as_made(Connection& conn) {
    auto expected = seal_sql(conn);
    if (!expected)
        return std::unexpected(expected.error());
    // The seal as made, and every object before it.
    auto row = conn.query_one<bool>(
        fmt::format("SELECT s.sql = ?1 AND NOT EXISTS (SELECT 1 FROM sqlite_schema o WHERE "
                    "o.name IN ({}) AND o.rowid > s.rowid) FROM sqlite_schema s WHERE s.type = "
                    "'view' AND s.name = '{}'",
                    kObjects, kSeal),
        [](Row& row) { return row.int64(0) != 0; }, *expected);
    if (!row)
        return std::unexpected(row.error());
    return row->value_or(false);
}

std::expected<std::int64_t, DbError> text_index_rows_due(Connection& conn) {
    static const std::string kDue = fmt::format(
        "SELECT (SELECT count(*) FROM transcript_lines)\n"
        "    - (SELECT count(*) FROM line_text_pending p WHERE EXISTS (SELECT 1 FROM "
        "transcript_lines l WHERE l.meeting_id = p.meeting_id AND l.position = p.position))\n"
        "    + (SELECT count(*) FROM line_text_pending p WHERE p.indexed_text IS NOT NULL AND {})",
        fits_sql("p.meeting_id", "p.position"));
    auto due = conn.query_one<std::int64_t>(kDue, [](Row& row) { return row.int64(0); });
    if (!due)
        return std::unexpected(due.error());
    return due->value_or(0);
}

std::expected<void, DbError> note_settled_keys(Connection& conn) {
    auto noted = conn.query_cached<bool>("UPDATE line_text_count SET pending = pending - changes()",
                                         [](Row&) { return true; });
    if (!noted)
        return std::unexpected(noted.error());
    return {};
}

std::expected<void, DbError> create_text_index(Connection& conn) {
    return in_transaction(conn, "BEGIN IMMEDIATE", [&]() -> std::expected<void, DbError> {
        auto made = text_index_as_made(conn);
        if (!made)
            return std::unexpected(made.error());
        // An index missing, of another format or folding, or with an object made again by
        // another program (what was written past it was never logged) is made anew with what
        // it needs: pending keys that name texts an earlier index held would take rows out of
        // one that never had them.
        if (!*made)
            return make_text_index_anew(conn);
        // An index of an earlier build of this version merged in its writers.
        auto policy = conn.query_one<bool>(
            "SELECT 1 FROM line_text_index_config WHERE k = 'automerge' AND v = 0",
            [](Row&) { return true; });
        if (!policy)
            return std::unexpected(policy.error());
        if (policy->has_value())
            return {};
        return conn.execute_batch(kMergePolicy);
    });
}

std::expected<bool, DbError> merge_text_index_step(Connection& conn, std::size_t pages) {
    return in_transaction(conn, "BEGIN IMMEDIATE", [&]() -> std::expected<bool, DbError> {
        const int before = sqlite3_total_changes(conn.raw());
        auto merged =
            conn.execute("INSERT INTO line_text_index (line_text_index, rank) VALUES ('merge', ?1)",
                         static_cast<std::int64_t>(pages));
        if (!merged)
            return std::unexpected(merged.error());
        // FTS5 counts two changes or more when it merged anything.
        return sqlite3_total_changes(conn.raw()) - before >= 2;
    });
}

std::expected<void, DbError> reset_text_index(Connection& conn) {
    return in_transaction(conn, "BEGIN IMMEDIATE", [&] { return make_text_index_anew(conn); });
}

std::expected<bool, DbError> text_index_ready(Connection& conn) {
    auto now = standing(conn);
    if (!now)
        return std::unexpected(now.error());
    if (!now->sealed)
        return std::unexpected(DbError{SQLITE_CORRUPT, "the text index is set aside"});
    return !now->building;
}

std::expected<void, DbError> index_pending_lines_in(Connection& conn, std::string_view keys) {
    // Only keys that fit, of meetings the build has put in: the build puts in the others' lines
    // as they stand then.
    const std::string which =
        fmt::format("{} AND NOT EXISTS (SELECT 1 FROM line_text_build WHERE {})",
                    fits_sql("p.meeting_id", "p.position"), kUnbuilt);
    // The keys given, each looked up among the pending ones: never a walk over every pending key,
    // which another program may have left by the million.
    const std::string pending = keys.empty()
                                    ? std::string("line_text_pending p")
                                    : fmt::format(
                                          "{} k CROSS JOIN line_text_pending p ON p.meeting_id = "
                                          "k.meeting_id AND p.position = k.position",
                                          keys);
    const std::string settled =
        keys.empty() ? which
                     : fmt::format(
                           "{} AND (p.meeting_id, p.position) IN (SELECT meeting_id, "
                           "position FROM {})",
                           which, keys);
    // One statement each for all the keys, each in the order of the rows (a meeting's first
    // lines, then the lines after them, sorted as the batch is small): FTS5 writes out what it
    // holds whenever a row comes before the last it was given.
    const std::string row = row_sql("p.meeting_id", "p.position");
    const std::string steps[] = {
        fmt::format("INSERT INTO line_text_index (line_text_index, rowid, words)\n"
                    "    SELECT 'delete', {0}, {1}(p.indexed_text) FROM {3}\n"
                    "    WHERE p.indexed_text IS NOT NULL AND {2} ORDER BY 2",
                    row, kLineTextWords, which, pending),
        fmt::format("INSERT INTO line_text_index (rowid, words)\n"
                    "    SELECT {0}, {1}(l.text) FROM {3} JOIN transcript_lines l\n"
                    "        ON l.meeting_id = p.meeting_id AND l.position = p.position\n"
                    "    WHERE {2} ORDER BY 1",
                    row, kLineTextWords, which, pending),
        fmt::format("DELETE FROM line_text_pending AS p WHERE {}", settled),
    };
    for (const std::string& sql : steps) {
        auto done = conn.query_cached<bool>(sql, [](Row&) { return true; });
        if (!done)
            return std::unexpected(done.error());
    }
    return note_settled_keys(conn);
}

std::expected<void, DbError> index_pending_lines(Connection& conn) {
    if (auto indexed = index_pending_lines_in(conn, "temp.line_text_own"); !indexed)
        return indexed;
    // A key the build has not reached stays pending for the build.
    auto cleared =
        conn.query_cached<bool>("DELETE FROM temp.line_text_own", [](Row&) { return true; });
    if (!cleared)
        return std::unexpected(cleared.error());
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

std::expected<std::size_t, DbError> index_pending_step(Connection& conn, std::size_t keys) {
    // The batch is a range of keys: walked in the table's order, without a list of its keys.
    static const std::string kEnds = fmt::format(
        "SELECT meeting_id, position FROM line_text_pending WHERE {}\n"
        "    ORDER BY meeting_id, position LIMIT ?1",
        fits_sql("meeting_id", "position"));
    std::optional<LineKey> first;
    LineKey last;
    std::size_t taken = 0;
    auto ends = conn.query_cached<bool>(
        kEnds,
        [&](Row& row) {
            last = {row.int64(0), row.int64(1)};
            if (!first)
                first = last;
            ++taken;
            return true;
        },
        static_cast<std::int64_t>(keys));
    if (!ends)
        return std::unexpected(ends.error());
    if (!first)
        return 0;
    static const std::string kWhich = fmt::format(
        "(p.meeting_id, p.position) BETWEEN (?1, ?2) AND (?3, ?4) AND {} AND NOT EXISTS (SELECT 1 "
        "FROM line_text_build WHERE {})",
        fits_sql("p.meeting_id", "p.position"), kUnbuilt);
    static const std::string kRow = row_sql("p.meeting_id", "p.position");
    static const std::string kSteps[] = {
        fmt::format("INSERT INTO line_text_index (line_text_index, rowid, words)\n"
                    "    SELECT 'delete', {0}, {1}(p.indexed_text) FROM line_text_pending p\n"
                    "    WHERE p.indexed_text IS NOT NULL AND {2} ORDER BY 2",
                    kRow, kLineTextWords, kWhich),
        fmt::format("INSERT INTO line_text_index (rowid, words)\n"
                    "    SELECT {0}, {1}(l.text) FROM line_text_pending p JOIN transcript_lines l\n"
                    "        ON l.meeting_id = p.meeting_id AND l.position = p.position\n"
                    "    WHERE {2} ORDER BY 1",
                    kRow, kLineTextWords, kWhich),
        fmt::format("DELETE FROM line_text_pending AS p WHERE {}", kWhich),
    };
    for (const std::string& sql : kSteps) {
        auto done = conn.query_cached<bool>(
            sql, [](Row&) { return true; }, first->meeting_id, first->position, last.meeting_id,
            last.position);
        if (!done)
            return std::unexpected(done.error());
    }
    // The keys deleted last come off the count of keys, as every settled key does.
    if (auto noted = note_settled_keys(conn); !noted)
        return std::unexpected(noted.error());
    return taken;
}

std::expected<std::optional<LineCandidates>, DbError> lines_that_may_hold(
    Connection& conn, std::span<const std::u32string_view> texts) {
    using Answer = std::optional<LineCandidates>;
    const auto matches = match_expressions(texts);
    if (!matches)
        return Answer{};
    constexpr std::int64_t kLeast = std::numeric_limits<std::int64_t>::min();
    auto pending = in_transaction(conn, "BEGIN", [&]() -> std::expected<Answer, DbError> {
        auto now = standing(conn);
        if (!now)
            return std::unexpected(now.error());
        if (!now->sealed)
            return Answer{};
        LineCandidates answer;
        if (now->building) {
            // The build has put in every meeting before the one it goes on at (that one's first
            // lines too, which are read whole with it).
            auto next = conn.query_cached<std::int64_t>("SELECT next_meeting FROM line_text_build",
                                                        [](Row& row) { return row.int64(0); });
            if (!next)
                return std::unexpected(next.error());
            if (next->empty() || next->front() == kLeast)
                return Answer{};
            answer.whole_from = next->front();
        }
        // Each pending key is a line read by its key, a few times the cost of one line of a
        // read of every line, which another program's writing leaves by the hundred thousand:
        // beyond a share of the lines, the meetings from the first key past it on are read whole,
        // and the keys are not read on. The last rowid stands for the count of lines, which a
        // count would have to walk.
        auto lines = conn.query_cached<std::int64_t>("SELECT max(rowid) FROM transcript_lines",
                                                     [](Row& row) { return row.int64(0); });
        if (!lines)
            return std::unexpected(lines.error());
        const std::int64_t most = std::clamp<std::int64_t>(
            (lines->empty() ? 0 : lines->front()) / kLinesPerPending, kLeastPending, kMostPending);
        // A key that is no pair of integers cannot be named: every line is read then. In key
        // order, as the merge below takes them (the table's own order: no sort is made).
        // Those of texts and blobs sort after every number: below a build's meeting, none.
        bool unnamed = false;
        const auto key = [&](Row& row) {
            unnamed = unnamed || row.int64(2) == 0;
            return LineKey{row.int64(0), row.int64(1)};
        };
        static constexpr std::string_view kKeys =
            "SELECT meeting_id, position,\n"
            "    typeof(meeting_id) = 'integer' AND typeof(position) = 'integer'\n"
            "    FROM line_text_pending ORDER BY meeting_id, position LIMIT ?1";
        static constexpr std::string_view kKeysBefore =
            "SELECT meeting_id, position,\n"
            "    typeof(meeting_id) = 'integer' AND typeof(position) = 'integer'\n"
            "    FROM line_text_pending WHERE meeting_id < ?2\n"
            "    ORDER BY meeting_id, position LIMIT ?1";
        auto keys = answer.whole_from
                        ? conn.query_cached<LineKey>(kKeysBefore, key, most + 1, *answer.whole_from)
                        : conn.query_cached<LineKey>(kKeys, key, most + 1);
        if (!keys)
            return std::unexpected(keys.error());
        if (unnamed)
            return Answer{};
        if (std::ssize(*keys) > most) {
            answer.whole_from = (*keys)[static_cast<std::size_t>(most)].meeting_id;
            std::erase_if(*keys,
                          [&](const LineKey& key) { return key.meeting_id >= *answer.whole_from; });
        }
        // Before the first meeting nothing is named: every line is read.
        if (answer.whole_from == kLeast)
            return Answer{};
        answer.keys = std::move(*keys);
        return Answer(std::move(answer));
    });
    if (!pending || !*pending)
        return pending;
    LineCandidates& answer = **pending;
    // A query a text: FTS5 answers many texts joined by OR far slower than each alone. Outside
    // the caller's transaction each is a read of its own, so that a writer never waits for all.
    std::vector<LineKey> found;
    for (const std::string& match : *matches) {
        auto each = conn.query_cached<bool>(
            "SELECT rowid FROM line_text_index WHERE line_text_index MATCH ?1",
            [&](Row& row) {
                const LineKey key = key_of(row.int64(0));
                if (!answer.whole_from || key.meeting_id < *answer.whole_from)
                    found.push_back(key);
                return true;
            },
            match);
        if (!each)
            return std::unexpected(each.error());
    }
    // The rows of lines after a meeting's first 4,096 come after every meeting's first.
    std::ranges::sort(found);
    std::vector<LineKey> keys;
    keys.reserve(found.size() + answer.keys.size());
    std::ranges::merge(found, answer.keys, std::back_inserter(keys));
    const auto [first, last] = std::ranges::unique(keys);
    keys.erase(first, last);
    answer.keys = std::move(keys);
    return pending;
}

std::expected<bool, DbError> build_text_index_step(Connection& conn, std::size_t lines,
                                                   std::size_t* indexed) {
    return in_transaction(conn, "BEGIN IMMEDIATE", [&]() -> std::expected<bool, DbError> {
        constexpr std::int64_t kLeast = std::numeric_limits<std::int64_t>::min();
        constexpr std::int64_t kLast = std::numeric_limits<std::int64_t>::max();
        const auto finish = [&]() -> std::expected<bool, DbError> {
            if (auto ended = conn.execute("DELETE FROM line_text_build"); !ended)
                return std::unexpected(ended.error());
            return true;
        };
        auto next = conn.query_one<LineKey>(
            "SELECT next_meeting, coalesce(next_position, ?1) FROM line_text_build",
            [](Row& row) {
                return LineKey{row.int64(0), row.int64(1)};
            },
            kLeast);
        if (!next)
            return std::unexpected(next.error());
        if (!*next)
            return true;
        const LineKey from = **next;
        // The batch ends at its last line, within its meeting; every meeting after `from` when
        // that line is the last, or its meeting id is a text or a blob of another program's,
        // which sort after every number. A fraction's meeting reads as the integer toward 0: the
        // batch goes to below the next integer, so that it holds the fraction too.
        struct Last {
            LineKey key;
            bool number = false;
            bool integer = false;
        };
        auto last = conn.query_one<Last>(
            "SELECT meeting_id, position, typeof(meeting_id) IN ('integer', 'real'),\n"
            "    typeof(meeting_id) = 'integer' AND typeof(position) = 'integer'\n"
            "    FROM transcript_lines WHERE (meeting_id, position) >= (?1, ?2)\n"
            "    ORDER BY meeting_id, position LIMIT 1 OFFSET ?3",
            [](Row& row) {
                return Last{{row.int64(0), row.int64(1)}, row.int64(2) != 0, row.int64(3) != 0};
            },
            from.meeting_id, from.position,
            static_cast<std::int64_t>(std::max<std::size_t>(lines, 1) - 1));
        if (!last)
            return std::unexpected(last.error());
        const bool at_end = !*last || !(*last)->number || (*last)->key.meeting_id == kLast;
        // Within its meeting when that is a key of integers, so that a long meeting takes
        // several batches.
        const bool within = !at_end && (*last)->integer && (*last)->key.position < kLast;
        const LineKey to = at_end   ? LineKey{kLast, kLast}
                           : within ? (*last)->key
                                    : LineKey{(*last)->key.meeting_id, kLast};
        // Nothing of these lines is in the index yet: they go in as they stand now, which
        // settles their pending keys too.
        static const std::string kRange =
            "(meeting_id, position) >= (?1, ?2) AND (meeting_id, position) <= (?3, ?4)";
        static const auto put_sql = [](const char* part) {
            return fmt::format(
                "INSERT INTO line_text_index (rowid, words)\n"
                "    SELECT {0}, {1}(text) FROM transcript_lines\n"
                "    WHERE {5} AND {2} AND position {3} {4}\n"
                "    ORDER BY meeting_id, position",
                row_sql("meeting_id", "position"), kLineTextWords,
                fits_sql("meeting_id", "position"), part, kNearPositions, kRange);
        };
        static const std::string kPut[] = {put_sql("<"), put_sql(">=")};
        // The keys that do not fit: of integers and of fractions up to the next batch's first
        // meeting, and at the end also of texts and blobs, which sort after every number. A
        // batch that ends within its meeting leaves that meeting's to the batch that ends it.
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
            fmt::format("DELETE FROM line_text_pending WHERE {} AND {}", kRange,
                        fits_sql("meeting_id", "position"));
        for (const std::string& sql : kPut) {
            auto put =
                conn.execute(sql, from.meeting_id, from.position, to.meeting_id, to.position);
            if (!put)
                return std::unexpected(put.error());
            if (indexed != nullptr)
                *indexed += static_cast<std::size_t>(*put);
        }
        auto unfit = at_end   ? conn.execute(kUnfitToEnd, from.meeting_id)
                     : within ? conn.execute(kUnfit, from.meeting_id, to.meeting_id)
                              : conn.execute(kUnfit, from.meeting_id, to.meeting_id + 1);
        if (!unfit)
            return std::unexpected(unfit.error());
        if (auto settled =
                conn.execute(kSettled, from.meeting_id, from.position, to.meeting_id, to.position);
            !settled)
            return std::unexpected(settled.error());
        if (auto noted = note_settled_keys(conn); !noted)
            return std::unexpected(noted.error());
        if (at_end)
            return finish();
        auto moved =
            within
                ? conn.execute("UPDATE line_text_build SET next_meeting = ?1, next_position = ?2",
                               to.meeting_id, to.position + 1)
                : conn.execute(
                      "UPDATE line_text_build SET next_meeting = ?1, next_position = "
                      "NULL",
                      to.meeting_id + 1);
        if (!moved)
            return std::unexpected(moved.error());
        return false;
    });
}

}  // namespace sorvenda::store
