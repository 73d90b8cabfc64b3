#include "store/text_index_repair.h"

#include <sqlite3.h>

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/log.h"
#include "store/text_index.h"

namespace sorvenda::store {
namespace {

constexpr base::Logger kLog{"store"};

constexpr std::array<std::string_view, 3> kTriggers = {
    "line_text_pending_insert", "line_text_pending_delete", "line_text_pending_update"};

std::expected<std::int64_t, DbError> count_of(Connection& conn, const std::string& sql) {
    auto n = conn.query_one<std::int64_t>(sql, [](Row& row) { return row.int64(0); });
    if (!n)
        return std::unexpected(n.error());
    return n->value_or(0);
}

// The FTS5 table's own count of its rows: the first varint of its averages record, 0 when it has
// none (an empty index).
std::expected<std::int64_t, DbError> indexed_rows(Connection& conn) {
    auto block = conn.query_one<std::string>(
        "SELECT hex(substr(block, 1, 9)) FROM line_text_index_data WHERE id = 1",
        [](Row& row) { return row.text(0); });
    if (!block)
        return std::unexpected(block.error());
    // None, or an empty one, until the first row.
    if (!*block || (*block)->empty())
        return 0;
    const std::string& hex = **block;
    std::uint64_t value = 0;
    for (std::size_t at = 0; at * 2 + 1 < hex.size(); ++at) {
        const auto byte = static_cast<unsigned>(std::stoul(hex.substr(at * 2, 2), nullptr, 16));
        if (at == 8)
            return static_cast<std::int64_t>(value << 8 | byte);
        value = value << 7 | (byte & 0x7F);
        if ((byte & 0x80) == 0)
            return static_cast<std::int64_t>(value);
    }
    return std::unexpected(DbError{SQLITE_CORRUPT, "the text index's count cannot be read"});
}

// The index's objects the file lacks.
std::expected<bool, DbError> objects_missing(Connection& conn) {
    auto present = count_of(conn,
                            "SELECT count(*) FROM sqlite_schema WHERE name IN ('line_text_index', "
                            "'line_text_pending', 'line_text_build', 'line_text_pending_insert', "
                            "'line_text_pending_delete', 'line_text_pending_update')");
    if (!present)
        return std::unexpected(present.error());
    return *present != 6;
}

}  // namespace

bool text_index_damaged_by(const DbError& error) {
    switch (error.primary_code()) {
        case SQLITE_BUSY:
        case SQLITE_LOCKED:
        case SQLITE_NOMEM:
        case SQLITE_INTERRUPT:
        case SQLITE_IOERR:
        case SQLITE_FULL:
        case SQLITE_READONLY:
        case SQLITE_CANTOPEN:
        case SQLITE_PROTOCOL:
        case SQLITE_PERM:
        case SQLITE_ABORT:
            return false;
        default:
            return true;
    }
}

std::expected<bool, DbError> text_index_triggers_present(Connection& conn) {
    auto present =
        count_of(conn,
                 "SELECT count(*) FROM sqlite_schema WHERE type = 'trigger' AND "
                 "tbl_name = 'transcript_lines' AND name IN ('line_text_pending_insert', "
                 "'line_text_pending_delete', 'line_text_pending_update')");
    if (!present)
        return std::unexpected(present.error());
    return *present == static_cast<std::int64_t>(kTriggers.size());
}

std::expected<void, DbError> text_index_usable(Connection& conn) {
    auto probe = conn.query_cached<bool>(
        "SELECT 1 FROM line_text_index WHERE line_text_index MATCH '\"00\"' LIMIT 1",
        [](Row&) { return true; });
    if (!probe)
        return std::unexpected(probe.error());
    return {};
}

std::expected<bool, DbError> text_index_sound(Connection& conn) {
    auto ready = text_index_ready(conn);
    if (!ready)
        return std::unexpected(ready.error());
    if (!*ready)
        return true;
    if (auto usable = text_index_usable(conn); !usable) {
        if (text_index_damaged_by(usable.error()))
            return false;
        return std::unexpected(usable.error());
    }
    // Each line not pending has its one row; a pending key may have a row or none.
    auto lines = count_of(conn, "SELECT count(*) FROM transcript_lines");
    auto with_line = count_of(conn,
                              "SELECT count(*) FROM line_text_pending p WHERE EXISTS (SELECT 1 "
                              "FROM transcript_lines l WHERE l.meeting_id = p.meeting_id AND "
                              "l.position = p.position)");
    auto rows = indexed_rows(conn);
    for (const auto* n : {&lines, &with_line, &rows}) {
        if (!*n) {
            if (text_index_damaged_by(n->error()))
                return false;
            return std::unexpected(n->error());
        }
    }
    // More rows than that are only candidates more (a row another program's REPLACE left, a
    // deleted line's): confirmed against the lines, they cost a read, never a hit.
    return *lines - *with_line <= *rows;
}

std::expected<void, DbError> repair_text_index(Connection& conn) {
    return in_own_transaction(conn, "BEGIN IMMEDIATE", [&]() -> std::expected<void, DbError> {
        return reset_text_index(conn);
    });
}

void open_text_index(Connection& conn) {
    const auto check = [&]() -> std::expected<bool, DbError> {
        auto missing = objects_missing(conn);
        if (!missing)
            return std::unexpected(missing.error());
        auto had_index =
            count_of(conn, "SELECT count(*) FROM sqlite_schema WHERE name = 'line_text_index'");
        if (!had_index)
            return std::unexpected(had_index.error());
        if (auto made = create_text_index(conn); !made)
            return false;
        // A trigger or table gone: what was written meanwhile was never logged.
        if (*had_index != 0 && *missing)
            return false;
        if (auto begun = conn.execute_batch("BEGIN"); !begun)
            return std::unexpected(begun.error());
        auto sound = text_index_sound(conn);
        (void)conn.execute_batch("COMMIT");
        if (!conn.autocommit())
            (void)conn.execute_batch("ROLLBACK");
        return sound;
    };
    auto sound = check();
    if (sound && !*sound) {
        kLog.warning("文字の索引が壊れているか古いため、作り直します");
        if (auto repaired = repair_text_index(conn); !repaired)
            kLog.warning("文字の索引を作り直せません: {}", repaired.error().message);
    } else if (!sound) {
        kLog.warning("文字の索引を確かめられません: {}", sound.error().message);
    }
}

}  // namespace sorvenda::store
