#include "store/line_candidates.h"

#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "meeting_core/dictionary/matcher.h"
#include "store/text_index.h"

namespace sorvenda::store {
namespace {

using Each = std::function<void(std::int64_t, std::string_view, std::u32string_view)>;

// The store lock is held for about this many lines at a time, and the lines are matched after it
// is let go: a command of the window waits a piece at most.
constexpr std::size_t kPieceLines = 4'096;

constexpr std::string_view kLineSql =
    "SELECT text FROM transcript_lines WHERE meeting_id = ?1 AND position = ?2";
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
    for (const std::size_t end = std::min(keys.size(), at + kPieceLines); at < end; ++at) {
        ResetOnExit reset{line};
        line.bind(1, keys[at].meeting_id);
        line.bind(2, keys[at].position);
        auto found = line.step();
        if (!found)
            return db_failure(found);
        if (*found)
            piece.add(keys[at].meeting_id, line.text_view(0));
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
        if (piece.used >= kPieceLines && piece.meetings.back() != meeting)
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

// Reads a piece with `read(conn, piece)` under the lock while `more` says so, matching each
// after it.
template <class Read, class More>
std::expected<void, StoreError> in_pieces(const MeetingStore& store, Read&& read, More&& more,
                                          const Each& each) {
    Piece piece;
    do {
        piece.clear();
        auto got = store.locked([&](Connection& conn) { return read(conn, piece); });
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
    auto candidates = store.locked(
        [&](Connection& conn) { return from_db(lines_that_may_hold(conn, patterns)); });
    if (!candidates)
        return std::unexpected(std::move(candidates.error()));
    if (*candidates) {
        const std::vector<LineKey>& keys = **candidates;
        std::size_t at = 0;
        return in_pieces(
            store,
            [&](Connection& conn, Piece& piece) -> std::expected<void, StoreError> {
                auto next = read_candidates(conn, keys, at, piece);
                if (!next)
                    return std::unexpected(std::move(next.error()));
                at = *next;
                return {};
            },
            [&] { return at < keys.size(); }, each);
    }
    // The index is not built yet.
    std::optional<std::int64_t> from = std::numeric_limits<std::int64_t>::min();
    return in_pieces(
        store,
        [&](Connection& conn, Piece& piece) -> std::expected<void, StoreError> {
            auto next = read_lines_from(conn, *from, piece);
            if (!next)
                return std::unexpected(std::move(next.error()));
            from = *next;
            return {};
        },
        [&] { return from.has_value(); }, each);
}

}  // namespace sorvenda::store
