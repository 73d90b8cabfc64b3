#include "store/text_index_repair.h"

#include <sqlite3.h>

#include <algorithm>
#include <array>
#include <atomic>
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

// SQLite's varint at `at` of `bytes`, moving `at` past it; none when it runs past the end.
std::optional<std::uint64_t> varint(std::string_view bytes, std::size_t& at) {
    std::uint64_t value = 0;
    for (std::size_t k = 0; k < 9; ++k, ++at) {
        if (at >= bytes.size())
            return std::nullopt;
        const auto byte = static_cast<unsigned char>(bytes[at]);
        if (k == 8) {
            ++at;
            return value << 8 | byte;
        }
        value = value << 7 | (byte & 0x7F);
        if ((byte & 0x80) == 0) {
            ++at;
            return value;
        }
    }
    return std::nullopt;
}

// The FTS5 table's own count of its rows: the first varint of its averages record, 0 when it has
// none (an empty index).
std::expected<std::int64_t, DbError> indexed_rows(Connection& conn) {
    auto block = conn.query_one<std::string>(
        "SELECT substr(block, 1, 9) FROM line_text_index_data WHERE id = 1",
        [](Row& row) { return row.text(0); });
    if (!block)
        return std::unexpected(block.error());
    // None, or an empty one, until the first row.
    if (!*block || (*block)->empty())
        return 0;
    std::size_t at = 0;
    if (const auto rows = varint(**block, at))
        return static_cast<std::int64_t>(*rows);
    return std::unexpected(DbError{SQLITE_CORRUPT, "the text index's count cannot be read"});
}

std::expected<bool, DbError> sealed(Connection& conn) {
    auto n = count_of(conn,
                      "SELECT count(*) FROM sqlite_schema WHERE type = 'view' AND name = "
                      "'line_text_seal'");
    if (!n)
        return std::unexpected(n.error());
    return *n != 0;
}

// A segment of the index as its structure record lists it: its id and its first and last leaf.
struct Segment {
    std::int64_t id = 0;
    std::int64_t first = 0;
    std::int64_t last = 0;
};

// The segments of the index's structure record (its block of id 10), by id; none when the record
// is of a layout this build does not read (FTS5's own reads judge it then).
std::optional<std::vector<Segment>> segments_of(std::string_view record) {
    // A cookie, then the levels, the segments and the write counter.
    std::size_t at = 4;
    if (record.size() < at || record.substr(at).starts_with("\xff\x00\x00\x01"))
        return std::nullopt;
    const auto levels = varint(record, at);
    const auto count = varint(record, at);
    const auto writes = varint(record, at);
    if (!levels || !count || !writes)
        return std::nullopt;
    std::vector<Segment> out;
    for (std::uint64_t level = 0; level < *levels; ++level) {
        const auto merging = varint(record, at);
        const auto in_level = varint(record, at);
        if (!merging || !in_level)
            return std::nullopt;
        for (std::uint64_t k = 0; k < *in_level; ++k) {
            const auto id = varint(record, at);
            const auto first = varint(record, at);
            const auto last = varint(record, at);
            if (!id || !first || !last || *first > *last || *id >= (1u << 16))
                return std::nullopt;
            out.push_back({static_cast<std::int64_t>(*id), static_cast<std::int64_t>(*first),
                           static_cast<std::int64_t>(*last)});
        }
    }
    if (at != record.size() || out.size() != *count)
        return std::nullopt;
    std::ranges::sort(out, {}, &Segment::id);
    return out;
}

// A leaf's rowid in the index's data table: the segment's id above its page number.
constexpr std::int64_t leaf_id(std::int64_t segment, std::int64_t page) {
    return (segment << 37) + page;
}

// A leaf page's header: where its first rowid is (0 for none) and where its terms' index
// begins, both within the page.
bool leaf_sound(std::string_view head, std::int64_t size, bool& with_terms) {
    if (head.size() < 4 || size < 4)
        return false;
    const auto u16 = [&](std::size_t at) {
        return static_cast<std::int64_t>(static_cast<unsigned char>(head[at]) << 8 |
                                         static_cast<unsigned char>(head[at + 1]));
    };
    const std::int64_t first_rowid = u16(0);
    const std::int64_t leaf = u16(2);
    if (leaf < 4 || leaf > size)
        return false;
    if (first_rowid != 0 && (first_rowid < 4 || first_rowid >= leaf))
        return false;
    with_terms = leaf < size;
    return true;
}

// Whether the repair's advice for an index that cannot be dropped was given in this run.
std::atomic<bool> told_set_aside = false;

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
    auto seal = sealed(conn);
    if (!seal)
        return std::unexpected(seal.error());
    if (!*seal)
        return std::unexpected(DbError{SQLITE_ABORT, "the text index is set aside"});
    // The first page of each table the index's writes reach too, whose damage would fail a
    // write only as it commits, and the write of the lines with it.
    for (const char* probe :
         {"SELECT 1 FROM line_text_index WHERE line_text_index MATCH '\"00\"' LIMIT 1",
          "SELECT 1 FROM line_text_index_idx LIMIT 1",
          "SELECT 1 FROM line_text_index_config LIMIT 1",
          "SELECT 1 FROM line_text_index_data WHERE id > 10 LIMIT 1"}) {
        auto read = conn.query_cached<bool>(probe, [](Row&) { return true; });
        if (!read)
            return std::unexpected(read.error());
    }
    return {};
}

