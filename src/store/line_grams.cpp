#include "store/line_grams.h"

#include <algorithm>
#include <array>
#include <limits>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "meeting_core/dictionary/matcher.h"
#include "store/kept.h"

namespace sorvenda::store {
namespace {

// Beyond this many distinct runs a filter would pass most variants anyway, at a kilobyte for
// every thousand runs: such a meeting keeps none and is read whole.
constexpr std::size_t kMaxRuns = 4'096;
// With 8 bits a run, a few in a hundred of the runs a meeting lacks pass its filter.
constexpr std::size_t kBitsPerRun = 8;
constexpr std::uint32_t kProbes = 4;
// A meeting's runs are first set in a filter sized for the most runs, then folded down to the
// size its own runs need.
constexpr std::size_t kScratchWords = kMaxRuns * kBitsPerRun / 64;
static_assert((kScratchWords & (kScratchWords - 1)) == 0);

// The run of three letters at `at`, each letter in 21 bits: the key is unique, and the odd
// multiplier keeps it so and spreads it into the high bits.
std::uint64_t run_hash(std::u32string_view text, std::size_t at) {
    std::uint64_t key = 0;
    for (std::size_t i = 0; i < 3; ++i)
        key = key << 21 | (std::uint64_t{text[at + i]} & 0x1F'FFFF);
    const std::uint64_t h = key * 0x9E3779B97F4A7C15ULL;
    return h ^ h >> 31;
}

// The runs a line must hold to hold `pattern`; none for a pattern shorter than a run, which no
// filter rules out.
std::vector<std::uint64_t> runs_needed(std::u32string_view pattern) {
    std::vector<std::uint64_t> out;
    for (std::size_t i = 0; i + 3 <= pattern.size(); ++i)
        out.push_back(run_hash(pattern, i));
    return out;
}

// A run sets `kProbes` bits of one word of a filter, so that a look at it reads one word: the
// word from the hash's high bits, the bits from its low ones. A filter folded down to fewer words
// keeps each run in the word it then falls in.
std::size_t word_of(std::uint64_t run, std::size_t words) {
    return (static_cast<std::size_t>(run >> 32) & (kScratchWords - 1)) % words;
}
std::uint64_t bits_of(std::uint64_t run) {
    std::uint64_t bits = 0;
    for (std::uint32_t n = 0; n < kProbes; ++n)
        bits |= std::uint64_t{1} << (run >> (6 * n) & 63);
    return bits;
}

}  // namespace

// A meeting's runs; no words when it has too many to keep, and it is always read.
struct RunFilter {
    std::vector<std::uint64_t> words;

    bool may_hold(const std::vector<std::uint64_t>& needed) const {
        if (words.empty())
            return true;
        return std::ranges::all_of(needed, [&](std::uint64_t run) {
            const std::uint64_t bits = bits_of(run);
            return (words[word_of(run, words.size())] & bits) == bits;
        });
    }
};

// The runs of one meeting's lines as they are read, in a filter sized for the most runs kept, with
// how many runs set a bit there that was not set yet: about as many as are distinct.
class RunSet {
  public:
    void clear() {
        scratch_.fill(0);
        runs_ = 0;
        any_ = false;
    }
    void add(std::u32string_view folded) {
        any_ = any_ || !folded.empty();
        if (full())
            return;
        for (std::size_t i = 0; i + 3 <= folded.size(); ++i) {
            const std::uint64_t run = run_hash(folded, i);
            std::uint64_t& word = scratch_[word_of(run, kScratchWords)];
            const std::uint64_t bits = bits_of(run);
            runs_ += (bits & ~word) != 0 ? 1 : 0;
            word |= bits;
        }
    }
    bool empty() const { return !any_; }
    RunFilter filter() const {
        RunFilter filter;
        if (full())
            return filter;
        const std::size_t words = std::max<std::size_t>(1, (runs_ * kBitsPerRun + 63) / 64);
        filter.words.assign(words, 0);
        for (std::size_t w = 0; w < kScratchWords; ++w)
            filter.words[w % words] |= scratch_[w];
        return filter;
    }

