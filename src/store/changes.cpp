#include "store/changes.h"

// Debian's SQLite is built with the pre-update hook; its declaration is behind this switch.
#define SQLITE_ENABLE_PREUPDATE_HOOK 1
#include <sqlite3.h>

#include <algorithm>
#include <utility>

namespace sorvenda::store {
namespace {

// By table, in the order of `Table`: its name, and where a row names its meeting (the rowid, a
// column, or nowhere).
enum class MeetingOf : std::uint8_t { rowid, column0, column1, none };
struct TableInfo {
    std::string_view name;
    MeetingOf meeting;
};
constexpr std::array<TableInfo, kTables> kTableInfo = {{
    {"meetings", MeetingOf::rowid},
    {"transcript_lines", MeetingOf::column0},
    {"stage_segments", MeetingOf::column0},
    {"stage_voice_spans", MeetingOf::column0},
    {"speaker_names", MeetingOf::column0},
    {"settings", MeetingOf::none},
    {"minutes", MeetingOf::column0},
    {"custom_formats", MeetingOf::none},
    {"exported_files", MeetingOf::column0},
    {"auto_save_failures", MeetingOf::column0},
    {"speaker_merges", MeetingOf::column1},
    {"dictionary_entries", MeetingOf::none},
    {"bookmarks", MeetingOf::column0},
    {"done", MeetingOf::column0},
}};

std::optional<std::size_t> table_index(const char* db, const char* table) {
    if (db == nullptr || table == nullptr || std::string_view(db) != "main")
        return std::nullopt;
    for (std::size_t i = 0; i < kTables; ++i) {
        if (kTableInfo[i].name == table)
            return i;
    }
    return std::nullopt;
}

// The meeting column of the row before (`old_row`) or after the change; none when it is no
// integer.
std::optional<std::int64_t> meeting_column(sqlite3* conn, bool old_row, int column) {
    sqlite3_value* value = nullptr;
    const int read = old_row ? sqlite3_preupdate_old(conn, column, &value)
                             : sqlite3_preupdate_new(conn, column, &value);
    if (read != SQLITE_OK || value == nullptr || sqlite3_value_type(value) != SQLITE_INTEGER)
        return std::nullopt;
    return sqlite3_value_int64(value);
}

std::expected<std::int64_t, DbError> pragma_integer(Connection& conn, std::string_view pragma) {
    auto stmt = conn.cached(pragma);
    if (!stmt)
        return std::unexpected(std::move(stmt.error()));
    auto row = (*stmt)->step();
    if (!row)
        return std::unexpected(std::move(row.error()));
    const std::int64_t value = *row ? (*stmt)->int64(0) : 0;
    (*stmt)->reset();
    return value;
}

}  // namespace

void ChangeLog::watch(sqlite3* conn) {
    sqlite3_preupdate_hook(conn, &ChangeLog::written, this);
}

// The pre-update hook rather than the update hook: it is told of every row, also of rows that
// a REPLACE removes and of the rows of a table emptied whole (SQLite then deletes them one by one),
// and an update that moves a row names both.
void ChangeLog::written(void* data, sqlite3* conn, int operation, const char* db, const char* table,
                        long long old_rowid, long long new_rowid) {
    const auto index = table_index(db, table);
    if (!index)
        return;
    auto& log = *static_cast<ChangeLog*>(data);
    const Table which = static_cast<Table>(*index);
    const bool had_old = operation != SQLITE_INSERT;
    const bool has_new = operation != SQLITE_DELETE;
    std::optional<std::int64_t> before;
    std::optional<std::int64_t> after;
    switch (kTableInfo[*index].meeting) {
        case MeetingOf::rowid:
            before = old_rowid;
            after = new_rowid;
            break;
        case MeetingOf::column0:
        case MeetingOf::column1: {
            const int column = kTableInfo[*index].meeting == MeetingOf::column0 ? 0 : 1;
            if (had_old)
                before = meeting_column(conn, true, column);
            if (has_new)
                after = meeting_column(conn, false, column);
            break;
        }
        case MeetingOf::none:
            break;
    }
    if (had_old)
        log.add(which, before);
    if (has_new && (!had_old || after != before))
        log.add(which, after);
}

void ChangeLog::add(Table table, std::optional<std::int64_t> meeting) {
    ++rows_[static_cast<std::size_t>(table)];
    entries_[logged_ % kSize] = {meeting.value_or(kNoMeeting), table};
    ++logged_;
}

std::optional<std::vector<std::int64_t>> ChangeLog::meetings_since(Tables tables,
                                                                   std::uint64_t since) const {
    if (since > logged_ || logged_ - since > kSize)
        return std::nullopt;
    std::vector<std::int64_t> meetings;
    for (std::uint64_t n = since; n < logged_; ++n) {
        const Entry& entry = entries_[n % kSize];
        if (!tables.has(entry.table))
            continue;
        if (entry.meeting == kNoMeeting)
            return std::nullopt;
        meetings.push_back(entry.meeting);
    }
    std::ranges::sort(meetings);
    const auto repeats = std::ranges::unique(meetings);
    meetings.erase(repeats.begin(), repeats.end());
    return meetings;
}

std::int64_t ChangeLog::data_stamp(std::int64_t version,
                                   std::optional<std::uint32_t> counter) const {
    if (version_seen_ != version) {
        // The background's commit alone, met before its absorb, and no commit since (the counter
        // it left): absorbed here.
        if (version_seen_ && counter && alone_noted_.load() == *version_seen_ &&
            alone_counter_.load() == *counter) {
            alone_noted_ = kNoVersion;
            absorbed_early_ = true;
            version_seen_ = version;
            return data_stamp_;
        }
        version_seen_ = version;
        ++data_stamp_;
    }
    return data_stamp_;
}

std::int64_t ChangeLog::note_version(std::int64_t version) const {
    data_stamp(version);
    return version;
}

void ChangeLog::committed_alone(std::int64_t noted, std::uint32_t counter) const {
    alone_counter_ = counter;
    alone_noted_ = noted;
}

void ChangeLog::absorb(std::int64_t noted, std::int64_t version, bool alone) const {
    alone_noted_ = kNoVersion;
    const bool early = std::exchange(absorbed_early_, false);
    if (!alone) {
        // Another connection's commit may have been taken in with the early absorb.
        if (early)
            ++data_stamp_;
        return;
    }
    // A stamp read since the note may have been handed out with the commit counted: it stands.
    if (version_seen_ == noted)
        version_seen_ = version;
}

std::expected<std::int64_t, DbError> read_data_version(Connection& conn) {
    return pragma_integer(conn, "PRAGMA data_version");
}

std::optional<std::uint32_t> read_change_counter(Connection& conn) {
    sqlite3_file* file = nullptr;
    if (sqlite3_file_control(conn.raw(), "main", SQLITE_FCNTL_FILE_POINTER, &file) != SQLITE_OK ||
        file == nullptr || file->pMethods == nullptr)
        return std::nullopt;
    // Bytes 18 and 19: the write and read versions, 1 in rollback-journal mode; 24 to 27: the
    // counter, big-endian.
    unsigned char header[10];
    if (file->pMethods->xRead(file, header, sizeof header, 18) != SQLITE_OK)
        return std::nullopt;
    if (header[0] != 1 || header[1] != 1)
        return std::nullopt;
    return static_cast<std::uint32_t>(header[6]) << 24 |
           static_cast<std::uint32_t>(header[7]) << 16 |
           static_cast<std::uint32_t>(header[8]) << 8 | static_cast<std::uint32_t>(header[9]);
}

std::expected<std::int64_t, DbError> read_data_stamp(Connection& conn, const ChangeLog& log) {
    auto data = read_data_version(conn);
    if (!data)
        return data;
    // Read after the version: a commit it does not name has moved it.
    std::optional<std::uint32_t> counter;
    if (log.told_alone())
        counter = read_change_counter(conn);
    return log.data_stamp(*data, counter);
}

std::expected<ChangeMarker, DbError> read_change_marker(Connection& conn, const ChangeLog& log,
                                                        Tables tables) {
    ChangeMarker marker;
    auto data = read_data_stamp(conn, log);
    if (!data)
        return std::unexpected(std::move(data.error()));
    auto schema = pragma_integer(conn, "PRAGMA schema_version");
    if (!schema)
        return std::unexpected(std::move(schema.error()));
    for (std::size_t i = 0; i < kTables; ++i) {
        if (tables.has(static_cast<Table>(i)))
            marker.rows[i] = log.rows(static_cast<Table>(i));
    }
    marker.logged = log.logged();
    marker.data_stamp = *data;
    marker.schema_stamp = *schema;
    return marker;
}

std::optional<std::vector<std::int64_t>> meetings_changed(const ChangeLog& log, Tables tables,
                                                          const ChangeMarker& since,
                                                          const ChangeMarker& now) {
    // Rows logged after `now` are told too: reading a meeting again costs only its read.
    if (since.data_stamp != now.data_stamp || since.schema_stamp != now.schema_stamp)
        return std::nullopt;
    return log.meetings_since(tables, since.logged);
}

}  // namespace sorvenda::store
