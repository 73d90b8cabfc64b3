#pragma once
// The background build of the lines' text index (store/text_index.h) for a store made before it:
// a thread of its own, owned by the store and joined when the store goes, on a connection of its
// own beside the store's, a batch of lines at a time so that it never holds the file's write lock
// long. Until it ends, searches and counts read every line as before.

#include <cstdint>

#include "store/store.h"

namespace sorvenda::store {

struct TextIndexProgress {
    bool ready = false;
    std::uint64_t lines_indexed = 0;
    std::uint64_t lines_total = 0;  // the stored lines when the build began
};

// Starts the build when the index is not built and no build runs; a store whose file cannot be
// opened again is left to read every line, with a line in the log.
void start_text_index_build(const MeetingStore& store);

// Where the build stands.
TextIndexProgress text_index_progress(const MeetingStore& store);

}  // namespace sorvenda::store
