#pragma once
// The dictionary's matcher, built once per change of the dictionary and shared by every reader
// of the store (the transcript views, the search, exports, the dictionary's own measures).
//
// Kept by the store while the entries' table stands still (store/kept.h): an entry added, edited,
// enabled, disabled or deleted, by this program or another, takes effect at the next read, as with
// a matcher built per read.

#include <expected>
#include <memory>

#include "meeting_core/dictionary/matcher.h"
#include "meeting_core/search/search.h"
#include "store/store.h"
#include "store/store_error.h"

namespace sorvenda::store {

// The matcher of the entries as they stand. Thread-safe: a change is built once even when several
// threads ask at once. A failing read is answered as the read's error, and nothing is kept from
// it.
std::expected<std::shared_ptr<const dictionary::DictionaryMatcher>, StoreError>
kept_dictionary_matcher(const MeetingStore& store);

// The same matcher as the line search reads it, prepared from the kept matcher once and shared
// until that is replaced, so that a search does not fold every entry again. Thread-safe.
std::expected<std::shared_ptr<const search::SearchDictionary>, StoreError> kept_search_dictionary(
    const MeetingStore& store);

}  // namespace sorvenda::store
