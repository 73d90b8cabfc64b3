#include "store/completed_minutes.h"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string_view>
#include <unordered_map>
#include <utility>

#include <fmt/format.h>

#include "store/kept.h"
#include "store/minutes_rows.h"
#include "store/speaker_names.h"

namespace sorvenda::store {
namespace {

using transcript::Speaker;

// Meetings' minutes, kept by meeting apart from the list: every row, or one meeting's; the
// meeting's id follows the row's columns.
const std::string kMinutesSql =
    fmt::format("SELECT {}, meeting_id FROM minutes", kMinutesRowColumns);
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
// The speakers come from one pass over the lines in the table's own order: for every line the
// index of its meeting's key would be searched, which costs several times the pass.
constexpr std::string_view kSpeakersSql = "SELECT meeting_id, speaker FROM transcript_lines";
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

// The speakers of the statement's lines under their meetings, each speaker once, sorted.
std::expected<void, StoreError> read_speakers_of(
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
    for (auto& [id, speakers] : of)
        std::ranges::sort(speakers);
    return {};
}

// Each line's speaker under its meeting, each speaker once, sorted: of every line, or of the
// meetings in `only` alone.
std::expected<void, StoreError> read_speakers(
    Connection& conn, std::unordered_map<std::int64_t, std::vector<Speaker>>& of,
    const std::optional<std::vector<std::int64_t>>& only) {
    if (!only) {
        auto stmt = conn.cached(kSpeakersSql);
        if (!stmt)
            return db_failure(stmt);
        return read_speakers_of(**stmt, of);
    }
    auto stmt = conn.cached(kMeetingSpeakersSql);
    if (!stmt)
        return db_failure(stmt);
    for (std::int64_t id : *only) {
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

constexpr std::string_view kMeetingSql =
    "SELECT id, title, started_at, duration_seconds, status, scheduled_at, form\n"
    "             FROM meetings WHERE id = ?1";
constexpr std::string_view kMeetingDoneSql =
    "SELECT what FROM done WHERE meeting_id = ?1 ORDER BY what";
constexpr std::string_view kMeetingNamesSql =
    "SELECT speaker, name FROM speaker_names WHERE meeting_id = ?1 ORDER BY speaker";

}  // namespace

std::expected<void, StoreError> CompletedTasksReader::read(const MeetingStore& store,
                                                           const Use& use) {
    std::scoped_lock lock(mutex_);
    // What is kept is changed in place, its marker set again once every read worked: a failed
    // read leaves it unmarked, read whole the next time.
    std::optional<Changes> items_read;
    std::vector<Body> bodies;
    std::optional<Changes> lines_read;
    std::vector<CompletedTasks> listed;
    // One read transaction: every statement sees the same state of the file, the one its markers
    // name.
    auto read = store.transaction([&](Transaction& tx) -> std::expected<void, StoreError> {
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
                auto stmt = conn.cached(kMinutesSql);
                if (!stmt)
                    return db_failure(stmt);
                if (auto read = read_bodies(**stmt, bodies); !read)
                    return read;
            }
            for (const Body& body : bodies)
                items_.values()[body.meeting_id];
            items_read = std::move(*items);
        }
        if (!lines->unchanged) {
            if (auto read = read_speakers(conn, speakers_.values(), lines->meetings); !read)
                return read;
            lines_read = std::move(*lines);
        }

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
            if (record->status == MeetingStatus::Completed && items_.values().contains(id)) {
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
                    transcript::set_speaker_name_entry(kept->names,
                                                       speaker_from_key(names.row().text_view(0)),
                                                       names.row().text(1));
                if (auto more = names.next(); !more)
                    return db_failure(more);
            }
            if (auto more = list.next(); !more)
                return db_failure(more);
        }
        return {};
    });
    if (!read)
        return read;

    // The bodies are parsed after the store lock is released.
    for (Body& body : bodies) {
        Items& parsed = items_.values()[body.meeting_id];
        if (body.column_error) {
            parsed.failure = StoreError::sqlite(std::move(*body.column_error));
            continue;
        }
        auto content = minutes_from_body(body.text, 1);
        if (content)
            parsed.tasks = std::move(content->tasks);
        else
            parsed.failure = std::move(content.error());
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
    auto done = store.transaction([&](Transaction& tx) -> std::expected<void, StoreError> {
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
        auto content = minutes_from_body(one.body.text, 1);
        if (!content)
            return std::unexpected(std::move(content.error()));
        one.tasks = std::move(content->tasks);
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
