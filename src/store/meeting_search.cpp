#include "store/meeting_search.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <exception>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <tuple>
#include <unordered_map>
#include <utility>
#include <variant>

#include <pthread.h>
#include <sched.h>

#include <fmt/format.h>

#include "base/log.h"
#include "base/unicode.h"
#include "meeting_core/minutes/minutes_view.h"
#include "store/kept.h"
#include "store/kept_dictionary.h"
#include "store/meetings_json.h"
#include "store/minutes_rows.h"
#include "store/speaker_names.h"

namespace sorvenda::store {
namespace {

constexpr base::Logger kLog{"store"};

using search::kMaxHitsPerMeeting;
using search::SearchHit;
using transcript::Speaker;

constexpr std::string_view kDefaultTaskHeading = "ToDo";

// The sources that kept texts name, each once: most meetings share their headings and speakers.
class Sources {
  public:
    std::uint32_t of(const search::HitSource& source) {
        std::string key;
        if (const auto* minutes = std::get_if<search::MinutesSource>(&source))
            key = "m" + minutes->heading;
        else
            key = "s" + transcript::format_speaker(std::get<search::SpeakerSource>(source).speaker);
        auto [at, added] = index_.try_emplace(std::move(key), list_.size());
        if (added)
            list_.push_back(source);
        return at->second;
    }
    const search::HitSource& operator[](std::uint32_t index) const { return list_[index]; }

  private:
    std::vector<search::HitSource> list_;
    std::map<std::string, std::uint32_t> index_;
};

// What a completed meeting's hits before its lines are found in: the texts of its minutes as
// the page shows them and its speakers' names, each with the source a hit names, in the order
// hits are taken; or the failure of its minutes' body, which fails the search. The texts share
// one buffer, as thousands of meetings are kept.
struct SearchedTexts {
    struct Text {
        std::uint32_t end;     // in `bytes`
        std::uint32_t source;  // in the kept `Sources`
    };
    std::string bytes;
    std::vector<Text> texts;
    std::optional<StoreError> failure;

    void add(Sources& sources, const search::HitSource& source, std::string_view text) {
        add(sources.of(source), text);
    }
    void add(std::uint32_t source, std::string_view text) {
        bytes += text;
        texts.push_back({static_cast<std::uint32_t>(bytes.size()), source});
    }
    std::string_view text(std::size_t index) const {
        const std::size_t begin = index == 0 ? 0 : texts[index - 1].end;
        return std::string_view(bytes).substr(begin, texts[index].end - begin);
    }
};

struct KeptTexts {
    std::unordered_map<std::int64_t, std::shared_ptr<const SearchedTexts>> meetings;
    Sources sources;
};

void add_minutes_texts(const StoredMinutes& stored, const transcript::SpeakerNames& names,
                       Sources& sources, SearchedTexts& out) {
    // The sections as the page shows them, the ToDo items after them under their heading.
    std::optional<std::string> task_heading;
    minutes::visit_minutes_sections(
        stored.content, [&](minutes::HeadingKind kind, const std::string& title,
                            const std::vector<std::string>& items) {
            if (kind == minutes::HeadingKind::tasks) {
                if (!task_heading)
                    task_heading = title;
                return;
            }
            if (items.empty())
                return;
            const std::uint32_t source = sources.of(search::MinutesSource{title});
            for (const auto& item : items)
                out.add(source, item);
        });
    if (stored.content.tasks.empty())
        return;
    const std::uint32_t tasks =
        sources.of(search::MinutesSource{task_heading.value_or(std::string(kDefaultTaskHeading))});
    for (const auto& task : stored.content.tasks)
        out.add(tasks, minutes::task_as_text(task, names));
}

void add_speaker_texts(const transcript::SpeakerNames& names, Sources& sources,
                       SearchedTexts& out) {
    const auto named = [&](Speaker speaker, const std::optional<std::string>& name) {
        if (name)
            out.add(sources, search::SpeakerSource{speaker}, *name);
    };
    named(Speaker::own(), names.own);
    named(Speaker::remote(), names.remote);
    named(Speaker::participant(), names.participant);
    for (const auto& [group, name] : names.groups)
        out.add(sources, search::SpeakerSource{Speaker::group(group)}, name);
}

SearchedTexts searched_texts(const transcript::SpeakerNames& names,
                             const std::optional<MinutesRow>& row, Sources& sources) {
    SearchedTexts out;
    if (row) {
        auto minutes = parse_minutes_row(*row);
        if (!minutes) {
            out.failure = std::move(minutes.error());
            return out;
        }
        add_minutes_texts(*minutes, names, sources, out);
    }
    add_speaker_texts(names, sources, out);
    out.bytes.shrink_to_fit();
    out.texts.shrink_to_fit();
    return out;
}

}  // namespace

// Every completed meeting's searched texts, the same for every query, each read after the marker
// kept with them; a search after a write reads again only the meetings whose rows changed.
struct SearchKeeping {
    static constexpr Tables kTables = {Table::meetings, Table::minutes, Table::speaker_names};
    std::mutex mutex;  // a leaf: never held around store operations
    std::optional<ChangeMarker> marker;
    std::shared_ptr<const KeptTexts> texts;
};

namespace {

// Meetings read as one run: enough that a run's transactions and hand-over cost little beside
// its meetings' reads, few enough that the threads share the work of a small list and a run
// holds the store lock only briefly.
constexpr std::size_t kRunMeetings = 32;

// A run's names or minutes rows: its meetings' ids are bound to the list, the places a shorter run
// leaves empty to null, which no id equals. The id comes last, so that the other columns are
// numbered as the reads of one meeting number them.
std::string run_rows_sql(std::string_view select) {
    std::string sql(select);
    sql += " WHERE meeting_id IN (";
    for (std::size_t k = 1; k <= kRunMeetings; ++k) {
        if (k > 1)
            sql += ',';
        sql += '?';
        sql += std::to_string(k);
    }
    sql += ')';
    return sql;
}
const std::string kRunNamesSql =
    run_rows_sql("SELECT speaker, name, meeting_id FROM speaker_names");
const std::string kRunMinutesSql =
    run_rows_sql(fmt::format("SELECT {}, meeting_id FROM minutes", kMinutesRowColumns));

class MeetingSearch {
  public:
    MeetingSearch(const MeetingStore& store, std::u32string query,
                  std::shared_ptr<const dictionary::DictionaryMatcher> matcher)
        : store_(store),
          query_(std::move(query)),
          matcher_(std::move(matcher)),
          lines_(*matcher_, query_) {}

