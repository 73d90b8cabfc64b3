#pragma once
// One search's reads before the transcript lines: every meeting's title, and for a completed
// meeting the texts of its minutes and its named speakers. Meetings are read in runs of
// consecutive meetings of the list, each run's minutes and names in one short read transaction
// under the store lock; a meeting changed during the search is seen as it was at its run's read.
// The texts of completed meetings are kept by the store (store/kept.h), each read again only once
// its meeting's rows changed, so that a later search reads only the lines. The search over the
// lines and its threads are above the store (app/meeting_search.h).

#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "meeting_core/search/search.h"
#include "store/meetings.h"
#include "store/store.h"
#include "store/store_error.h"

namespace sorvenda::store {

class MeetingTextsSearch {
  public:
    // Meetings read as one run: enough that a run's transactions and hand-over cost little beside
    // its meetings' reads, few enough that threads share the work of a small list and a run holds
    // the store lock only briefly.
    static constexpr std::size_t kRunMeetings = 32;

    // The search of `query`, normalised for search and not empty, with the dictionary as it
    // stands.
    static std::expected<MeetingTextsSearch, StoreError> start(const MeetingStore& store,
                                                               std::u32string query);
    MeetingTextsSearch(MeetingTextsSearch&&) noexcept;
    ~MeetingTextsSearch();

    // Whether no meeting's texts are kept and each completed meeting's are read by this search.
    bool reads_every_text() const;

    // Whether nothing of `meetings` but their completed meetings' lines can hold the query: no
    // title, and no kept text, as every completed meeting's texts are kept and read; false when
    // a meeting failed, as its lines are read whole. What it looks at is gathered once for the
    // shared list and the kept texts, so that a search that finds nothing need not visit each
    // meeting.
    bool rules_out_before_lines(const std::shared_ptr<const std::vector<MeetingRecord>>& meetings);

    // How the meetings' lines are searched for this query.
    const search::LineSearch& lines() const;

    struct RunFailure {
        std::size_t index;  // in the list
        StoreError error;
    };
    // The meetings [first, last) of `meetings` (at most kRunMeetings): each one's title pieces
    // into `titles[m]`, its hits before the lines into `hits[m]`, and, in order, the meetings
    // whose lines are to be searched after them into `lines_wanted`. The first meeting whose read
    // or minutes fail ends it, answered with its place; those before it are filled.
    std::optional<RunFailure> read_run(
        const std::vector<MeetingRecord>& meetings, std::size_t first, std::size_t last,
        std::vector<std::optional<std::vector<search::HitPiece>>>& titles,
        std::vector<std::vector<search::SearchHit>>& hits, std::vector<std::size_t>& lines_wanted);

    // Keeps the texts this search read for the next, once every run has been read.
    void keep();

  private:
    struct State;
    explicit MeetingTextsSearch(std::unique_ptr<State> state);
    std::unique_ptr<State> state_;
};

}  // namespace sorvenda::store