std::expected<bool, DbError> text_index_sound(Connection& conn) {
    const auto judged = [](const DbError& error) -> std::expected<bool, DbError> {
        if (text_index_damaged_by(error))
            return false;
        return std::unexpected(error);
    };
    auto ready = text_index_ready(conn);
    if (!ready)
        return judged(ready.error());
    if (!*ready)
        return true;
    if (auto usable = text_index_usable(conn); !usable)
        return judged(usable.error());
    auto made = text_index_as_made(conn);
    if (!made)
        return judged(made.error());
    if (!*made)
        return false;
    // Every key the triggers logged is there, or the program took it up.
    auto pending = count_of(conn,
                            "SELECT (SELECT count(*) FROM line_text_pending) IS (SELECT pending "
                            "FROM line_text_count)");
    auto due = text_index_rows_due(conn);
    auto rows = indexed_rows(conn);
    if (!pending)
        return judged(pending.error());
    if (!due)
        return judged(due.error());
    if (!rows)
        return judged(rows.error());
    return *pending != 0 && *due == *rows;
}

std::expected<bool, DbError> empty_text_index_step(Connection& conn, std::size_t rows) {
    auto deleted = conn.execute(
        "DELETE FROM line_text_index_data WHERE id IN (SELECT id FROM line_text_index_data ORDER "
        "BY id LIMIT ?1)",
        static_cast<std::int64_t>(std::max<std::size_t>(rows, 1)));
    if (!deleted)
        return std::unexpected(deleted.error());
    return *deleted > 0;
}

std::expected<void, DbError> repair_text_index(Connection& conn) {
    auto repaired =
        in_own_transaction(conn, "BEGIN IMMEDIATE", [&] { return reset_text_index(conn); });
    if (repaired || !text_index_damaged_by(repaired.error()))
        return repaired;
    // Pages that cannot even be freed: the index is set aside, so that the lines are read and
    // written without it, until the file is mended.
    auto aside =
        in_own_transaction(conn, "BEGIN IMMEDIATE", [&] { return set_text_index_aside(conn); });
    if (!aside)
        return aside;
    if (!told_set_aside.exchange(true))
        kLog.warning(
            "文字の索引のページが壊れていて消せないため、索引を使わずに検索と保存を続けます。"
            "ソルベダを閉じてから、データベースに VACUUM をかけるか、バックアップから戻すと、"
            "索引が作り直されます（詳細: {}）",
            repaired.error().message);
    return {};
}

void open_text_index(Connection& conn) {
    const auto check = [&]() -> std::expected<bool, DbError> {
        // Made anew when missing, of another format or made again by another program.
        if (auto made = create_text_index(conn); !made)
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

std::expected<bool, DbError> TextIndexWalk::step(Connection& conn, std::size_t pages) {
    if (!at_) {
        if (!again_)
            return true;
        again_ = false;
        at_ = Place{};
        at_->segment = -1;
    }
    auto record =
        conn.query_one<std::string>("SELECT block FROM line_text_index_data WHERE id = 10",
                                    [](Row& row) { return row.text(0); });
    if (!record) {
        at_.reset();
        if (text_index_damaged_by(record.error()))
            return false;
        return std::unexpected(record.error());
    }
    const auto segments = *record ? segments_of(**record) : std::nullopt;
    if (!segments) {
        at_.reset();
        return true;
    }
    std::int64_t budget = static_cast<std::int64_t>(std::max<std::size_t>(pages, 1));
    while (budget > 0) {
        // The segment under way, as long as the index lists it as it was; else the next one.
        const auto listed =
            std::ranges::find_if(*segments, [&](const Segment& s) { return s.id >= at_->segment; });
        if (listed == segments->end()) {
            at_.reset();
            return true;
        }
        if (listed->id != at_->segment || listed->first != at_->first ||
            listed->last != at_->last) {
            at_ = Place{listed->id, listed->first, listed->last, listed->first, {}};
        }
        Place& place = *at_;
        const std::int64_t to = std::min(place.last, place.next + budget - 1);
        std::int64_t expected = place.next;
        bool sound = true;
        auto read = conn.query<bool>(
            "SELECT id, length(block), CAST(substr(block, 1, 4) AS BLOB) FROM "
            "line_text_index_data WHERE id BETWEEN ?1 AND ?2 ORDER BY id",
            [&](Row& row) {
                const std::int64_t page = row.int64(0) - leaf_id(place.segment, 0);
                bool with_terms = false;
                sound = sound && page == expected &&
                        leaf_sound(row.text_view(2), row.int64(1), with_terms);
                if (with_terms)
                    place.with_terms.push_back(page);
                ++expected;
                return true;
            },
            leaf_id(place.segment, place.next), leaf_id(place.segment, to));
        if (!read) {
            at_.reset();
            if (text_index_damaged_by(read.error()))
                return false;
            return std::unexpected(read.error());
        }
        if (!sound || expected != to + 1) {
            at_.reset();
            return false;
        }
        budget -= to - place.next + 1;
        place.next = to + 1;
        if (place.next <= place.last)
            continue;
        // The whole segment read: its tree names each page where a term begins, and no other.
        auto named = conn.query<std::int64_t>(
            "SELECT pgno >> 1 FROM line_text_index_idx WHERE segid = ?1 AND pgno >> 1 BETWEEN ?2 "
            "AND ?3 ORDER BY 1",
            [](Row& row) { return row.int64(0); }, place.segment, place.first, place.last);
        if (!named) {
            at_.reset();
            if (text_index_damaged_by(named.error()))
                return false;
            return std::unexpected(named.error());
        }
        if (*named != place.with_terms) {
            at_.reset();
            return false;
        }
        at_ = Place{place.segment + 1, 0, 0, 0, {}};
    }
    return true;
}

}  // namespace sorvenda::store