    const search::LineSearch& lines() const { return lines_; }

    // The texts of the meetings [first, last) of the list that are completed and not in
    // `kept`, read in one transaction and derived into `fresh`, in list order; a failed read
    // leaves them out and is answered, a row that does not read fails its own meeting's texts.
    std::expected<void, StoreError> read_run(
        const std::vector<MeetingRecord>& meetings, std::size_t first, std::size_t last,
        const KeptTexts* kept, Sources& sources,
        std::vector<std::pair<std::size_t, SearchedTexts>>& fresh) const {
        fresh.clear();
        std::vector<std::size_t> wanted;
        for (std::size_t m = first; m < last; ++m) {
            if (meetings[m].status == MeetingStatus::Completed &&
                (kept == nullptr || !kept->meetings.contains(meetings[m].id)))
                wanted.push_back(m);
        }
        if (wanted.empty())
            return {};
        // Each table is read by one statement for the whole run, the rows put in place by id.
        const auto place = [&](std::int64_t id) {
            std::size_t k = 0;
            while (k < wanted.size() && meetings[wanted[k]].id != id)
                ++k;
            return k;
        };
        std::array<std::optional<std::int64_t>, kRunMeetings> ids;
        for (std::size_t k = 0; k < wanted.size(); ++k)
            ids[k] = meetings[wanted[k]].id;
        std::vector<transcript::SpeakerNames> names(wanted.size());
        // A row whose columns do not read fails its meeting alone, as its body would.
        std::vector<std::optional<std::expected<MinutesRow, StoreError>>> rows(wanted.size());
        auto read = store_.transaction([&](Transaction& tx) -> std::expected<void, StoreError> {
            // Each row of `sql` for the run's ids, given to `on_row` with its meeting's place.
            const auto each_row = [&](const std::string& sql, int id_column, const auto& on_row) {
                return std::apply(
                    [&](const auto&... id) {
                        return tx.conn().query_cached<bool>(
                            sql,
                            [&](Row& row) {
                                if (const std::size_t k = place(row.int64(id_column));
                                    k < wanted.size())
                                    on_row(row, k);
                                return true;
                            },
                            id...);
                    },
                    ids);
            };
            auto named = each_row(kRunNamesSql, 2, [&](Row& row, std::size_t k) {
                transcript::set_speaker_name_entry(names[k], speaker_from_key(row.text_view(0)),
                                                   row.text(1));
            });
            if (!named)
                return db_failure(named);
            auto minuted = each_row(kRunMinutesSql, 5, [&](Row& row, std::size_t k) {
                rows[k] = from_db(minutes_row_from(row));
            });
            if (!minuted)
                return db_failure(minuted);
            for (std::size_t k = 0; k < wanted.size(); ++k) {
                if (rows[k] && !*rows[k]) {
                    SearchedTexts failed;
                    failed.failure = std::move(rows[k]->error());
                    fresh.emplace_back(wanted[k], std::move(failed));
                    continue;
                }
                const std::optional<MinutesRow> row =
                    rows[k] ? std::optional<MinutesRow>(std::move(**rows[k])) : std::nullopt;
                fresh.emplace_back(wanted[k], searched_texts(names[k], row, sources));
            }
            return {};
        });
        // Every read worked but the transaction did not end: the first of them failed.
        if (!read && fresh.size() == wanted.size())
            fresh.clear();
        return read;
    }

