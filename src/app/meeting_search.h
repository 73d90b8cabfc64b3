#pragma once
// The search over every meeting: titles, then for a completed meeting its minutes, named
// speakers and transcript lines, for a failed one its lines, at most three hits per meeting.
// What comes before the lines is read by the store (store/meeting_search.h), a run of
// consecutive meetings at a time; the runs' lines are read and searched on the search's own
// threads (app/line_workers.h) beside the calling thread. A meeting changed during the search is
// seen as it was at its run's reads. Any failing read fails the whole search.

#include <cstddef>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "app/core_state.h"
#include "app/line_workers.h"
#include "meeting_core/search/search.h"
#include "store/meetings.h"
#include "store/store.h"
#include "store/store_error.h"
#include "store/transcript_lines.h"

namespace sorvenda::app {

struct MeetingHits {
    store::MeetingRecord meeting;
    std::optional<std::vector<search::HitPiece>> title;
    std::vector<search::SearchHit> hits;
};

// The meetings whose title or texts hold the query, in the order given; every meeting, without
// title or hits, when the query is blank. A thread that cannot be started is logged and the search
// goes on with those that started, or on the calling thread alone. An empty `start_thread` starts
// std::thread; `threads` is how many the search asks for at most, one fewer than the list has runs
// of store::MeetingTextsSearch::kRunMeetings meetings.
std::expected<std::vector<MeetingHits>, store::StoreError> run_meeting_search(
    const store::MeetingStore& store, const std::vector<store::MeetingRecord>& meetings,
    std::string_view query, const LineTextsReaders& line_readers,
    const StartSearchThread& start_thread = {}, std::size_t threads = line_search_threads());
// The same over a list shared as the store keeps it (store::read_meeting_list): what rules the
// whole list out at once is kept with it, so that a search that finds nothing costs little more
// than the index's answer.
std::expected<std::vector<MeetingHits>, store::StoreError> run_meeting_search(
    const store::MeetingStore& store,
    const std::shared_ptr<const std::vector<store::MeetingRecord>>& meetings,
    std::string_view query, const LineTextsReaders& line_readers,
    const StartSearchThread& start_thread = {}, std::size_t threads = line_search_threads());

// A thread's reader of the stored lines alone, through `reader`: each meeting's lines as stored,
// only those the lines' text index names once it answers.
LineTextsReader stored_lines_reader(std::shared_ptr<store::LineTextReader> reader);

// The search's answer as compact JSON text: for each meeting {"meeting", "title" (its pieces, or
// null when the title does not match), "hits": [{"source": {"kind": "line", "position",
// "start_ms"} or {"kind": "speaker", "speaker"} or {"kind": "minutes", "heading"}, "pieces":
// [{"text", "matched"}]}]}, written straight into the text: the answer of years of meetings is
// large.
std::string meeting_hits_json(std::span<const MeetingHits> found);

// The search as the page asks for it: every meeting of the list with its schedule label, each
// meeting's lines as every reader sees them (the stored lines, else those the transcript readers
// assemble, as for a failed meeting from its stage results), the answer as meeting_hits_json.
std::expected<std::string, store::StoreError> search_meetings_json(const CoreState& core,
                                                                   std::string_view query);

// The texts every search reads before the lines (titles, minutes, named speakers) read once and
// kept for the next search, as a search keeps them; the first that fails ends it.
std::expected<void, store::StoreError> keep_search_texts(const CoreState& core);

}  // namespace sorvenda::app
