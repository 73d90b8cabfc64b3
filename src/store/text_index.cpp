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

// A row of the index is named by meeting_id · 2^20 + position, not by the line's rowid, which a
// VACUUM may renumber. A line whose key does not fit stays pending: always a candidate.
constexpr int kPositionBits = 20;
constexpr std::int64_t kMaxPosition = (std::int64_t{1} << kPositionBits) - 1;
constexpr std::int64_t kMaxMeeting = (std::int64_t{1} << (63 - kPositionBits)) - 1;

#define SORVENDA_FITS(m, p)                                          \
    "typeof(" m ") = 'integer' AND typeof(" p ") = 'integer' AND " m \
    " BETWEEN 0 AND "                                                \
    "8796093022207 AND " p " BETWEEN 0 AND 1048575"
static_assert(kMaxMeeting == 8796093022207 && kMaxPosition == 1048575);

std::int64_t row_of(LineKey key) {
    return key.meeting_id << kPositionBits | key.position;
}
LineKey key_of(std::int64_t row) {
    return {row >> kPositionBits, row & kMaxPosition};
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

// The query of the lines that may hold any of `texts`; none when a text cannot be looked up.
std::optional<std::string> match_expression(std::span<const std::u32string_view> texts) {
    std::string out;
    std::u32string folded;
    std::string token;
    for (const auto text : texts) {
        search::fold_for_search_into(inner_letters(text), folded);
        if (folded.empty() || folded.find(U'\0') != std::u32string::npos)
            return std::nullopt;
        if (!out.empty())
            out += " OR ";
        out += '(';
        if (folded.size() == 1) {
            line_text_token(folded, 0, token);
            append_token(out, token);
            out += '*';
        } else {
            std::vector<std::string> pairs;
            for (std::size_t at = 0; at + 1 < folded.size() && pairs.size() < kMaxPairs; ++at) {
                line_text_token(folded, at, token);
                if (std::ranges::find(pairs, token) == pairs.end())
                    pairs.push_back(token);
            }
            for (std::size_t k = 0; k < pairs.size(); ++k) {
                if (k > 0)
                    out += " AND ";
                append_token(out, pairs[k]);
            }
        }
        out += ')';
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
        // here names where the build goes on, the index does not answer.
        return conn.execute_batch(
            "INSERT INTO line_text_build (next_meeting)\n"
            "    SELECT meeting_id FROM transcript_lines ORDER BY meeting_id LIMIT 1;");
    });
}

std::expected<bool, DbError> text_index_ready(Connection& conn) {
    auto built = building(conn);
    if (!built)
        return std::unexpected(built.error());
    return !*built;
}

std::expected<void, DbError> index_pending_lines(Connection& conn) {
    auto pending = conn.query_cached<LineKey>(
        "SELECT meeting_id, position FROM line_text_pending WHERE " SORVENDA_FITS("meeting_id",
                                                                                  "position"),
        [](Row& row) {
            return LineKey{row.int64(0), row.int64(1)};
        });
    if (!pending)
        return std::unexpected(pending.error());
    const auto run = [&](std::string_view sql,
                         const auto&... args) -> std::expected<void, DbError> {
        auto done = conn.query_cached<bool>(
            sql, [](Row&) { return true; }, args...);
        if (!done)
            return std::unexpected(done.error());
        return {};
    };
    for (const LineKey key : *pending) {
        const std::int64_t row = row_of(key);
        if (auto gone = run("DELETE FROM line_text_index WHERE rowid = ?1", row); !gone)
            return gone;
        if (auto put = run("INSERT INTO line_text_index (rowid, text)\n"
                           "    SELECT ?3, text FROM transcript_lines\n"
                           "    WHERE meeting_id = ?1 AND position = ?2",
                           key.meeting_id, key.position, row);
            !put)
            return put;
        if (auto settled =
                run("DELETE FROM line_text_pending WHERE meeting_id = ?1 AND position = ?2",
                    key.meeting_id, key.position);
            !settled)
            return settled;
    }
    return {};
}

