#pragma once
// Keeping the lines' text index (store/text_index.h) sound against what another program does to
// it: a damaged or stale index is reset and built again in the background, and until then the
// lines are read. The index is never a reason to refuse a write or a read of the lines: one whose
// pages cannot even be dropped is set aside, and the lines are read and written without it.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <vector>

#include "store/db.h"

namespace sorvenda::store {

// Whether `error`, met in the index's own work, says the index is unusable as it stands (a
// table gone or damaged, rows that do not agree), rather than that the file is busy or full.
bool text_index_damaged_by(const DbError& error);

// A read of the index as a search makes one (its configuration and structure): fails as the
// index's writes would when it is damaged, without harm to the caller's transaction. An index
// set aside fails it as no damage (SQLITE_ABORT): its repair is under way already.
std::expected<void, DbError> text_index_usable(Connection& conn);

// The index's tables and triggers made when missing, and the index reset to be built again when
// the start finds it damaged, of another format or folding, an object of it missing or made
// again, or its rows not agreeing with the lines. Part of opening the store; a failure of the
// index's own is logged and leaves the lines to be read.
void open_text_index(Connection& conn);

// A cheap look at the index, inside the caller's read: it can be read, each of its objects is as
// the program made it, no pending key went missing, and it holds exactly a row for each line not
// pending (SQLite's and FTS5's own counts, no walk over the index). False when it is damaged,
// set aside, or rows are missing or left over. True while it is built.
std::expected<bool, DbError> text_index_sound(Connection& conn);

// Whether every trigger that logs another program's writes is there.
std::expected<bool, DbError> text_index_triggers_present(Connection& conn);

// Before repair_text_index: up to `rows` blocks of the index's pages deleted, in the caller's
// transaction, so that the drop after the last step frees few pages. For an index found damaged
// (it is unusable from the first step on); true while blocks are left.
std::expected<bool, DbError> empty_text_index_step(Connection& conn, std::size_t rows);

// Drops the index, also a damaged one, makes it again and marks it to be built. In a write
// transaction of its own. When its pages cannot be dropped, it is set aside instead
// (set_text_index_aside), and the log says once what the user can do.
std::expected<void, DbError> repair_text_index(Connection& conn);

// A walk over the index's pages in bounded steps, each a read of the caller's: every page of
// every segment the index lists is there and can be parsed as a page, and the index's tree of
// first terms names exactly the pages where terms begin (FTS5's own check, which reads the whole
// index at once under the file's write lock, does not look at the tree's rows at all).
class TextIndexWalk {
  public:
    // A pass from the first segment again, once the one under way has ended.
    void again() { again_ = true; }
    // Whether a pass is under way or due.
    bool due() const { return at_.has_value() || again_; }
    // Reads about `pages` pages on; false when one is damaged. The pass ends when the last
    // segment has been read.
    std::expected<bool, DbError> step(Connection& conn, std::size_t pages);

  private:
    struct Place {
        std::int64_t segment = 0;
        std::int64_t first = 0;
        std::int64_t last = 0;
        std::int64_t next = 0;
        std::vector<std::int64_t> with_terms;
    };
    std::optional<Place> at_;
    bool again_ = true;
};

}  // namespace sorvenda::store
