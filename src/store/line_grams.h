#pragma once
// Which runs of letters each meeting's stored lines hold, kept between reads, so that a count over
// every line of the places a dictionary entry changes reads only the meetings whose lines may hold
// one of its variants instead of years of meetings' lines. A meeting keeps a small filter of the
// runs of three letters in its lines, kana-folded as the dictionary matcher folds them; a variant
// whose runs are not all in it cannot stand in any of its lines. A variant shorter than a run is
// looked for in every meeting, and a meeting with more distinct runs than a filter is kept for (a
// long recording) keeps none and is always read. Follows transcript_lines by meeting
// (store/kept.h).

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
// code points; nothing when there is no pattern. The lines are read a piece of whole meetings at a
// time, each under the store lock, and given after it is let go, so the lock is never held for
// the store's size; each meeting's lines are read at one moment. The texts are valid during the
// call only.
std::expected<void, StoreError> visit_lines_that_may_hold(
    const MeetingStore& store, std::span<const std::u32string_view> patterns,
    const std::function<void(std::int64_t, std::string_view, std::u32string_view)>& each);

}  // namespace sorvenda::store
