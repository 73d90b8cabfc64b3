#pragma once
// The transcript of a completed meeting: one row per line with its time span, speaker and text,
// and the texts the store keeps beside it: `original_text` (before the first hand edit) and the
// minutes columns (`minutes_tidied`: what the current minutes were made from; `minutes_basis`: the
// text before the first edit since then; `minutes_ack`: the text the user kept the minutes for).
// All text comparisons are byte for byte. Every failure is `StoreError` `Sqlite`.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "meeting_core/search/search.h"
#include "meeting_core/transcript/line.h"
#include "store/changes.h"
#include "store/store.h"
#include "store/text_index.h"

namespace sorvenda::store {

// A line's minutes columns, as the minutes side needs them.
struct LineMinutesState {
    std::int64_t position = 0;
    std::string text;
    std::optional<std::string> minutes_tidied;
    std::optional<std::string> minutes_basis;
    std::optional<std::string> minutes_ack;

    friend bool operator==(const LineMinutesState&, const LineMinutesState&) = default;
};

enum class LineEditOutcome {
    Saved,
    NotCompleted,  // the meeting does not exist or is not completed; nothing written
    LineMissing,   // no line at that position; nothing written
};

// The meeting's lines in position order (empty when it has none); `positions`, when given, gets
// each line's stored position, which need not be its index: another program may have deleted one.
std::expected<std::vector<transcript::TranscriptLine>, StoreError> read_transcript_lines(
    const MeetingStore& store, std::int64_t meeting_id,
    std::vector<std::int64_t>* positions = nullptr);

// The meeting's lines' minutes columns in position order.
std::expected<std::vector<LineMinutesState>, StoreError> read_line_minutes_state(
    const MeetingStore& store, std::int64_t meeting_id);

// Reads meetings' line texts for the search, each meeting as one read, through a connection
// beside the store's (store/connections.h), so that several readers can read at once; through the
// store's connection, under its lock, when the store has no file or the file cannot be opened
// again. One reader is used by one thread at a time; the store outlives it.
class LineTextReader {
  public:
    explicit LineTextReader(const MeetingStore& store);
    ~LineTextReader();
    LineTextReader(const LineTextReader&) = delete;
    LineTextReader& operator=(const LineTextReader&) = delete;

    // Lines a statement reads at most: a statement holds the file's read lock throughout, and a
    // writer's commit, and every reader after it, waits for it to end; on two busy cores a
    // statement of a whole meeting of three hours held it for 50 to 150 ms.
    static constexpr std::size_t kStatementLines = 1'024;

    // The meeting's lines' texts and starts in position order, into `out`, which is cleared first.
    std::expected<void, StoreError> read(std::int64_t meeting_id, search::LineTexts& out);

    // The lines of each of the meetings, into `out` (one per meeting, each cleared first), as
    // `read` gives them, read a few dozen meetings or a thousand lines at a time by one
    // statement.
    std::expected<void, StoreError> read_many(std::span<const std::int64_t> meeting_ids,
                                              std::vector<search::LineTexts>& out);

    // Runs `reads` (calls of `read`) as one read transaction of the reader's own connection, so
    // that a run of meetings takes the file's locks once rather than once per meeting. The reads
    // answer as they would alone; when the transaction cannot begin, each read is its own.
    void in_one_read(const std::function<void()>& reads);

    // Ends the read transaction of `in_one_read` early, before work that takes the store lock: a
    // writer holding that lock may be waiting for this read to end. The run's later reads are
    // each their own.
    void end_read();

    // The stored lines that may hold one of `texts`, as the lines' text index answers
    // (store/text_index.h): none while it cannot answer.
    std::expected<std::optional<LineCandidates>, StoreError> lines_that_may_hold(
        std::span<const std::u32string_view> texts);

    // The stored lines at `keys` (sorted by meeting and position), each given to
    // `each(k, start_ms, text)` with its place `k` in `keys`, read in key order a batch of keys
    // per statement; a key whose line is gone gives none. The text is valid during the call only.
    std::expected<void, StoreError> read_keys(
        std::span<const LineKey> keys,
        const std::function<void(std::size_t, std::uint64_t, std::string_view)>& each);

    // Lines of one meeting counted between two positions: those at `from` and on, before `to`.
    struct Span {
        std::int64_t meeting_id = 0;
        std::int64_t from = 0;
        std::int64_t to = 0;
    };
    // How many lines each of `spans` holds, into `counts` (one per span), a batch of spans per
    // statement.
    std::expected<void, StoreError> count_lines(std::span<const Span> spans,
                                                std::vector<std::size_t>& counts);

  private:
    template <class F>
    auto on_connection(F&& f) -> std::invoke_result_t<F, Connection&>;
    // The lines of each meeting into its `out`, as read_many gives them.
    std::expected<void, StoreError> read_lines(std::span<const std::int64_t> meeting_ids,
                                               std::span<search::LineTexts> out);
    // Runs `read(conn, statement, first)` for every batch of `count` items from 0 on, on the kept
    // statement `slot` of `sql` (prepared on first use), or on one prepared under the store lock.
    template <class Slot, class Read>
    std::expected<void, StoreError> in_batches(Slot slot, const std::string& sql, std::size_t count,
                                               Read&& read);

    const MeetingStore& store_;
    struct Own;
    std::unique_ptr<Own> own_;
};

// What a saved line edit's own transaction saw: the change marker of `tables` (store/kept.h)
// before the edit and after it, and the line as stored after it, so that what was kept of the
// store before the edit can be brought up to it when nothing else was written between.
struct LineEditSeen {
    explicit LineEditSeen(Tables followed) : tables(followed) {}
    Tables tables;
    ChangeMarker before;
    ChangeMarker after;
    transcript::TranscriptLine line;
    LineMinutesState state;
};

// Sets the line's text; `original_text` and `minutes_basis` keep the text before the first edit
// (each since its own starting point) and become NULL when the new text equals it. The caller has
// cleaned and checked the text. `seen`, when given, is filled for a saved edit.
std::expected<LineEditOutcome, StoreError> write_line_edit(const MeetingStore& store,
                                                           std::int64_t meeting_id,
                                                           std::uint64_t position,
                                                           std::string_view new_text,
                                                           LineEditSeen* seen = nullptr);

// Puts the line back to its original text, as an edit to that text; a line never edited is
// rewritten unchanged and answers `Saved`.
std::expected<LineEditOutcome, StoreError> restore_line_text(const MeetingStore& store,
                                                             std::int64_t meeting_id,
                                                             std::uint64_t position,
                                                             LineEditSeen* seen = nullptr);

// Stores each (position, acknowledged text) as the line's `minutes_ack`, all or none; a position
// without a line changes nothing.
std::expected<void, StoreError> write_minutes_acks(
    const MeetingStore& store, std::int64_t meeting_id,
    const std::vector<std::pair<std::int64_t, std::string>>& acks);

// On the caller's open transaction: the i-th text becomes `minutes_tidied` of the i-th line in
// position order, with `minutes_basis` and `minutes_ack` cleared. Texts beyond the last line change
// nothing; lines beyond the last text keep their minutes columns. The first error stops the walk.
std::expected<void, StoreError> write_tidied_lines(Transaction& tx, std::int64_t meeting_id,
                                                   const std::vector<std::string>& tidied_texts);

}  // namespace sorvenda::store
