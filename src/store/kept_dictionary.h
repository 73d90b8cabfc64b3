#pragma once
// The dictionary's matcher, built once per change of the dictionary and shared by every reader
// of the store (the transcript views, the search, exports, the dictionary's own measures).
//
// A change is anything that may have moved the entries: a write to the entries' table through
// the store's connection (seen by temporary triggers on that connection, rolled-back writes
// included), a commit by another connection (`PRAGMA data_version`) or a schema change. Until
// one happens, the matcher built last is answered again; an entry added, edited, enabled,
// disabled or deleted takes effect at the next read, as with a matcher built per read. What is
// kept belongs to the connection and goes when SQLite closes it.

#include <expected>
#include <memory>

#include "meeting_core/dictionary/matcher.h"
#include "store/store.h"
#include "store/store_error.h"

namespace sorvenda::store {

// The matcher of the entries as they stand. Thread-safe: the keeping's own lock is taken before
// the store lock and held while the entries are read and built, so that a change is built once
// even when several threads ask at once. A failing read is answered as the read's error, and
// nothing is kept from it.
std::expected<std::shared_ptr<const dictionary::DictionaryMatcher>, StoreError>
kept_dictionary_matcher(const MeetingStore& store);

}  // namespace sorvenda::store
