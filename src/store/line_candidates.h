#pragma once
// The stored lines that may hold one of a few texts, for a count over every line of the places a
// dictionary entry changes: the text index names the candidates (store/text_index.h), and while
// it cannot answer every line is read. The lines are read a piece at a time, each piece under the
// store lock, and handed on after the lock is let go, so that a count never holds it for the
// store's size.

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
