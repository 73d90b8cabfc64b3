#pragma once
// One index of where the stored lines' texts occur: a contentless FTS5 table in the store's file
// with SQLite's own ascii tokenizer, whose words are the lines' folded letter pairs as the program
// writes them (store/text_tokenizer.h), each row named by its line's (meeting id, position). Any
// SQLite opens, checks and copies every table, and the index keeps no copy of the text: triggers
// on transcript_lines, in plain SQL, log the keys of the lines any connection writes into a
// pending table, with the text the index holds for each (which taking its row out needs), and a
// read answers the index's candidates together with every pending key. The store's own
// transactions that write lines bring the index up to date for the keys they wrote before they
// commit; what another program wrote, and a store made before the index or with an earlier
// version's, are indexed in the background (store/text_index_keeper.h). While a build goes on
// the index answers for the meetings it has put in, and the later ones are read as before.

#include <compare>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "store/db.h"

namespace sorvenda::store {

struct LineKey {
    std::int64_t meeting_id = 0;
    std::int64_t position = 0;
    friend auto operator<=>(const LineKey&, const LineKey&) = default;
};

// What the index names of the stored lines whose text may hold one of `texts` (code points as
// the search or the dictionary matcher folds them): a superset, sorted by (meeting id, position),
// each candidate to be confirmed by the caller's matcher on the line as it is stored. From
// `whole_from` on, every meeting of that id and later is read whole instead: the index names no
// line of them (a build not through them yet, or more keys pending there than are read one by
// one), and `keys` holds none of them.
struct LineCandidates {
    std::vector<LineKey> keys;
    std::optional<std::int64_t> whole_from;
    friend bool operator==(const LineCandidates&, const LineCandidates&) = default;
};

// The candidates of `texts`; nothing (std::nullopt) while the index cannot answer at all (set
// aside, no meeting built yet, a text too short to look up, or a pending key that is no pair of
// integers): read every line then. Inside the caller's transaction, one read; outside one, each
// text is looked up in a read of its own after the pending keys, so that a writer never waits for
// all of them: a line written meanwhile may be answered as it stood before or after the write (a
// caller that must know reads a change marker before, store/kept.h).
std::expected<std::optional<LineCandidates>, DbError> lines_that_may_hold(
    Connection& conn, std::span<const std::u32string_view> texts);

// The index's tables and triggers, made when missing; a file that has lines and no index yet is
// marked to be built. Part of opening the store.
std::expected<void, DbError> create_text_index(Connection& conn);

// Brings the index up to date for the pending keys this connection wrote (and those taken up by
// `take_pending_lines`), inside the caller's transaction.
std::expected<void, DbError> index_pending_lines(Connection& conn);

// The same for the pending keys that are also in `keys`, the name of a table (or a TEMP one) of
// the program's own with columns meeting_id and position; every pending key when empty.
std::expected<void, DbError> index_pending_lines_in(Connection& conn, std::string_view keys);

// Takes up to `keys` of the keys another connection left pending, in key order, for the next
// `index_pending_lines` of this connection; how many were taken. For the background work.
std::expected<std::size_t, DbError> take_pending_lines(Connection& conn, std::size_t keys);

// Indexes up to `keys` of the keys another connection left pending, the first in key order,
// inside the caller's transaction; how many were taken. For the background work: one range of
// the pending table read in its order, where a list of the keys taken would cost as much again.
std::expected<std::size_t, DbError> index_pending_step(Connection& conn, std::size_t keys);

// Drops the index's tables and triggers whatever state they are in (damaged, or of an earlier
// version) and makes them anew, to be built in the background as for a store made before the
// index. Inside the caller's transaction, or in one of its own.
std::expected<void, DbError> reset_text_index(Connection& conn);

// One batch of the background build, in a write transaction of its own: the lines of the next
// meetings not yet indexed, about `lines` of them, counted into `indexed`. True once every
// meeting is indexed and the index answers.
std::expected<bool, DbError> build_text_index_step(Connection& conn, std::size_t lines,
                                                   std::size_t* indexed = nullptr);

// One bounded step of merging the index's segments, which its writers leave to the background
// work: about `pages` pages written, in a write transaction of its own. True when it merged
// anything, so that more may be due.
std::expected<bool, DbError> merge_text_index_step(Connection& conn, std::size_t pages);

// Whether the index answers (it has been built); a damage (SQLITE_CORRUPT) while it is set aside.
std::expected<bool, DbError> text_index_ready(Connection& conn);

// Whether the file holds the index as this build makes it: of its format and the search's
// folding, each of its objects as the program made it (none dropped and made again since).
std::expected<bool, DbError> text_index_as_made(Connection& conn);

// The rows the built index holds: one for each line whose key is not pending, and one for each
// pending key whose text it still holds.
std::expected<std::int64_t, DbError> text_index_rows_due(Connection& conn);

// Takes the pending keys the connection's last statement deleted off their count, which the
// triggers keep of every key any connection adds; keys deleted otherwise are missing then.
std::expected<void, DbError> note_settled_keys(Connection& conn);

// The index set aside, in a change of the schema alone (no page of its tables is read or freed):
// its triggers and its seal dropped, so that no write of the lines touches its tables and no
// read asks it, until it is made anew. For an index whose pages cannot be dropped.
std::expected<void, DbError> set_text_index_aside(Connection& conn);

}  // namespace sorvenda::store
