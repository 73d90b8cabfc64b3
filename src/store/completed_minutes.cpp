#include "store/completed_minutes.h"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string_view>
#include <unordered_map>
#include <utility>

#include "meeting_core/minutes/format.h"
#include "store/speaker_names.h"

namespace sorvenda::store {
namespace {

using transcript::Speaker;

// These statements give their rows in the order of the meeting list (the start-time index read
// backwards, without a sort; `+m.status` keeps the planner off the status index), the meeting's
// id in the last column, and are stepped side by side with it. The minutes' columns come first and
// in the order read_minutes reads them, so that a column of another storage class fails with the
// same text.
constexpr std::string_view kMinutesSql =
    "SELECT mi.format, mi.body, mi.created_at, mi.hand_edited, mi.revision, m.id\n"
    "             FROM meetings m CROSS JOIN minutes mi ON mi.meeting_id = m.id\n"
    "             WHERE +m.status = 'completed' ORDER BY m.started_at DESC, m.id DESC";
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

// What is read under the lock: every listed meeting without its content, and beside each its
// body, parsed after the lock is released.
struct Body {
    std::string text;
    std::optional<DbError> column_error;  // the minutes' row could not be read
};
struct RawList {
    std::vector<CompletedMinutes> listed;
    std::vector<Body> bodies;
};

// Adds each line's speaker to its meeting in `rows`, each speaker once, then sorts them.
std::expected<void, StoreError> read_speakers_of(Connection& conn,
                                                 std::vector<CompletedMinutes>& rows) {
    std::unordered_map<std::int64_t, CompletedMinutes*> by_id;
    by_id.reserve(rows.size());
    for (CompletedMinutes& row : rows)
        by_id.emplace(row.meeting.id, &row);
    auto stmt = conn.cached(kSpeakersSql);
    if (!stmt)
        return db_failure(stmt);
    Cursor lines(**stmt, 0);
    // A meeting's lines mostly lie together: the last meeting found is tried first.
    std::int64_t last_id = 0;
    CompletedMinutes* last = nullptr;
    for (;;) {
        if (auto more = lines.next(); !more)
            return db_failure(more);
        if (!lines.has_row())
            break;
        const std::int64_t id = lines.row().int64(0);
        if (last == nullptr || id != last_id) {
            auto found = by_id.find(id);
            if (found == by_id.end())
                continue;
            last_id = id;
            last = found->second;
        }
        const Speaker speaker = speaker_from_key(lines.row().text_view(1));
        if (std::ranges::find(last->speakers, speaker) == last->speakers.end())
            last->speakers.push_back(speaker);
    }
    for (CompletedMinutes& row : rows)
        std::ranges::sort(row.speakers);
    return {};
}

std::expected<RawList, StoreError> read_raw(Transaction& tx) {
    Connection& conn = tx.conn();
    auto list_stmt = conn.cached(kMeetingListSql);
    if (!list_stmt)
        return db_failure(list_stmt);
    Cursor list(**list_stmt, 0);
    Statement* side[3] = {};
    const std::string_view side_sql[3] = {kMinutesSql, kDoneSql, kNamesSql};
    for (int i = 0; i < 3; ++i) {
        auto stmt = conn.cached(side_sql[i]);
        if (!stmt)
            return db_failure(stmt);
        side[i] = *stmt;
    }
    Cursor minutes(*side[0], 5);
    Cursor done(*side[1], 1);
    Cursor names(*side[2], 2);
    for (Cursor* cursor : {&list, &minutes, &done, &names}) {
        if (auto first = cursor->next(); !first)
            return db_failure(first);
    }

    RawList raw;
    while (list.has_row()) {
        auto record = meeting_from_row(list.row());
        if (!record)
            return db_failure(record);
        const std::int64_t id = record->id;
        CompletedMinutes* kept = nullptr;
        if (record->status == MeetingStatus::Completed && minutes.at(id)) {
            kept = &raw.listed.emplace_back();
            kept->meeting = std::move(*record);
            Body& body = raw.bodies.emplace_back();
            std::string format;
            std::int64_t hand_edited = 0;
            if (auto read =
                    minutes.row().checked_columns(format, body.text, kept->minutes.created_at,
                                                  hand_edited, kept->minutes.revision);
                !read)
                body.column_error = std::move(read.error());
            kept->minutes.hand_edited = hand_edited != 0;
            kept->minutes.format = minutes::minutes_format_from_column(format);
        }
        while (minutes.at(id)) {
            if (auto more = minutes.next(); !more)
                return db_failure(more);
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
    if (auto speakers = read_speakers_of(conn, raw.listed); !speakers)
        return std::unexpected(std::move(speakers.error()));
    return raw;
}

}  // namespace

std::expected<std::vector<CompletedMinutes>, StoreError> read_completed_minutes(
    const MeetingStore& store) {
    // One read transaction: every statement sees the same state of the file.
    auto raw = store.transaction(read_raw);
    if (!raw)
        return std::unexpected(std::move(raw.error()));
    for (std::size_t i = 0; i < raw->listed.size(); ++i) {
        Body& body = raw->bodies[i];
        if (body.column_error)
            return std::unexpected(StoreError::sqlite(std::move(*body.column_error)));
        auto content = minutes_from_body(body.text, 1);
        if (!content)
            return std::unexpected(std::move(content.error()));
        CompletedMinutes& listed = raw->listed[i];
        listed.minutes.content = std::move(*content);
        // Marks come in the done table's key order; a text stored as another class may not.
        if (!std::ranges::is_sorted(listed.done))
            std::ranges::sort(listed.done);
    }
    return std::move(raw->listed);
}

}  // namespace sorvenda::store
