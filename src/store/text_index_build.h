#pragma once
// The background work of the lines' text index (store/text_index.h): a thread of its own, owned
// by the store and joined when the store goes. It builds the index of a store made before it,
// takes up the keys another program's writes left pending, and resets and builds again an index
// found damaged or stale (store/text_index_repair.h). It reads, writes and watches for other
// programs' commits on a connection of its own beside the store's, a short batch at a time, so
// that a commit waiting on a busy disk holds no command of the store's: they share only the file's
// lock. Its commits are absorbed by the change signal (store/changes.h), so that no kept read is
// read again for them. A repair writes on the store's connection under its lock, and so does
// everything when the file cannot be opened again. Until a build ends, searches and counts read
// every line as before.

#include <cstdint>

#include "store/db.h"
#include "store/store.h"

namespace sorvenda::store {

struct TextIndexProgress {
    bool ready = false;
    std::uint64_t lines_indexed = 0;
    std::uint64_t lines_total = 0;  // the stored lines when the build began
};

// Starts the background work unless it runs; a store whose file cannot be opened again is
// watched through its own connection, under its lock.
void start_text_index_build(const MeetingStore& store);

// Where the build stands.
TextIndexProgress text_index_progress(const MeetingStore& store);

// A read or write of the store met `error` in the index's work: when it says the index is
// damaged, the background work resets it and builds it again. Never waits.
void text_index_failed(const MeetingStore& store, const DbError& error);

// The store's own transaction just committed lines it left pending (a completion's many): the
// background work takes them up now rather than at its next look. Never waits on the store.
void text_index_lines_left(const MeetingStore& store);

}  // namespace sorvenda::store