    // The hits before the meeting's lines, and whether its lines are to be searched after them;
    // `texts` is none for a meeting that is not completed.
    std::expected<std::vector<SearchHit>, StoreError> hits_before_lines(
        const MeetingRecord& meeting, const SearchedTexts* texts, const Sources& sources,
        bool& lines_wanted) const {
        lines_wanted = false;
        std::vector<SearchHit> hits;
        if (meeting.status == MeetingStatus::Completed) {
            if (texts->failure)
                return std::unexpected(*texts->failure);
            // Each text is a part of the buffer: one look at the whole rules most meetings out.
            const std::size_t count = query_.may_hold(texts->bytes) ? texts->texts.size() : 0;
            for (std::size_t t = 0; t < count; ++t) {
                if (hits.size() >= kMaxHitsPerMeeting)
                    break;
                if (auto pieces = query_.find(texts->text(t)))
                    hits.push_back({sources[texts->texts[t].source], std::move(*pieces)});
            }
        } else if (meeting.status != MeetingStatus::Failed) {
            return hits;
        }
        lines_wanted = hits.size() < kMaxHitsPerMeeting;
        return hits;
    }

    std::optional<std::vector<search::HitPiece>> title_of(const MeetingRecord& meeting) const {
        return query_.find(meeting.title);
    }

  private:
    const MeetingStore& store_;
    const search::QueryFinder query_;
    const std::shared_ptr<const dictionary::DictionaryMatcher> matcher_;
    const search::LineSearch lines_;
};

// Reads and searches meetings' lines on a few threads of the search's own, each through its own
// reader, while the calling thread goes on with the other reads, which stay on that thread one
// after the other in list order; then the calling thread reads and searches what is left. Work is
// handed over in runs of consecutive meetings, each read as one read of the store.
class LineWorkers {
  public:
    // A meeting of a run: the one at `index` of the list, whose hits so far are in `hits`; its
    // found hits are added there.
    struct Meeting {
        std::size_t index;
        std::int64_t meeting_id;
        std::vector<SearchHit>* hits;
    };
    using Run = std::vector<Meeting>;

    // Starts up to `threads` threads; those that cannot start are left out, since the calling
    // thread reads whatever no thread has taken.
    LineWorkers(const search::LineSearch& search, const LineTextsReaders& readers,
                std::size_t threads, const StartSearchThread& start_thread)
        : search_(search), readers_(readers) {
        threads_.reserve(threads);
        for (std::size_t t = 0; t < threads; ++t) {
            try {
                threads_.push_back(start_thread([this] {
                    pthread_setname_np(pthread_self(), "search-lines");
                    run();
                }));
            } catch (const std::exception& e) {
                kLog.warning("検索のスレッドを起動できません（{} 本で続けます）: {}", t, e.what());
                break;
            }
        }
    }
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
    void fail(std::size_t index, StoreError error) { record(index, std::move(error)); }

