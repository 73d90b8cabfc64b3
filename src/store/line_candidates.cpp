#include "store/line_candidates.h"

#include <algorithm>
#include <limits>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "meeting_core/dictionary/matcher.h"
#include "store/connections.h"
#include "store/text_index.h"

namespace sorvenda::store {
namespace {

using Each = std::function<void(std::int64_t, std::string_view, std::u32string_view)>;

// Lines are read about this many at a time, each piece in a read of its own, and matched after
// it: a write of the window waits a piece at most.
constexpr std::size_t kPieceLines = 4'096;

constexpr std::string_view kLineSql =
    "SELECT text FROM transcript_lines WHERE meeting_id = ?1 AND position = ?2";
// A run of keys of one meeting at consecutive positions, as another program's writes leave them
// pending by the thousand: one walk of the range rather than a look-up of each.
constexpr std::string_view kRunSql =
    "SELECT text FROM transcript_lines WHERE meeting_id = ?1 AND position BETWEEN ?2 AND ?3 "
    "ORDER BY position";
// Runs shorter than this are looked up key by key.
constexpr std::size_t kLeastRun = 8;
constexpr std::string_view kLinesFromSql =
    "SELECT meeting_id, text FROM transcript_lines WHERE meeting_id >= ?1 ORDER BY meeting_id";

// Lines read under the lock, to match after it.
struct Piece {
    std::vector<std::int64_t> meetings;  // each line's
    std::vector<std::string> texts;      // its strings kept for their room
    std::size_t used = 0;

