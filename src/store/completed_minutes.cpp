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
// id in the last column, and are stepped side by side with it. The minutes' columns come first and in the order read_minutes reads
// them, so that a column of another storage class fails with the same text.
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

// A meeting's row as read under the lock; the body is parsed after it is released.
struct RawMinutes {
    MeetingRecord meeting;
    std::optional<DbError> column_error;  // the minutes' row could not be read
    std::string format;
    std::string body;
    std::int64_t created_at = 0;
    std::int64_t hand_edited = 0;
    std::int64_t revision = 0;
    std::vector<std::string> done;
    transcript::SpeakerNames names;
    std::vector<Speaker> speakers;
};

// Adds each line's speaker to its meeting in `rows`, each speaker once, then sorts them.
std::expected<void, StoreError> read_speakers_of(Connection& conn, std::vector<RawMinutes>& rows) {
    std::unordered_map<std::int64_t, RawMinutes*> by_id;
    by_id.reserve(rows.size());
    for (RawMinutes& row : rows)
        by_id.emplace(row.meeting.id, &row);
    auto stmt = conn.cached(kSpeakersSql);
    if (!stmt)
        return db_failure(stmt);
    Cursor lines(**stmt, 0);
    // A meeting's lines mostly lie together: the last meeting found is tried first.
    std::int64_t last_id = 0;
    RawMinutes* last = nullptr;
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
    for (RawMinutes& row : rows)
        std::ranges::sort(row.speakers);
    return {};
}

std::expected<std::vector<RawMinutes>, StoreError> read_raw(Transaction& tx) {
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

    std::vector<RawMinutes> rows;
    while (list.has_row()) {
        auto record = meeting_from_row(list.row());
        if (!record)
            return db_failure(record);
        const std::int64_t id = record->id;
        RawMinutes* kept = nullptr;
        if (record->status == MeetingStatus::Completed && minutes.at(id)) {
            kept = &rows.emplace_back();
            kept->meeting = std::move(*record);
            if (auto read = minutes.row().checked_columns(kept->format, kept->body,
                                                          kept->created_at, kept->hand_edited,
                                                          kept->revision);
                !read)
                kept->column_error = std::move(read.error());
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
    if (auto speakers = read_speakers_of(conn, rows); !speakers)
        return std::unexpected(std::move(speakers.error()));
    return rows;
}

}  // namespace

std::expected<std::vector<CompletedMinutes>, StoreError> read_completed_minutes(
    const MeetingStore& store) {
    // One read transaction: every statement sees the same state of the file.
    auto raw = store.transaction(read_raw);
    if (!raw)
        return std::unexpected(std::move(raw.error()));
    std::vector<CompletedMinutes> out;
    out.reserve(raw->size());
    for (RawMinutes& row : *raw) {
        if (row.column_error)
            return std::unexpected(StoreError::sqlite(std::move(*row.column_error)));
        auto content = minutes_from_body(row.body, 1);
        if (!content)
            return std::unexpected(std::move(content.error()));
        // Marks come in the done table's key order; a text stored as another class may not.
        if (!std::ranges::is_sorted(row.done))
            std::ranges::sort(row.done);
        out.push_back({std::move(row.meeting),
                       StoredMinutes{std::move(*content), row.created_at, row.revision,
                                     row.hand_edited != 0,
                                     minutes::minutes_format_from_column(row.format)},
                       std::move(row.done), std::move(row.names), std::move(row.speakers)});
    }
    return out;
}

}  // namespace sorvenda::store
