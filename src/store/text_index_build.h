#pragma once
// The background work of the lines' text index (store/text_index.h): a thread of its own, owned
// by the store and joined when the store goes. It builds the index of a store made before it,
// takes up the keys another program's writes left pending, and resets and builds again an index
// found damaged or stale (store/text_index_repair.h). It writes on the store's own connection,
// a short batch at a time under the store lock, so that its writes are the store's own to the
// change signal (store/changes.h) and no kept read is read again for them; it reads and watches
// for other programs' commits on a connection of its own beside the store's. Until a build ends,
// searches and counts read every line as before.

#include <cstdint>

#include "store/db.h"
#include "store/store.h"

namespace sorvenda::store {

struct TextIndexProgress {
    bool ready = false;
    std::uint64_t lines_indexed = 0;
    std::uint64_t lines_total = 0;  // the stored lines when the build began
    std::uint64_t resets = 0;       // how often a damaged index was made anew since the start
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
