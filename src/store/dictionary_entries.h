#pragma once
// The user dictionary: corrections of wrong spellings, independent of meetings. The store keeps
// what it is given; lengths, counts and duplicates are checked by the dictionary's own callers.
// Every operation takes the store lock itself and may be called from any thread.

#include <cstdint>
#include <expected>
#include <string>
#include <vector>

#include "meeting_core/dictionary/entry.h"
#include "store/store.h"

namespace sorvenda::store {

using DictionaryEntry = dictionary::DictionaryEntry;

// The column text of a variants list: a compact JSON array of strings, non-ASCII raw. A variant
// that is not valid UTF-8 cannot be written faithfully and fails as a parameter conversion.
std::expected<std::string, DbError> variants_json(const std::vector<std::string>& variants);

// Every entry by id ascending. A row whose variants are not a JSON array of strings is left out.
std::expected<std::vector<DictionaryEntry>, StoreError> read_dictionary_entries(
    const MeetingStore& store);

// A new, enabled entry; answers its id.
std::expected<std::int64_t, StoreError> insert_dictionary_entry(
    const MeetingStore& store, const std::string& correct, const std::vector<std::string>& variants,
    std::int64_t created_at);

// Replaces the correct form and the variants; `enabled` and `created_at` stay. False when no
// entry has the id.
std::expected<bool, StoreError> write_dictionary_entry(const MeetingStore& store, std::int64_t id,
                                                       const std::string& correct,
                                                       const std::vector<std::string>& variants);

// False when no entry has the id (an entry that already had the value counts as changed).
std::expected<bool, StoreError> write_dictionary_enabled(const MeetingStore& store, std::int64_t id,
                                                         bool enabled);

std::expected<bool, StoreError> delete_dictionary_entry_row(const MeetingStore& store,
                                                            std::int64_t id);

// All or nothing: true when every listed id (repeats counted once) was deleted; false when one
// was missing, and then none is deleted. An empty list answers true.
std::expected<bool, StoreError> delete_dictionary_entry_rows(const MeetingStore& store,
                                                             const std::vector<std::int64_t>& ids);

}  // namespace sorvenda::store