  private:
    bool full() const { return runs_ > kMaxRuns; }

    std::array<std::uint64_t, kScratchWords> scratch_{};
    std::size_t runs_ = 0;
    bool any_ = false;
};

// Every meeting with stored lines and its filter, under the marker of the lines' table.
struct LineRunsKeeping {
    static constexpr Tables kTables = {Table::transcript_lines};
    std::mutex mutex;  // held across a visit; taken before the store lock
    std::optional<ChangeMarker> marker;
    std::unordered_map<std::int64_t, RunFilter> meetings;
};

namespace {

using Each = std::function<void(std::int64_t, std::string_view, std::u32string_view)>;

// The store lock is held for one piece of whole meetings at a time, of about this many lines,
// and the lines are matched after it is let go: a command of the window waits a piece at most.
constexpr std::size_t kPieceLines = 4'096;

constexpr std::string_view kMeetingLinesSql =
    "SELECT text FROM transcript_lines WHERE meeting_id = ?1";
constexpr std::string_view kLinesFromSql =
    "SELECT meeting_id, text FROM transcript_lines WHERE meeting_id >= ?1 ORDER BY meeting_id";

// Lines read under the lock, by meeting, to match after it.
struct Piece {
    struct Meeting {
        std::int64_t id = 0;
        std::size_t end = 0;  // of its lines in `texts`
    };
    std::vector<Meeting> meetings;
    std::vector<std::string> texts;
    std::size_t used = 0;  // of `texts`, whose strings are kept for their room

