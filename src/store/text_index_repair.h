#pragma once
// Keeping the lines' text index (store/text_index.h) sound against what another program does to
// it: a damaged or stale index is reset and built again in the background, and until then the
// lines are read. The index is never a reason to refuse a write or a read of the lines.

#include <expected>

#include "store/db.h"

namespace sorvenda::store {

// Whether `error`, met in the index's own work, says the index is unusable as it stands (a
// table gone or damaged, rows that do not agree), rather than that the file is busy or full.
bool text_index_damaged_by(const DbError& error);

// A read of the index as a search makes one (its configuration and structure): fails as the
// index's writes would when it is damaged, without harm to the caller's transaction.
std::expected<void, DbError> text_index_usable(Connection& conn);

// The index's tables and triggers made when missing, and the index reset to be built again when
// the start finds it damaged, a trigger or a table of it missing, or its rows not agreeing with
// the lines. Part of opening the store; a failure of the index's own is logged and leaves the
// lines to be read.
void open_text_index(Connection& conn);

// A cheap look at the index, inside the caller's read: it can be read, and it holds at least a
// row for each line not pending (SQLite's and FTS5's own counts, no walk over the index). False
// when it is damaged or rows are missing. True while it is built.
std::expected<bool, DbError> text_index_sound(Connection& conn);

// Whether every trigger that logs another program's writes is there.
std::expected<bool, DbError> text_index_triggers_present(Connection& conn);

// Drops the index, also a damaged one, makes it again and marks it to be built. In a write
// transaction of its own.
std::expected<void, DbError> repair_text_index(Connection& conn);

}  // namespace sorvenda::store