    // Reads and searches what is left, waits for the threads, and answers the failure of the
    // earliest meeting whose read failed, as reading the meetings one by one would have.
    std::optional<StoreError> finish() {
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
    void record(std::size_t index, StoreError error) {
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
        const auto reads = [&] {
            if (reader.read_many) {
                std::vector<std::int64_t> ids;
                for (const Meeting& meeting : run) {
                    if (meeting.index >= first_failed())
                        break;
                    ids.push_back(meeting.meeting_id);
                }
                auto failure = reader.read_many(ids, many);
                for (std::size_t k = 0; k < ids.size(); ++k) {
                    if (run[k].index >= first_failed())
                        return;
                    if (failure && failure->first == k) {
                        record(run[k].index, std::move(failure->second));
                        return;
                    }
                    *run[k].hits = search_.collect(many[k], std::move(*run[k].hits));
                }
                return;
            }
            for (const Meeting& meeting : run) {
                if (meeting.index >= first_failed())
                    return;
                if (auto read = reader.read(meeting.meeting_id, lines); !read) {
                    record(meeting.index, std::move(read.error()));
                    return;
                }
                *meeting.hits = search_.collect(lines, std::move(*meeting.hits));
            }
        };
        if (run.front().index >= first_failed())
            return;
        if (reader.in_one_read)
            reader.in_one_read(reads);
        else
            reads();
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
    std::optional<std::pair<std::size_t, StoreError>> failure_;
    std::exception_ptr exception_;
    std::vector<std::thread> threads_;
};

constexpr std::size_t kMinLineThreads = 2;
constexpr std::size_t kMaxLineThreads = 3;

std::thread start_real_thread(std::function<void()> body) {
    return std::thread(std::move(body));
}

}  // namespace

std::size_t line_search_threads() {
    // The cores this process may run on, which taskset or a container may make fewer than the
    // machine's.
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    const std::size_t cores = sched_getaffinity(0, sizeof allowed, &allowed) == 0
                                  ? static_cast<std::size_t>(CPU_COUNT(&allowed))
                                  : std::thread::hardware_concurrency();
    // Measured on two cores kept busy by two other processes, 10,000 meetings of 30 lines: with
    // two threads of its own the search answered in 382 ms, with three in 364, with one in 419 and
    // with none in 718, at 380 to 400 ms of CPU each; a thread or two of its own holds a larger
    // share of the cores against whatever else runs there.
    return cores > 1 ? std::clamp(cores - 1, kMinLineThreads, kMaxLineThreads) : 0;
}

std::expected<std::vector<MeetingHits>, StoreError> run_meeting_search(
    const MeetingStore& store, std::vector<MeetingRecord> meetings, std::string_view query,
    const LineTextsReaders& line_readers, const StartSearchThread& start_thread,
    std::size_t threads) {
    std::u32string folded = search::normalise_for_search(base::trim_unicode(query)).points;
    std::vector<MeetingHits> result;
    if (folded.empty()) {
        result.reserve(meetings.size());
        for (auto& meeting : meetings)
            result.push_back({std::move(meeting), std::nullopt, {}});
        return result;
    }
    auto matcher = kept_dictionary_matcher(store);
    if (!matcher)
        return std::unexpected(std::move(matcher.error()));
    MeetingSearch search(store, std::move(folded), std::move(*matcher));
    // The kept texts while their tables stand still; else those of the meetings unchanged since,
    // and this search reads the others' and keeps them. A marker that cannot be read only means
    // nothing is kept: the search's own reads answer for the store.
    SearchKeeping& keeping = store.kept<SearchKeeping>();
    std::shared_ptr<const KeptTexts> last;
    std::optional<ChangeMarker> last_marker;
    {
        std::scoped_lock lock(keeping.mutex);
        last = keeping.texts;
        last_marker = keeping.marker;
    }
    const auto changes = changes_since(store, SearchKeeping::kTables, last_marker);
    std::shared_ptr<const KeptTexts> kept;
    std::shared_ptr<KeptTexts> building;
    if (changes && last && last_marker == changes->now) {
        kept = last;
    } else if (changes) {
        building = std::make_shared<KeptTexts>();
        if (last && changes->meetings) {
            *building = *last;
            for (std::int64_t id : *changes->meetings)
                building->meetings.erase(id);
        }
    }
    // Meetings that nothing keeps, when no marker could be read.
    KeptTexts unkept;
    KeptTexts& reading = building ? *building : unkept;
    const KeptTexts* known = kept ? kept.get() : building.get();
    std::vector<std::optional<std::vector<search::HitPiece>>> titles(meetings.size());
    std::vector<std::vector<SearchHit>> hits(meetings.size());
    {
        LineWorkers workers(search.lines(), line_readers, threads,
                            start_thread ? start_thread : StartSearchThread(start_real_thread));
        std::vector<std::pair<std::size_t, SearchedTexts>> fresh;
        for (std::size_t first = 0; first < meetings.size() && !workers.failed();
             first += kRunMeetings) {
            const std::size_t last = std::min(meetings.size(), first + kRunMeetings);
            auto read = search.read_run(meetings, first, last, known, reading.sources, fresh);
            std::size_t next_fresh = 0;
            LineWorkers::Run run;
            std::optional<std::pair<std::size_t, StoreError>> failed;
            for (std::size_t m = first; m < last; ++m) {
                titles[m] = search.title_of(meetings[m]);
                const SearchedTexts* texts = nullptr;
                const Sources* sources = &reading.sources;
                if (meetings[m].status == MeetingStatus::Completed) {
                    if (known != nullptr) {
                        if (auto found = known->meetings.find(meetings[m].id);
                            found != known->meetings.end()) {
                            texts = found->second.get();
                            sources = &known->sources;
                        }
                    }
                    if (texts == nullptr) {
                        if (next_fresh == fresh.size() || fresh[next_fresh].first != m) {
                            failed.emplace(m, std::move(read.error()));
                            break;
                        }
                        texts = reading.meetings
                                    .insert_or_assign(meetings[m].id,
                                                      std::make_shared<const SearchedTexts>(
                                                          std::move(fresh[next_fresh++].second)))
                                    .first->second.get();
                    }
                }
                bool lines_wanted = false;
                auto before_lines =
                    search.hits_before_lines(meetings[m], texts, *sources, lines_wanted);
                if (!before_lines) {
                    failed.emplace(m, std::move(before_lines.error()));
                    break;
                }
                hits[m] = std::move(*before_lines);
                if (lines_wanted)
                    run.push_back({m, meetings[m].id, &hits[m]});
            }
            // The meetings before a failed one are still read: a failure of theirs comes first.
            workers.submit(std::move(run));
            if (failed)
                workers.fail(failed->first, std::move(failed->second));
        }
        if (auto failure = workers.finish())
            return std::unexpected(std::move(*failure));
    }
    if (building) {
        std::scoped_lock lock(keeping.mutex);
        keeping.marker = changes->now;
        keeping.texts = std::move(building);
    }
    for (std::size_t m = 0; m < meetings.size(); ++m) {
        if (titles[m] || !hits[m].empty())
            result.push_back({std::move(meetings[m]), std::move(titles[m]), std::move(hits[m])});
    }
    return result;
}

namespace {

void append_pieces(std::string& out, const std::vector<search::HitPiece>& pieces) {
    append_json_array(out, pieces, [](std::string& text, const search::HitPiece& piece) {
        text += "{\"text\":";
        append_json_string(text, piece.text);
        text += piece.matched ? ",\"matched\":true}" : ",\"matched\":false}";
    });
}

void append_hit(std::string& out, const SearchHit& hit) {
    out += "{\"source\":{\"kind\":";
    if (const auto* line = std::get_if<search::LineSource>(&hit.source)) {
        out += "\"line\",\"position\":";
        out += std::to_string(line->position);
        out += ",\"start_ms\":";
        out += std::to_string(line->start_ms);
    } else if (const auto* speaker = std::get_if<search::SpeakerSource>(&hit.source)) {
        out += "\"speaker\",\"speaker\":";
        append_json_string(out, transcript::format_speaker(speaker->speaker));
    } else {
        out += "\"minutes\",\"heading\":";
        append_json_string(out, std::get<search::MinutesSource>(hit.source).heading);
    }
    out += "},\"pieces\":";
    append_pieces(out, hit.pieces);
    out += '}';
}

}  // namespace

std::string meeting_hits_json(std::span<const MeetingHits> found) {
    std::string out;
    append_json_array(out, found, [](std::string& text, const MeetingHits& hits) {
        text += "{\"meeting\":";
        append_meeting_record_json(text, hits.meeting);
        text += ",\"title\":";
        if (hits.title)
            append_pieces(text, *hits.title);
        else
            text += "null";
        text += ",\"hits\":";
        append_json_array(text, hits.hits, append_hit);
        text += '}';
    });
    return out;
}

}  // namespace sorvenda::store
