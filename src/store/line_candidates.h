#pragma once
// The stored lines that may hold one of a few texts, for a count over every line of the places a
// dictionary entry changes: the text index names the candidates (store/text_index.h), and every
// line is read of the meetings it cannot answer for. The reads go through a connection of their own
// beside the store's, so that the store lock is not held while they run, and the lines are read a
// piece at a time, each piece a read of its own, so that a write of another connection waits one
// piece at most. A variant of one letter has every line read. Through the store's connection, a
// piece at a time under its lock, when the file cannot be opened again.

#include <cstdint>
#include <expected>
#include <functional>
#include <span>
#include <string>
#include <string_view>

#include "store/store.h"
#include "store/store_error.h"

namespace sorvenda::store {

// Gives `each(meeting_id, text, folded)` every stored line that holds one of `patterns`
// (kana-folded code points, never empty), and some lines that do not, with the line's kana-folded
// code points; nothing when there is no pattern. Each line is read at one moment, and none twice;
// a line written during the call may be seen before or after the write. The texts are valid
// during the call only.
std::expected<void, StoreError> visit_lines_that_may_hold(
    const MeetingStore& store, std::span<const std::u32string_view> patterns,
    const std::function<void(std::int64_t, std::string_view, std::u32string_view)>& each);

}  // namespace sorvenda::store
