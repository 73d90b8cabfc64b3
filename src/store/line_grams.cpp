#include "store/line_grams.h"

#include <algorithm>
#include <array>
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

constexpr std::string_view kMeetingLinesSql =
    "SELECT text FROM transcript_lines WHERE meeting_id = ?1";

// Every line, each meeting's filter made anew on the way.
std::expected<void, StoreError> read_every_line(Connection& conn, LineRunsKeeping& kept,
                                                const Each& each) {
    kept.meetings.clear();
    auto stmt = conn.prepare("SELECT meeting_id, text FROM transcript_lines ORDER BY meeting_id");
    if (!stmt)
        return db_failure(stmt);
    std::optional<std::int64_t> meeting;
    RunSet runs;
    std::u32string folded;
    for (;;) {
        auto more = stmt->step();
        if (!more)
            return db_failure(more);
        const std::optional<std::int64_t> next =
            *more ? std::optional<std::int64_t>(stmt->int64(0)) : std::nullopt;
        if (meeting && next != meeting) {
            kept.meetings[*meeting] = runs.filter();
            runs.clear();
        }
        if (!next)
            return {};
        meeting = next;
        const std::string_view text = stmt->text_view(1);
        dictionary::kana_folded_chars_into(text, folded);
        runs.add(folded);
        each(*meeting, text, folded);
    }
}

// One meeting's lines; with `runs`, their runs are added to it.
std::expected<void, StoreError> read_meeting(Connection& conn, std::int64_t meeting, RunSet* runs,
                                             const Each& each) {
    auto stmt = conn.cached(kMeetingLinesSql);
    if (!stmt)
        return db_failure(stmt);
    Statement& lines = **stmt;
    struct ResetOnExit {
        Statement& stmt;
        ~ResetOnExit() { stmt.reset(); }
    } reset{lines};
    lines.bind(1, meeting);
    std::u32string folded;
    for (;;) {
        auto more = lines.step();
        if (!more)
            return db_failure(more);
        if (!*more)
            return {};
        const std::string_view text = lines.text_view(0);
        dictionary::kana_folded_chars_into(text, folded);
        if (runs != nullptr)
            runs->add(folded);
        each(meeting, text, folded);
    }
}

std::expected<void, StoreError> visit(const MeetingStore& store, Transaction& tx,
                                      LineRunsKeeping& kept,
                                      const std::vector<std::vector<std::uint64_t>>& needed,
                                      const Each& each) {
    auto changes = changes_since(store, tx, LineRunsKeeping::kTables, kept.marker);
    if (!changes)
        return std::unexpected(std::move(changes.error()));
    Connection& conn = tx.conn();
    kept.marker.reset();
    if (!changes->meetings) {
        if (auto read = read_every_line(conn, kept, each); !read)
            return read;
        kept.marker = changes->now;
        return {};
    }
    // The changed meetings are read whole, so the others' filters are what is left to look at.
    const std::vector<std::int64_t> changed = std::move(*changes->meetings);
    RunSet runs;
    for (const std::int64_t meeting : changed) {
        runs.clear();
        if (auto read = read_meeting(conn, meeting, &runs, each); !read)
            return read;
        // A meeting whose lines are gone, or hold no letter, holds no variant.
        if (runs.empty())
            kept.meetings.erase(meeting);
        else
            kept.meetings[meeting] = runs.filter();
    }
    std::vector<std::int64_t> wanted;
    for (const auto& [meeting, filter] : kept.meetings) {
        if (std::ranges::any_of(needed, [&](const auto& runs) { return filter.may_hold(runs); }) &&
            !std::ranges::binary_search(changed, meeting))
            wanted.push_back(meeting);
    }
    // In the order of the lines' index, so that the reads walk it forward.
    std::ranges::sort(wanted);
    for (const std::int64_t meeting : wanted) {
        if (auto read = read_meeting(conn, meeting, nullptr, each); !read)
            return read;
    }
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
    auto visited = store.read_transaction(
        [&](Transaction& tx) { return visit(store, tx, kept, needed, each); });
    if (!visited) {
        kept.marker.reset();
        kept.meetings.clear();
    }
    return visited;
}

}  // namespace sorvenda::store