    void clear() {
        meetings.clear();
        used = 0;
    }
    void add(std::int64_t meeting, std::string_view text) {
        if (used == texts.size())
            texts.emplace_back();
        texts[used++].assign(text);
        meetings.push_back(meeting);
    }
};

struct ResetOnExit {
    Statement& stmt;
    ~ResetOnExit() { stmt.reset(); }
};

// The lines of `keys` from `at` on, up to a piece; where the next piece starts. A line gone since
// the index named it is left out.
std::expected<std::size_t, StoreError> read_candidates(Connection& conn,
                                                       const std::vector<LineKey>& keys,
                                                       std::size_t at, Piece& piece) {
    auto stmt = conn.cached(kLineSql);
    if (!stmt)
        return db_failure(stmt);
    Statement& line = **stmt;
    auto run_stmt = conn.cached(kRunSql);
    if (!run_stmt)
        return db_failure(run_stmt);
    Statement& run = **run_stmt;
    for (const std::size_t end = std::min(keys.size(), at + kPieceLines); at < end;) {
        // The keys from `at` on that follow each other within its meeting.
        std::size_t last = at;
        while (last + 1 < end && keys[last + 1].meeting_id == keys[at].meeting_id &&
               keys[last].position < std::numeric_limits<std::int64_t>::max() &&
               keys[last + 1].position == keys[last].position + 1)
            ++last;
        if (last + 1 - at >= kLeastRun) {
            ResetOnExit reset{run};
            run.bind(1, keys[at].meeting_id);
            run.bind(2, keys[at].position);
            run.bind(3, keys[last].position);
            for (;;) {
                auto found = run.step();
                if (!found)
                    return db_failure(found);
                if (!*found)
                    break;
                piece.add(keys[at].meeting_id, run.text_view(0));
            }
            at = last + 1;
            continue;
        }
        for (; at <= last; ++at) {
            ResetOnExit reset{line};
            line.bind(1, keys[at].meeting_id);
            line.bind(2, keys[at].position);
            auto found = line.step();
            if (!found)
                return db_failure(found);
            if (*found)
                piece.add(keys[at].meeting_id, line.text_view(0));
        }
    }
    return at;
}

// Whole meetings from `from` on, in id order, until the piece holds a piece's lines, so that no
// meeting is read twice; the first meeting of the next piece, none after the last.
std::expected<std::optional<std::int64_t>, StoreError> read_lines_from(Connection& conn,
                                                                       std::int64_t from,
                                                                       Piece& piece) {
    auto stmt = conn.cached(kLinesFromSql);
    if (!stmt)
        return db_failure(stmt);
    Statement& lines = **stmt;
    ResetOnExit reset{lines};
    lines.bind(1, from);
    for (;;) {
        auto more = lines.step();
        if (!more)
            return db_failure(more);
        if (!*more)
            return std::nullopt;
        const std::int64_t meeting = lines.int64(0);
        // A piece ends only before an integer id: another program's fraction or text would name,
        // as an integer, a place it does not stand at in the order, and a piece would skip lines
        // or read some again.
        if (piece.used >= kPieceLines && lines.type(0) == Statement::ColumnType::Integer &&
            piece.meetings.back() != meeting)
            return meeting;
        piece.add(meeting, lines.text_view(1));
    }
}

void match_piece(const Piece& piece, const Each& each) {
    std::u32string folded;
    for (std::size_t line = 0; line < piece.used; ++line) {
        const std::string_view text = piece.texts[line];
        dictionary::kana_folded_chars_into(text, folded);
        each(piece.meetings[line], text, folded);
    }
}

// The connection a count reads through: one beside the store's, so that the store lock is not
// held while it reads and the window's reads go on meanwhile.
using CountReader = BesideConnection;

// Reads a piece with `read(conn, piece)` while `more` says so, matching each after its read.
template <class Read, class More>
std::expected<void, StoreError> in_pieces(CountReader& reader, Read&& read, More&& more,
                                          const Each& each) {
    Piece piece;
    do {
        piece.clear();
        auto got = reader.read([&](Connection& conn) { return read(conn, piece); });
        if (!got)
            return std::unexpected(std::move(got.error()));
        match_piece(piece, each);
    } while (more());
    return {};
}

}  // namespace

std::expected<void, StoreError> visit_lines_that_may_hold(
    const MeetingStore& store, std::span<const std::u32string_view> patterns, const Each& each) {
    if (patterns.empty())
        return {};
    CountReader reader(store);
    // A variant of one letter is looked for in every line, as the search does with a query of
    // one: the lines that hold a common letter are most lines, and the index's answer for it,
    // a few hundred milliseconds at a million lines, would hold another connection's writes all
    // that time, where a piece of every line holds them a few.
    const bool one_letter =
        std::ranges::any_of(patterns, [](std::u32string_view p) { return p.size() < 2; });
    std::expected<std::optional<LineCandidates>, StoreError> candidates;  // none: every line
    if (!one_letter) {
        // Each variant looked up in a read of its own, so that a writer waits for one of them.
        candidates = reader.read_each(
            [&](Connection& conn) -> std::expected<std::optional<LineCandidates>, StoreError> {
                return store.text_index().candidates(conn, patterns);
            });
    }
    if (!candidates)
        return std::unexpected(std::move(candidates.error()));
    // Every line from this meeting on; none: no line beyond the candidates.
    std::optional<std::int64_t> from = std::numeric_limits<std::int64_t>::min();
    if (*candidates) {
        const std::vector<LineKey>& keys = (*candidates)->keys;
        std::size_t at = 0;
        if (!keys.empty()) {
            auto named = in_pieces(
                reader,
                [&](Connection& conn, Piece& piece) -> std::expected<void, StoreError> {
                    auto next = read_candidates(conn, keys, at, piece);
                    if (!next)
                        return std::unexpected(std::move(next.error()));
                    at = *next;
                    return {};
                },
                [&] { return at < keys.size(); }, each);
            if (!named)
                return named;
        }
        // The meetings the index has not reached are read whole after those it named.
        from = (*candidates)->whole_from;
        if (!from)
            return {};
    }
    return in_pieces(
        reader,
        [&](Connection& conn, Piece& piece) -> std::expected<void, StoreError> {
            store.text_index().searching();
            auto next = read_lines_from(conn, *from, piece);
            if (!next)
                return std::unexpected(std::move(next.error()));
            from = *next;
            return {};
        },
        [&] { return from.has_value(); }, each);
}

}  // namespace sorvenda::store