    void clear() {
        meetings.clear();
        used = 0;
    }
    void add_meeting(std::int64_t id) { meetings.push_back({id, used}); }
    void add_line(std::string_view text) {
        if (used == texts.size())
            texts.emplace_back();
        texts[used++].assign(text);
        meetings.back().end = used;
    }
};

struct ResetOnExit {
    Statement& stmt;
    ~ResetOnExit() { stmt.reset(); }
};

// Whole meetings from `from` on, in id order, until the piece holds kPieceLines lines; the first
// meeting of the next piece, none after the last.
std::expected<std::optional<std::int64_t>, StoreError> read_lines_from(Connection& conn,
                                                                       std::int64_t from,
                                                                       Piece& piece) {
    auto stmt = conn.cached(kLinesFromSql);
    if (!stmt)
        return db_failure(stmt);
    Statement& lines = **stmt;
    ResetOnExit reset{lines};
    lines.bind(1, from);
    for (;;) {
        auto more = lines.step();
        if (!more)
            return db_failure(more);
        if (!*more)
            return std::nullopt;
        const std::int64_t meeting = lines.int64(0);
        if (piece.meetings.empty() || piece.meetings.back().id != meeting) {
            if (piece.used >= kPieceLines)
                return meeting;
            piece.add_meeting(meeting);
        }
        piece.add_line(lines.text_view(1));
    }
}

// The meetings of `ids` from `at` on, until the piece holds kPieceLines lines; where the next
// piece starts.
std::expected<std::size_t, StoreError> read_meetings(Connection& conn,
                                                     const std::vector<std::int64_t>& ids,
                                                     std::size_t at, Piece& piece) {
    auto stmt = conn.cached(kMeetingLinesSql);
    if (!stmt)
        return db_failure(stmt);
    Statement& lines = **stmt;
    for (; at < ids.size() && piece.used < kPieceLines; ++at) {
        ResetOnExit reset{lines};
        lines.bind(1, ids[at]);
        piece.add_meeting(ids[at]);
        for (;;) {
            auto more = lines.step();
            if (!more)
                return db_failure(more);
            if (!*more)
                break;
            piece.add_line(lines.text_view(0));
        }
    }
    return at;
}

// Gives `each` the piece's lines; with `kept`, each meeting's filter is made anew from them, and
// a meeting whose lines are gone, or hold no letter, keeps none (it holds no variant).
void match_piece(const Piece& piece, LineRunsKeeping* kept, const Each& each) {
    std::u32string folded;
    RunSet runs;
    std::size_t line = 0;
    for (const auto& meeting : piece.meetings) {
        runs.clear();
        for (; line < meeting.end; ++line) {
            const std::string_view text = piece.texts[line];
            dictionary::kana_folded_chars_into(text, folded);
            if (kept != nullptr)
                runs.add(folded);
            each(meeting.id, text, folded);
        }
        if (kept == nullptr)
            continue;
        if (runs.empty())
            kept->meetings.erase(meeting.id);
        else
            kept->meetings[meeting.id] = runs.filter();
    }
}

// Every line, each meeting's filter made anew on the way.
std::expected<void, StoreError> visit_every_line(const MeetingStore& store, LineRunsKeeping& kept,
                                                 const Each& each) {
    kept.meetings.clear();
    Piece piece;
    std::optional<std::int64_t> from = std::numeric_limits<std::int64_t>::min();
    while (from) {
        piece.clear();
        auto next =
            store.locked([&](Connection& conn) { return read_lines_from(conn, *from, piece); });
        if (!next)
            return std::unexpected(std::move(next.error()));
        from = *next;
        match_piece(piece, &kept, each);
    }
    return {};
}

// The meetings of `ids`, whole, a piece at a time; with `kept`, their filters are made anew.
std::expected<void, StoreError> visit_meetings(const MeetingStore& store,
                                               const std::vector<std::int64_t>& ids,
                                               LineRunsKeeping* kept, const Each& each) {
    Piece piece;
    for (std::size_t at = 0; at < ids.size();) {
        piece.clear();
        auto next =
            store.locked([&](Connection& conn) { return read_meetings(conn, ids, at, piece); });
        if (!next)
            return std::unexpected(std::move(next.error()));
        at = *next;
        match_piece(piece, kept, each);
    }
    return {};
}

// Pieces read one after another see every write made before the marker, and the filters are
// kept under it: a line written meanwhile moves the next marker and has its meeting read again.
std::expected<void, StoreError> visit(const MeetingStore& store, LineRunsKeeping& kept,
                                      const std::vector<std::vector<std::uint64_t>>& needed,
                                      const Each& each) {
    auto changes = changes_since(store, LineRunsKeeping::kTables, kept.marker);
    if (!changes)
        return std::unexpected(std::move(changes.error()));
    kept.marker.reset();
    if (!changes->meetings) {
        if (auto read = visit_every_line(store, kept, each); !read)
            return read;
        kept.marker = changes->now;
        return {};
    }
    // The changed meetings are read whole, so the others' filters are what is left to look at.
    const std::vector<std::int64_t> changed = std::move(*changes->meetings);
    if (auto read = visit_meetings(store, changed, &kept, each); !read)
        return read;
    std::vector<std::int64_t> wanted;
    for (const auto& [meeting, filter] : kept.meetings) {
        if (std::ranges::any_of(needed, [&](const auto& runs) { return filter.may_hold(runs); }) &&
            !std::ranges::binary_search(changed, meeting))
            wanted.push_back(meeting);
    }
    // In the order of the lines' index, so that the reads walk it forward.
    std::ranges::sort(wanted);
    if (auto read = visit_meetings(store, wanted, nullptr, each); !read)
        return read;
    kept.marker = changes->now;
    return {};
}

}  // namespace

std::expected<void, StoreError> visit_lines_that_may_hold(
    const MeetingStore& store, std::span<const std::u32string_view> patterns, const Each& each) {
    if (patterns.empty())
        return {};
    std::vector<std::vector<std::uint64_t>> needed;
    for (const auto pattern : patterns)
        needed.push_back(runs_needed(pattern));
    auto& kept = store.kept<LineRunsKeeping>();
    std::scoped_lock lock(kept.mutex);
    auto visited = visit(store, kept, needed, each);
    if (!visited) {
        kept.marker.reset();
        kept.meetings.clear();
    }
    return visited;
}

}  // namespace sorvenda::store
