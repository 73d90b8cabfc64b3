#pragma once
// The search over every meeting: titles, then for a completed meeting its minutes, named
// speakers and transcript lines, for a failed one its lines, at most three hits per meeting.
// Meetings are read in runs of consecutive meetings of the list, each run's minutes and names in
// one short read transaction under the store lock and its lines in another; a meeting changed
// during the search is seen as it was at its run's reads. Any failing read fails the whole search.
// The texts searched in completed meetings' minutes and names are kept with the store while its
// database marker stands still, so that a later search reads only the lines.

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "meeting_core/search/search.h"
#include "meeting_core/transcript/line.h"
#include "store/meetings.h"
#include "store/store.h"

namespace sorvenda::store {

struct MeetingHits {
    MeetingRecord meeting;
    std::optional<std::vector<search::HitPiece>> title;
    std::vector<search::SearchHit> hits;
};

// A meeting's transcript lines as its readers see them.
using LineReader = std::function<std::expected<std::vector<transcript::TranscriptLine>, StoreError>(
    std::int64_t meeting_id)>;

// How one thread of the search reads meetings' lines.
struct LineTextsReader {
    // The meeting's lines' texts and starts, read into `out`.
    std::function<std::expected<void, StoreError>(std::int64_t meeting_id, search::LineTexts& out)>
        read;
    // Runs `reads`, the reads of a run of consecutive meetings, as one read of the store, so that
    // a run costs what one meeting would; empty: the reads run one by one.
    std::function<void(const std::function<void()>& reads)> in_one_read;
    // The lines of a run's meetings into `out`, one per meeting, as `read` gives each; on a
    // failure, the position in `meeting_ids` of the meeting whose read failed first, with the
    // failure. Empty: `read` one by one.
    std::function<std::optional<std::pair<std::size_t, StoreError>>(
        std::span<const std::int64_t> meeting_ids, std::vector<search::LineTexts>& out)>
        read_many;
};
// Makes the reader of one thread of the search; every thread that reads lines makes its own.
using LineTextsReaders = std::function<LineTextsReader()>;

// Starts a thread running the body; throws, as std::thread does, when the system refuses. Tests
// put in one that fails.
using StartSearchThread = std::function<std::thread(std::function<void()> body)>;

// The search's own threads for the cores this process may use: one fewer than the cores, at least
// two and at most three; none on a single core.
std::size_t line_search_threads();

// The meetings whose title or texts hold the query, in the order given; every meeting, without
// title or hits, when the query is blank. Meetings' lines are read and searched on a few threads
// of the search's own beside the calling thread; the other reads stay on the calling thread. A
// thread that cannot be started is logged and the search goes on with those that started, or on
// the calling thread alone. An empty `start_thread` starts std::thread; `threads` is how many
// the search asks for.
std::expected<std::vector<MeetingHits>, StoreError> run_meeting_search(
    const MeetingStore& store, std::vector<MeetingRecord> meetings, std::string_view query,
    const LineTextsReaders& line_readers, const StartSearchThread& start_thread = {},
    std::size_t threads = line_search_threads());

// The search's answer as compact JSON text: for each meeting {"meeting", "title" (its pieces, or
// null when the title does not match), "hits": [{"source": {"kind": "line", "position",
// "start_ms"} or {"kind": "speaker", "speaker"} or {"kind": "minutes", "heading"}, "pieces":
// [{"text", "matched"}]}]}, written straight into the text: the answer of years of meetings is
// large.
std::string meeting_hits_json(std::span<const MeetingHits> found);

}  // namespace sorvenda::store
