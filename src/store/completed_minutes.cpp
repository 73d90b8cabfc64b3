#include "store/completed_minutes.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <utility>

#include <fmt/format.h>

#include "store/connections.h"
#include "store/kept.h"
#include "store/minutes_rows.h"
#include "store/speaker_names.h"

namespace sorvenda::store {
namespace {

using transcript::Speaker;

// One meeting's minutes, kept by meeting apart from the list; the meeting's id follows the row's
// columns.
const std::string kMeetingMinutesSql =
    fmt::format("SELECT {}, meeting_id FROM minutes WHERE meeting_id = ?1", kMinutesRowColumns);
// These statements give their rows in the order of the meeting list (the start-time index read
// backwards, without a sort; `+m.status` keeps the planner off the status index), the meeting's
// id in the last column, and are stepped side by side with it.
constexpr std::string_view kDoneSql =
    "SELECT d.what, m.id FROM meetings m CROSS JOIN done d ON d.meeting_id = m.id\n"
    "             WHERE +m.status = 'completed' ORDER BY m.started_at DESC, m.id DESC, d.what";
constexpr std::string_view kNamesSql =
    "SELECT s.speaker, s.name, m.id FROM meetings m CROSS JOIN speaker_names s\n"
    "             ON s.meeting_id = m.id\n"
    "             WHERE +m.status = 'completed' ORDER BY m.started_at DESC, m.id DESC, s.speaker";
constexpr std::string_view kMeetingSpeakersSql =
    "SELECT meeting_id, speaker FROM transcript_lines WHERE meeting_id = ?1";

// A cached statement stepped alongside the meeting list; reset when left, also on an early
// return, so that no read stays open on the connection.
class Cursor {
  public:
    Cursor(Statement& stmt, int id_column) : stmt_(stmt), id_column_(id_column) {}
    Cursor(const Cursor&) = delete;
    Cursor& operator=(const Cursor&) = delete;
    ~Cursor() { stmt_.reset(); }

    std::expected<void, DbError> next() {
        auto more = stmt_.step();
        if (!more)
            return std::unexpected(std::move(more.error()));
        has_row_ = *more;
        return {};
    }
    bool has_row() const { return has_row_; }
    // Whether the current row belongs to the meeting.
    bool at(std::int64_t meeting_id) const {
        return has_row_ && stmt_.int64(id_column_) == meeting_id;
    }
    Statement& row() { return stmt_; }