std::expected<std::optional<std::vector<LineKey>>, DbError> lines_that_may_hold(
    Connection& conn, std::span<const std::u32string_view> texts) {
    using Answer = std::optional<std::vector<LineKey>>;
    const auto match = match_expression(texts);
    if (!match)
        return Answer{};
    return in_transaction(conn, "BEGIN", [&]() -> std::expected<Answer, DbError> {
        auto built = building(conn);
        if (!built)
            return std::unexpected(built.error());
        if (*built)
            return Answer{};
        // A key that is no pair of integers cannot be named: every line is read then.
        bool unnamed = false;
        auto pending = conn.query_cached<LineKey>(
            "SELECT meeting_id, position, " SORVENDA_FITS(
                "meeting_id", "position") " OR (typeof(meeting_id) = 'integer' AND "
                                          "typeof(position) = 'integer')\n"
                                          "    FROM line_text_pending",
            [&](Row& row) {
                unnamed = unnamed || row.int64(2) == 0;
                return LineKey{row.int64(0), row.int64(1)};
            });
        if (!pending)
            return std::unexpected(pending.error());
        if (unnamed)
            return Answer{};
        auto found = conn.query<LineKey>(
            "SELECT rowid FROM line_text_index WHERE line_text_index MATCH ?1",
            [](Row& row) { return key_of(row.int64(0)); }, *match);
        if (!found)
            return std::unexpected(found.error());
        std::vector<LineKey> keys;
        keys.reserve(found->size() + pending->size());
        std::ranges::merge(*found, *pending, std::back_inserter(keys));
        const auto [first, last] = std::ranges::unique(keys);
        keys.erase(first, last);
        return Answer(std::move(keys));
    });
}

std::expected<bool, DbError> build_text_index_step(Connection& conn, std::size_t lines,
                                                   std::size_t* indexed) {
    return in_transaction(conn, "BEGIN IMMEDIATE", [&]() -> std::expected<bool, DbError> {
        auto next = conn.query_one<std::int64_t>("SELECT next_meeting FROM line_text_build",
                                                 [](Row& row) { return row.int64(0); });
        if (!next)
            return std::unexpected(next.error());
        if (!*next)
            return true;
        std::int64_t from = **next;
        std::size_t done = 0;
        while (done < lines) {
            auto meeting = conn.query_one<std::int64_t>(
                "SELECT meeting_id FROM transcript_lines WHERE meeting_id >= ?1\n"
                "    ORDER BY meeting_id LIMIT 1",
                [](Row& row) { return row.int64(0); }, from);
            if (!meeting)
                return std::unexpected(meeting.error());
            if (!*meeting) {
                if (auto ended = conn.execute("DELETE FROM line_text_build"); !ended)
                    return std::unexpected(ended.error());
                return true;
            }
            const std::int64_t m = **meeting;
            // What an earlier write put in for the meeting goes: its lines are put in as they
            // stand now, which settles its pending keys too.
            if (m >= 0 && m <= kMaxMeeting) {
                if (auto gone =
                        conn.execute("DELETE FROM line_text_index WHERE rowid BETWEEN ?1 AND ?2",
                                     row_of({m, 0}), row_of({m, kMaxPosition}));
                    !gone)
                    return std::unexpected(gone.error());
            }
            auto put = conn.execute(
                "INSERT INTO line_text_index (rowid, text)\n"
                "    SELECT meeting_id * 1048576 + position, text\n"
                "    FROM transcript_lines WHERE meeting_id = ?1 AND " SORVENDA_FITS("meeting_id",
                                                                                     "position"),
                m);
            if (!put)
                return std::unexpected(put.error());
            done += static_cast<std::size_t>(*put);
            if (indexed != nullptr)
                *indexed += static_cast<std::size_t>(*put);
            for (const std::string_view sql : {
                     std::string_view(
                         "INSERT OR IGNORE INTO line_text_pending (meeting_id, position)\n"
                         "    SELECT meeting_id, position FROM transcript_lines\n"
                         "    WHERE meeting_id = ?1 AND NOT (" SORVENDA_FITS("meeting_id",
                                                                             "position") ")"),
                     std::string_view(
                         "DELETE FROM line_text_pending\n"
                         "    WHERE meeting_id = ?1 AND " SORVENDA_FITS("meeting_id", "position")),
                 }) {
                if (auto ran = conn.execute(sql, m); !ran)
                    return std::unexpected(ran.error());
            }
            if (m == std::numeric_limits<std::int64_t>::max()) {
                if (auto ended = conn.execute("DELETE FROM line_text_build"); !ended)
                    return std::unexpected(ended.error());
                return true;
            }
            from = m + 1;
        }
        if (auto moved = conn.execute("UPDATE line_text_build SET next_meeting = ?1", from); !moved)
            return std::unexpected(moved.error());
        return false;
    });
}

}  // namespace sorvenda::store
