#pragma once
// The search's own threads: meetings' lines read and searched beside the calling thread, in runs
// of consecutive meetings of the list.

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <exception>
#include <expected>
#include <functional>
#include <limits>
#include <mutex>
#include <optional>
#include <span>
#include <thread>
#include <utility>
#include <vector>

#include "meeting_core/search/search.h"
#include "store/store_error.h"
#include "store/text_index.h"
#include "store/transcript_lines.h"

namespace sorvenda::app {

// A meeting whose stored lines the text index named for the search, and its hits so far.
struct CandidateLines {
    std::int64_t meeting_id;
    std::span<const store::LineKey> candidates;  // not empty
    std::vector<search::SearchHit>* hits;
};

// How one thread of the search reads meetings' lines.
struct LineTextsReader {
    // The meeting's lines' texts and starts, read into `out`.
    std::function<std::expected<void, store::StoreError>(std::int64_t meeting_id,
                                                         search::LineTexts& out)>
        read;
    // Runs `reads`, the reads of a run of consecutive meetings, as one read of the store, so that
    // a run costs what one meeting would; empty: the reads run one by one.
    std::function<void(const std::function<void()>& reads)> in_one_read;
    // The lines of a run's meetings into `out`, one per meeting, as `read` gives each; on a
    // failure, the position in `meeting_ids` of the meeting whose read failed first, with the
    // failure. Empty: `read` one by one.
    std::function<std::optional<std::pair<std::size_t, store::StoreError>>(
        std::span<const std::int64_t> meeting_ids, std::vector<search::LineTexts>& out)>
        read_many;
    // The stored lines that may hold one of `texts` (store/text_index.h); none while the index
    // cannot answer. Empty, or with `search_candidates` empty: every meeting's lines are read.
    std::function<std::expected<std::optional<store::LineCandidates>, store::StoreError>(
        std::span<const std::u32string_view> texts)>
        lines_that_may_hold;
    // The hits of each meeting's lines among its candidates (its stored lines that may hold the
    // query, sorted by position) added to its hits as the search of all its lines would add them,
    // the candidates of all of them read together; on a failure, the place in `meetings` of the
    // meeting whose read failed, with the failure. Empty: every meeting's lines are read.
    std::function<std::optional<std::pair<std::size_t, store::StoreError>>(
        std::span<const CandidateLines> meetings, const search::LineSearch& search)>
        search_candidates;
};
// Makes the reader of one thread of the search; every thread that reads lines makes its own.
using LineTextsReaders = std::function<LineTextsReader()>;

// Starts a thread running the body; throws, as std::thread does, when the system refuses. Tests
// put in one that fails.
using StartSearchThread = std::function<std::thread(std::function<void()> body)>;
// std::thread itself.
std::thread start_search_thread(std::function<void()> body);

// The search's own threads for the cores this process may use: one fewer than the cores, at least
// two and at most three; none on a single core.
std::size_t line_search_threads();

// Reads and searches meetings' lines on a few threads of the search's own, each through its own
// reader, while the calling thread goes on with the other reads, which stay on that thread one
// after the other in list order; then the calling thread reads and searches what is left. Work is
// handed over in runs of consecutive meetings: the candidates the index named of a run's meetings
// are read as one read of the store, and the meetings whose every line is read in statements of
// about a thousand lines, each its own.
class LineWorkers {
  public:
    // A meeting of a run: the one at `index` of the list, whose hits so far are in `hits`; its
    // found hits are added there.
    struct Meeting {
        std::size_t index;
        std::int64_t meeting_id;
        std::vector<search::SearchHit>* hits;
        // Its stored lines that may hold the query, when the lines' text index named some.
        std::optional<std::span<const store::LineKey>> candidates = std::nullopt;
    };
    using Run = std::vector<Meeting>;

    // Starts up to `threads` threads; those that cannot start are left out, since the calling
    // thread reads whatever no thread has taken.
    LineWorkers(const search::LineSearch& search, const LineTextsReaders& readers,
                std::size_t threads, const StartSearchThread& start_thread);
    ~LineWorkers() {
        {
            std::lock_guard lock(mutex_);
            stopping_ = true;
        }
        wake_.notify_all();
        for (auto& thread : threads_)
            thread.join();
    }
    LineWorkers(const LineWorkers&) = delete;
    LineWorkers& operator=(const LineWorkers&) = delete;

    // Meetings in list order, later than every meeting of the runs handed over before.
    void submit(Run run) {
        if (run.empty())
            return;
        {
            std::lock_guard lock(mutex_);
            runs_.push_back(std::move(run));
        }
        wake_.notify_one();
    }

    // True once a read has failed: the search has failed.
    bool failed() const { return first_failed() != kNone; }

    // A read that failed on the calling thread, at the meeting at `index`; no later meeting is
    // handed over.
    void fail(std::size_t index, store::StoreError error) { record(index, std::move(error)); }

    // Reads and searches what is left, waits for the threads, and answers the failure of the
    // earliest meeting whose read failed, as reading the meetings one by one would have.
    std::optional<store::StoreError> finish() {
        work(true);
        std::unique_lock lock(mutex_);
        idle_.wait(lock, [this] { return runs_.empty() && busy_ == 0; });
        if (exception_)
            std::rethrow_exception(exception_);
        if (failure_)
            return std::move(failure_->second);
        return std::nullopt;
    }

  private:
    void record(std::size_t index, store::StoreError error) {
        std::lock_guard lock(mutex_);
        if (!failure_ || index < failure_->first) {
            failure_.emplace(index, std::move(error));
            first_failed_.store(index, std::memory_order_relaxed);
        }
    }