  private:
    Statement& stmt_;
    int id_column_;
    bool has_row_ = false;
};

// A minutes row as read under the lock, parsed after it is released.
struct Body {
    std::int64_t meeting_id = 0;
    std::string text;
    std::optional<DbError> column_error;  // the row could not be read
};

// The rows of a minutes statement into `bodies`, read as read_minutes reads them, so that a column
// of another storage class fails with the same text.
std::expected<void, StoreError> read_bodies(Statement& stmt, std::vector<Body>& bodies) {
    Cursor rows(stmt, 5);
    for (;;) {
        if (auto more = rows.next(); !more)
            return db_failure(more);
        if (!rows.has_row())
            return {};
        Body& body = bodies.emplace_back();
        body.meeting_id = rows.row().int64(5);
        if (auto row = minutes_row_from(rows.row()))
            body.text = std::move(row->body);
        else
            body.column_error = std::move(row.error());
    }
}

// The speakers of the statement's lines added to those of their meetings, each speaker once, in
// the order first met.
std::expected<void, StoreError> collect_speakers_of(
    Statement& stmt, std::unordered_map<std::int64_t, std::vector<Speaker>>& of) {
    Cursor lines(stmt, 0);
    // A meeting's lines mostly lie together: the last meeting found is tried first.
    std::int64_t last_id = 0;
    std::vector<Speaker>* last = nullptr;
    for (;;) {
        if (auto more = lines.next(); !more)
            return db_failure(more);
        if (!lines.has_row())
            break;
        const std::int64_t id = lines.row().int64(0);
        if (last == nullptr || id != last_id) {
            last_id = id;
            last = &of[id];
        }
        const Speaker speaker = speaker_from_key(lines.row().text_view(1));
        if (std::ranges::find(*last, speaker) == last->end())
            last->push_back(speaker);
    }
    return {};
}

// The speakers of the statement's lines under their meetings, each speaker once, sorted.
std::expected<void, StoreError> read_speakers_of(
    Statement& stmt, std::unordered_map<std::int64_t, std::vector<Speaker>>& of) {
    if (auto read = collect_speakers_of(stmt, of); !read)
        return read;
    for (auto& [id, speakers] : of)
        std::ranges::sort(speakers);
    return {};
}

// The speakers of the lines of each meeting in `ids`, each once, sorted.
std::expected<void, StoreError> read_speakers(
    Connection& conn, std::unordered_map<std::int64_t, std::vector<Speaker>>& of,
    const std::vector<std::int64_t>& ids) {
    auto stmt = conn.cached(kMeetingSpeakersSql);
    if (!stmt)
        return db_failure(stmt);
    for (std::int64_t id : ids) {
        (*stmt)->bind(1, id);
        std::unordered_map<std::int64_t, std::vector<Speaker>> one;
        if (auto read = read_speakers_of(**stmt, one); !read)
            return read;
        if (auto found = one.find(id); found != one.end())
            of[id] = std::move(found->second);
    }
    return {};
}

const std::vector<Speaker> kNoSpeakers;

// The reads that span every meeting are made after the store lock is let go, in ranges of rowids,
// each range one short read transaction, so that neither the store lock nor the file's lock is
// held for the store's size: another command's read or write waits for one range at most.
constexpr std::int64_t kRangeRows = 16'384;
constexpr std::int64_t kMaxRanges = 4'096;
constexpr unsigned kMaxRangeReaders = 4;
// A range of minutes rows, each parsed as it is read.
constexpr std::int64_t kBodyRangeRows = 2'048;

struct Rowids {
    std::int64_t first = 0;
    std::int64_t last = -1;  // below `first`: no row
};

std::expected<Rowids, StoreError> rowids_of(Connection& conn, std::string_view sql) {
    auto stmt = conn.cached(sql);
    if (!stmt)
        return db_failure(stmt);
    Cursor row(**stmt, 0);
    if (auto read = row.next(); !read)
        return db_failure(read);
    if (!row.has_row() || row.row().is_null(0))
        return Rowids{};
    return Rowids{row.row().int64(0), row.row().int64(1)};
}

// Each bound alone, so that it is read off an end of the table rather than by a scan.
constexpr std::string_view kLineRowidsSql =
    "SELECT (SELECT min(rowid) FROM transcript_lines), (SELECT max(rowid) FROM transcript_lines)";
constexpr std::string_view kMinutesRowidsSql =
    "SELECT (SELECT min(meeting_id) FROM minutes), (SELECT max(meeting_id) FROM minutes)";

// A statement on the rowids [?1, ?2] of one range.
using ReadRange = std::function<std::expected<void, StoreError>(
    Connection& conn, std::int64_t first, std::int64_t last, std::size_t reader)>;

std::expected<void, StoreError> read_range_in_transaction(BesideConnection& beside,
                                                          const ReadRange& read, std::int64_t first,
                                                          std::int64_t last, std::size_t reader) {
    return beside.read([&](Connection& conn) { return read(conn, first, last, reader); });
}

// A table read by ranges of its rowids, `rows_a_range` or more a range.
struct RangeReads {
    Rowids rows;
    ReadRange read;
    std::int64_t rows_a_range = kRangeRows;
};

// A read of a table whole, in one read of its own.
using WholeRead = std::function<std::expected<void, StoreError>(Connection& conn)>;

// Each of `wholes` and then every range of `parts`, in that order, handed out to up to `readers`
// threads in all, the calling one among them (`reader` tells which), each thread with a
// connection of its own to the store's file; through the store's connection, under its lock one
// read at a time, when the file cannot be opened again. A failure ends the reads not yet begun;
// the first, in the order of `wholes` and then of the ranges, is the answer.
std::expected<void, StoreError> read_beside(const MeetingStore& store,
                                            std::span<const WholeRead> wholes,
                                            std::span<const RangeReads> parts,
                                            std::size_t readers) {
    struct Range {
        const ReadRange* read;
        std::int64_t first;
        std::int64_t last;
    };
    std::vector<Range> ranges;
    for (const RangeReads& part : parts) {
        const Rowids rows = part.rows;
        if (rows.last < rows.first)
            continue;
        // Unsigned: the rowids may span more than an int64 holds.
        const std::uint64_t span =
            static_cast<std::uint64_t>(rows.last) - static_cast<std::uint64_t>(rows.first);
        const std::uint64_t step = std::max<std::uint64_t>(
            static_cast<std::uint64_t>(part.rows_a_range), span / kMaxRanges + 1);
        const std::uint64_t count = span / step + 1;
        for (std::uint64_t range = 0; range < count; ++range) {
            const std::uint64_t from = static_cast<std::uint64_t>(rows.first) + range * step;
            ranges.push_back(
                {&part.read, static_cast<std::int64_t>(from),
                 range + 1 == count ? rows.last : static_cast<std::int64_t>(from + step - 1)});
        }
    }
    const std::size_t reads = wholes.size() + ranges.size();
    std::vector<BesideConnection> conns;
    const std::size_t wanted = std::max<std::size_t>(1, std::min(readers, reads));
    do {
        conns.emplace_back(store);
    } while (conns.back().own() != nullptr && conns.size() < wanted);
    // The store's own connection, under its lock, serves one reader alone.
    if (conns.back().own() == nullptr && conns.size() > 1)
        conns.pop_back();
    std::atomic<std::size_t> next{0};
    std::vector<std::optional<StoreError>> failures(reads);
    // The readers' waits for another program's lock count with their caller's.
    const auto budget = LockWaitScope::current();
    const auto work = [&](std::size_t reader) {
        const LockWaitScope lock_waits(budget);
        for (std::size_t at = next++; at < reads; at = next++) {
            std::expected<void, StoreError> done;
            if (at < wholes.size()) {
                done = conns[reader].read([&](Connection& conn) { return wholes[at](conn); });
            } else {
                const Range& range = ranges[at - wholes.size()];
                done = read_range_in_transaction(conns[reader], *range.read, range.first,
                                                 range.last, reader);
            }
            if (!done) {
                failures[at] = std::move(done.error());
                next = reads;
            }
        }
    };
    {
        std::vector<std::jthread> others;
        try {
            for (std::size_t reader = 1; reader < conns.size(); ++reader)
                others.emplace_back(work, reader);
        } catch (const std::system_error&) {
            // Fewer threads read the ranges.
        }
        work(0);
    }
    for (auto& failure : failures) {
        if (failure)
            return std::unexpected(std::move(*failure));
    }
    return {};
}

constexpr std::string_view kSpeakersRangeSql =
    "SELECT meeting_id, speaker FROM transcript_lines WHERE rowid BETWEEN ?1 AND ?2";
const std::string kMinutesRangeSql = fmt::format(
    "SELECT {}, meeting_id FROM minutes WHERE meeting_id BETWEEN ?1 AND ?2", kMinutesRowColumns);

// A minutes row's items, or why they do not read.
struct ParsedBody {
    std::int64_t meeting_id = 0;
    std::vector<minutes::MinutesTask> tasks;
    std::optional<StoreError> failure;
};

ParsedBody parsed(Body& body) {
    ParsedBody out{body.meeting_id, {}, std::nullopt};
    if (body.column_error) {
        out.failure = StoreError::sqlite(std::move(*body.column_error));
        return out;
    }
    auto tasks = minutes_tasks_from_body(body.text, 1);
    if (tasks)
        out.tasks = std::move(*tasks);
    else
        out.failure = std::move(tasks.error());
    return out;
}

// The connection's statement `sql` bound to the range's rowids.
std::expected<Statement*, StoreError> range_statement(Connection& conn, std::string_view sql,
                                                      std::int64_t first, std::int64_t last) {
    auto stmt = conn.cached(sql);
    if (!stmt)
        return db_failure(stmt);
    (*stmt)->bind(1, first);
    (*stmt)->bind(2, last);
    return *stmt;
}

// The minutes rows of a range, parsed by the thread that read them, into `by_reader`.
ReadRange body_reads(std::vector<std::vector<ParsedBody>>& by_reader) {
    return [&by_reader](Connection& conn, std::int64_t first, std::int64_t last,
                        std::size_t reader) -> std::expected<void, StoreError> {
        auto stmt = range_statement(conn, kMinutesRangeSql, first, last);
        if (!stmt)
            return std::unexpected(std::move(stmt.error()));
        std::vector<Body> bodies;
        if (auto rows = read_bodies(**stmt, bodies); !rows)
            return rows;
        for (Body& body : bodies)
            by_reader[reader].push_back(parsed(body));
        return {};
    };
}

// Adds `from`'s speakers to `into`'s, each once.
void add_speakers(std::unordered_map<std::int64_t, std::vector<Speaker>>& into,
                  std::unordered_map<std::int64_t, std::vector<Speaker>>& from) {
    if (into.empty()) {
        into.swap(from);
        return;
    }
    for (auto& [id, speakers] : from) {
        auto [at, added] = into.try_emplace(id, std::move(speakers));
        if (added)
            continue;
        for (const Speaker speaker : speakers) {
            if (std::ranges::find(at->second, speaker) == at->second.end())
                at->second.push_back(speaker);
        }
    }
}

using SpeakersOf = std::unordered_map<std::int64_t, std::vector<Speaker>>;

// The speakers of a range's lines under their meetings, into `by_reader`, not yet sorted.
ReadRange speaker_reads(std::vector<SpeakersOf>& by_reader) {
    return [&by_reader](Connection& conn, std::int64_t first, std::int64_t last,
                        std::size_t reader) -> std::expected<void, StoreError> {
        auto stmt = range_statement(conn, kSpeakersRangeSql, first, last);
        if (!stmt)
            return std::unexpected(std::move(stmt.error()));
        return collect_speakers_of(**stmt, by_reader[reader]);
    };
}

constexpr std::string_view kMeetingSql =
    "SELECT id, title, started_at, duration_seconds, status, scheduled_at, form\n"
    "             FROM meetings WHERE id = ?1";
constexpr std::string_view kMeetingDoneSql =
    "SELECT what FROM done WHERE meeting_id = ?1 ORDER BY what";
constexpr std::string_view kMeetingNamesSql =
    "SELECT speaker, name FROM speaker_names WHERE meeting_id = ?1 ORDER BY speaker";

// The completed meetings of the list that `wanted` names, in the list's order, with their done
// marks and speaker names.
std::expected<void, StoreError> list_completed(Connection& conn,
                                               const std::function<bool(std::int64_t)>& wanted,
                                               std::vector<CompletedTasks>& listed) {
    auto list_stmt = conn.cached(kMeetingListSql);
    if (!list_stmt)
        return db_failure(list_stmt);
    auto done_stmt = conn.cached(kDoneSql);
    if (!done_stmt)
        return db_failure(done_stmt);
    auto names_stmt = conn.cached(kNamesSql);
    if (!names_stmt)
        return db_failure(names_stmt);
    Cursor list(**list_stmt, 0);
    Cursor done(**done_stmt, 1);
    Cursor names(**names_stmt, 2);
    for (Cursor* cursor : {&list, &done, &names}) {
        if (auto first = cursor->next(); !first)
            return db_failure(first);
    }
    while (list.has_row()) {
        auto record = meeting_from_row(list.row());
        if (!record)
            return db_failure(record);
        const std::int64_t id = record->id;
        CompletedTasks* kept = nullptr;
        if (record->status == MeetingStatus::Completed && wanted(id)) {
            kept = &listed.emplace_back();
            kept->meeting = std::move(*record);
        }
        while (done.at(id)) {
            if (kept != nullptr)
                kept->done.push_back(done.row().text(0));
            if (auto more = done.next(); !more)
                return db_failure(more);
        }
        while (names.at(id)) {
            if (kept != nullptr)
                transcript::set_speaker_name_entry(
                    kept->names, speaker_from_key(names.row().text_view(0)), names.row().text(1));
            if (auto more = names.next(); !more)
                return db_failure(more);
        }
        if (auto more = list.next(); !more)
            return db_failure(more);
    }
    return {};
}

// The reads of every meeting at once: the list, the done marks and the speaker names, each whole
// in a read of its own, beside the ranges of the lines and the minutes, and joined by meeting
// after them. Each table is read in its key's order, which gives a meeting's marks and names in
// the order the statements stepped beside the list give them.
constexpr std::string_view kEveryDoneSql =
    "SELECT meeting_id, what FROM done ORDER BY meeting_id, what";
constexpr std::string_view kEveryNameSql =
    "SELECT meeting_id, speaker, name FROM speaker_names ORDER BY meeting_id, speaker";

using MarksOf = std::unordered_map<std::int64_t, std::vector<std::string>>;
using NamesOf = std::unordered_map<std::int64_t, transcript::SpeakerNames>;

// The completed meetings of the list that `wanted` names, in the list's order, without their
// marks and names.
std::expected<void, StoreError> list_meetings(Connection& conn,
                                              const std::function<bool(std::int64_t)>& wanted,
                                              std::vector<CompletedTasks>& listed) {
    auto stmt = conn.cached(kMeetingListSql);
    if (!stmt)
        return db_failure(stmt);
    Cursor list(**stmt, 0);
    for (;;) {
        if (auto more = list.next(); !more)
            return db_failure(more);
        if (!list.has_row())
            return {};
        auto record = meeting_from_row(list.row());
        if (!record)
            return db_failure(record);
        if (record->status == MeetingStatus::Completed && wanted(record->id))
            listed.emplace_back().meeting = std::move(*record);
    }
}

// Rows in the order of their meeting's id, each handed to `add` with its meeting's entry of `of`.
template <class Of, class Add>
std::expected<void, StoreError> read_by_meeting(Connection& conn, std::string_view sql, Of& of,
                                                const Add& add) {
    auto stmt = conn.cached(sql);
    if (!stmt)
        return db_failure(stmt);
    Cursor rows(**stmt, 0);
    std::int64_t last_id = 0;
    typename Of::mapped_type* last = nullptr;
    for (;;) {
        if (auto more = rows.next(); !more)
            return db_failure(more);
        if (!rows.has_row())
            return {};
        const std::int64_t id = rows.row().int64(0);
        if (last == nullptr || id != last_id) {
            last_id = id;
            last = &of[id];
        }
        add(*last, rows.row());
    }
}

std::expected<void, StoreError> read_marks(Connection& conn, MarksOf& of) {
    return read_by_meeting(
        conn, kEveryDoneSql, of,
        [](std::vector<std::string>& marks, Statement& row) { marks.push_back(row.text(1)); });
}

std::expected<void, StoreError> read_names(Connection& conn, NamesOf& of) {
    return read_by_meeting(conn, kEveryNameSql, of,
                           [](transcript::SpeakerNames& names, Statement& row) {
                               transcript::set_speaker_name_entry(
                                   names, speaker_from_key(row.text_view(1)), row.text(2));
                           });
}

}  // namespace

std::expected<void, StoreError> CompletedTasksReader::read(const MeetingStore& store,
                                                           const Use& use) {
    std::scoped_lock lock(mutex_);
    // What is kept is changed in place, its marker set again once every read worked: a failed
    // read leaves it unmarked, read whole the next time.
    std::optional<Changes> items_read;
    std::vector<Body> bodies;
    std::optional<Rowids> every_body;  // every minutes row is read, after the transaction
    std::optional<Changes> lines_read;
    std::optional<Rowids> every_line;  // every line is read, after the transaction
    std::vector<CompletedTasks> listed;
    const auto wanted = [&](std::int64_t id) {
        // Which meetings have minutes is told once every row is read.
        return every_body || items_.values().contains(id);
    };
    // One read transaction: every statement sees the same state of the file, the one its markers
    // name. When every meeting is read, that is read after it, beside the store's connection and
    // several parts at once, each in reads of its own: a state no older than the markers name.
    auto read = store.read_transaction([&](Transaction& tx) -> std::expected<void, StoreError> {
        auto items = items_.update(store, tx);
        if (!items)
            return std::unexpected(std::move(items.error()));
        auto lines = speakers_.update(store, tx);
        if (!lines)
            return std::unexpected(std::move(lines.error()));
        Connection& conn = tx.conn();
        if (!items->unchanged) {
            if (items->meetings) {
                // Only the meetings whose minutes changed are read again.
                auto stmt = conn.cached(kMeetingMinutesSql);
                if (!stmt)
                    return db_failure(stmt);
                for (std::int64_t id : *items->meetings) {
                    (*stmt)->bind(1, id);
                    if (auto read = read_bodies(**stmt, bodies); !read)
                        return read;
                }
            } else {
                auto rows = rowids_of(conn, kMinutesRowidsSql);
                if (!rows)
                    return std::unexpected(std::move(rows.error()));
                every_body = *rows;
            }
            for (const Body& body : bodies)
                items_.values()[body.meeting_id];
            items_read = std::move(*items);
        }
        if (!lines->unchanged) {
            if (lines->meetings) {
                if (auto read = read_speakers(conn, speakers_.values(), *lines->meetings); !read)
                    return read;
            } else {
                auto rows = rowids_of(conn, kLineRowidsSql);
                if (!rows)
                    return std::unexpected(std::move(rows.error()));
                every_line = *rows;
            }
            lines_read = std::move(*lines);
        }
        if (every_body || every_line)
            return {};
        return list_completed(conn, wanted, listed);
    });
    if (!read)
        return read;
    if (every_body || every_line) {
        std::vector<SpeakersOf> speakers(kMaxRangeReaders);
        std::vector<std::vector<ParsedBody>> parsed_bodies(kMaxRangeReaders);
        MarksOf marks;
        NamesOf names;
        const std::vector<WholeRead> wholes = {
            [&](Connection& conn) { return list_meetings(conn, wanted, listed); },
            [&](Connection& conn) { return read_names(conn, names); },
            [&](Connection& conn) { return read_marks(conn, marks); },
        };
        // The minutes, whose rows are parsed as they are read, in smaller ranges ahead of the
        // lines, so that the many short ranges of the lines even out the readers' ends.
        std::vector<RangeReads> parts;
        if (every_body)
            parts.push_back({*every_body, body_reads(parsed_bodies), kBodyRangeRows});
        if (every_line)
            parts.push_back({*every_line, speaker_reads(speakers)});
        auto beside = read_beside(store, wholes, parts, kMaxRangeReaders);
        if (!beside)
            return beside;
        for (CompletedTasks& meeting : listed) {
            if (auto found = marks.find(meeting.meeting.id); found != marks.end())
                meeting.done = std::move(found->second);
            if (auto found = names.find(meeting.meeting.id); found != names.end())
                meeting.names = std::move(found->second);
        }
        // The most of them moved in whole, the others added to them.
        std::ranges::sort(
            speakers, [](const SpeakersOf& a, const SpeakersOf& b) { return a.size() > b.size(); });
        for (auto& some : speakers)
            add_speakers(speakers_.values(), some);
        if (every_line) {
            for (auto& [id, of] : speakers_.values())
                std::ranges::sort(of);
        }
        std::size_t bodies_read = items_.values().size();
        for (const auto& some : parsed_bodies)
            bodies_read += some.size();
        items_.values().reserve(bodies_read);
        for (auto& some : parsed_bodies) {
            for (ParsedBody& body : some)
                items_.values()[body.meeting_id] = {std::move(body.tasks), std::move(body.failure)};
        }
        if (every_body) {
            std::erase_if(listed, [&](const CompletedTasks& meeting) {
                return !items_.values().contains(meeting.meeting.id);
            });
        }
    }

    // The bodies are parsed after the store lock is released.
    for (Body& body : bodies) {
        ParsedBody one = parsed(body);
        items_.values()[one.meeting_id] = {std::move(one.tasks), std::move(one.failure)};
    }
    if (items_read)
        items_.keep(*items_read);
    if (lines_read)
        speakers_.keep(*lines_read);
    for (CompletedTasks& meeting : listed) {
        const Items& parsed = items_.values().at(meeting.meeting.id);
        if (parsed.failure)
            return std::unexpected(*parsed.failure);
        meeting.tasks = &parsed.tasks;
        const auto speakers = speakers_.values().find(meeting.meeting.id);
        meeting.speakers = speakers == speakers_.values().end() ? &kNoSpeakers : &speakers->second;
        // Marks come in the done table's key order; a text stored as another class may not.
        if (!std::ranges::is_sorted(meeting.done))
            std::ranges::sort(meeting.done);
    }
    use(listed);
    return {};
}

std::expected<void, StoreError> CompletedTasksReader::read_only(const MeetingStore& store,
                                                                std::span<const std::int64_t> ids,
                                                                const Use& use) {
    // A meeting read anew: its row, its minutes' body and its lines' speakers.
    struct One {
        CompletedTasks listed;
        Body body;
        std::unordered_map<std::int64_t, std::vector<Speaker>> speakers;
        std::vector<minutes::MinutesTask> tasks;
    };
    std::vector<One> read;
    read.reserve(ids.size());
    auto done = store.read_transaction([&](Transaction& tx) -> std::expected<void, StoreError> {
        Connection& conn = tx.conn();
        for (const std::int64_t id : ids) {
            auto record = conn.query_one<MeetingRecord>(kMeetingSql, meeting_from_row, id);
            if (!record)
                return db_failure(record);
            if (!*record || (*record)->status != MeetingStatus::Completed)
                continue;
            auto minutes = conn.cached(kMeetingMinutesSql);
            if (!minutes)
                return db_failure(minutes);
            (*minutes)->bind(1, id);
            std::vector<Body> bodies;
            if (auto rows = read_bodies(**minutes, bodies); !rows)
                return rows;
            if (bodies.empty())
                continue;
            One& one = read.emplace_back();
            one.listed.meeting = std::move(**record);
            one.body = std::move(bodies.front());
            auto marks = conn.query_cached<std::string>(
                kMeetingDoneSql, [](Row& row) { return row.text(0); }, id);
            if (!marks)
                return db_failure(marks);
            one.listed.done = std::move(*marks);
            auto names = conn.query_cached<bool>(
                kMeetingNamesSql,
                [&](Row& row) {
                    transcript::set_speaker_name_entry(
                        one.listed.names, speaker_from_key(row.text_view(0)), row.text(1));
                    return true;
                },
                id);
            if (!names)
                return db_failure(names);
            auto speakers = conn.cached(kMeetingSpeakersSql);
            if (!speakers)
                return db_failure(speakers);
            (*speakers)->bind(1, id);
            if (auto lines = read_speakers_of(**speakers, one.speakers); !lines)
                return lines;
        }
        return {};
    });
    if (!done)
        return done;
    // The bodies are parsed after the store lock is released; the first that fails, in the order
    // given, fails the read as `read` would.
    std::vector<CompletedTasks> listed;
    listed.reserve(read.size());
    for (One& one : read) {
        if (one.body.column_error)
            return std::unexpected(StoreError::sqlite(std::move(*one.body.column_error)));
        auto tasks = minutes_tasks_from_body(one.body.text, 1);
        if (!tasks)
            return std::unexpected(std::move(tasks.error()));
        one.tasks = std::move(*tasks);
        one.listed.tasks = &one.tasks;
        const auto speakers = one.speakers.find(one.listed.meeting.id);
        one.listed.speakers = speakers == one.speakers.end() ? &kNoSpeakers : &speakers->second;
        if (!std::ranges::is_sorted(one.listed.done))
            std::ranges::sort(one.listed.done);
        listed.push_back(std::move(one.listed));
    }
    use(listed);
    return {};
}

}  // namespace sorvenda::store