    std::size_t first_failed() const { return first_failed_.load(std::memory_order_relaxed); }

    void run() { work(false); }

    // The run's meetings in order, up to a failed read: nothing after a failed meeting is read, as
    // the search answers that failure.
    void read_run(LineTextsReader& reader, search::LineTexts& lines,
                  std::vector<search::LineTexts>& many, Run& run) {
        const auto by_candidates = [&](const Meeting& meeting) {
            return meeting.candidates && reader.search_candidates;
        };
        // The meetings the index answered for, their candidates read together, about a
        // statement's worth of lines a read: while another program's lines are taken up, the
        // candidates of a run are most of its lines, and in one read they held the file's read
        // lock, and so a writer's commit and every reader behind it, for all of them.
        std::vector<CandidateLines> named;
        std::vector<std::size_t> named_index;
        for (const Meeting& meeting : run) {
            if (by_candidates(meeting)) {
                named.push_back({meeting.meeting_id, *meeting.candidates, meeting.hits});
                named_index.push_back(meeting.index);
            }
        }
        const auto named_reads = [&](std::size_t from, std::size_t to) {
            const auto some = std::span<const CandidateLines>(named).subspan(from, to - from);
            if (auto failure = reader.search_candidates(some, search_))
                record(named_index[from + failure->first], std::move(failure->second));
        };
        // The others, every line of each.
        const auto whole_reads = [&] {
            if (reader.read_many) {
                std::vector<std::int64_t> ids;
                std::vector<const Meeting*> read;
                for (const Meeting& meeting : run) {
                    if (meeting.index >= first_failed())
                        break;
                    if (by_candidates(meeting))
                        continue;
                    ids.push_back(meeting.meeting_id);
                    read.push_back(&meeting);
                }
                if (ids.empty())
                    return;
                auto failure = reader.read_many(ids, many);
                for (std::size_t k = 0; k < ids.size(); ++k) {
                    if (read[k]->index >= first_failed())
                        return;
                    if (failure && failure->first == k) {
                        record(read[k]->index, std::move(failure->second));
                        return;
                    }
                    *read[k]->hits = search_.collect(many[k], std::move(*read[k]->hits));
                }
                return;
            }
            for (const Meeting& meeting : run) {
                if (meeting.index >= first_failed())
                    return;
                if (by_candidates(meeting))
                    continue;
                if (auto read = reader.read(meeting.meeting_id, lines); !read) {
                    record(meeting.index, std::move(read.error()));
                    return;
                }
                *meeting.hits = search_.collect(lines, std::move(*meeting.hits));
            }
        };
        const auto in_one_read = [&](const std::function<void()>& reads) {
            if (reader.in_one_read)
                reader.in_one_read(reads);
            else
                reads();
        };
        if (run.front().index >= first_failed())
            return;
        for (std::size_t from = 0; from < named.size() && named_index[from] < first_failed();) {
            std::size_t to = from + 1;
            std::size_t lines = named[from].candidates.size();
            for (; to < named.size() && lines + named[to].candidates.size() <= kCandidatesARead;
                 ++to)
                lines += named[to].candidates.size();
            in_one_read([&] { named_reads(from, to); });
            from = to;
        }
        // Every line of a meeting is read in statements of about a thousand lines, each a read of
        // its own: in one read, a run's 100,000 lines of long meetings held the file's read lock,
        // so that a writer's commit, and every reader behind it, waited for all of them.
        if (reader.read_many)
            whole_reads();
        else
            in_one_read(whole_reads);
    }

    // Takes runs until there are none left (`until_empty`) or the search stops.
    void work(bool until_empty) {
        std::optional<LineTextsReader> reader;
        search::LineTexts lines;
        std::vector<search::LineTexts> many;
        std::unique_lock lock(mutex_);
        for (;;) {
            if (until_empty) {
                if (runs_.empty())
                    return;
            } else {
                wake_.wait(lock, [this] { return stopping_ || !runs_.empty(); });
                if (stopping_)
                    return;
            }
            Run run = std::move(runs_.front());
            runs_.pop_front();
            ++busy_;
            lock.unlock();
            std::exception_ptr exception;
            try {
                if (!reader)
                    reader = readers_();
                read_run(*reader, lines, many, run);
            } catch (...) {
                exception = std::current_exception();
            }
            lock.lock();
            if (exception && !exception_)
                exception_ = exception;
            --busy_;
            if (runs_.empty() && busy_ == 0)
                idle_.notify_all();
        }
    }

    // Candidates read in one read at most, unless one meeting has more: as many lines as one
    // statement of a whole meeting's reads.
    static constexpr std::size_t kCandidatesARead = store::LineTextReader::kStatementLines;

    const search::LineSearch& search_;
    const LineTextsReaders& readers_;
    // Guards the runs, the counts, the flags and the failures; never held while lines are read.
    std::mutex mutex_;
    std::condition_variable wake_;
    std::condition_variable idle_;
    std::deque<Run> runs_;
    std::size_t busy_ = 0;
    bool stopping_ = false;
    static constexpr std::size_t kNone = std::numeric_limits<std::size_t>::max();
    std::atomic<std::size_t> first_failed_ = kNone;
    std::optional<std::pair<std::size_t, store::StoreError>> failure_;
    std::exception_ptr exception_;
    std::vector<std::thread> threads_;
};

}  // namespace sorvenda::app
