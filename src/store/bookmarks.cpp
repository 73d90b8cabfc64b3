/*
 * Counts, adds and lists the bookmark rows of one meeting. Adding runs its duplicate check, limit
 * check, insert and recount in a single store transaction, so the returned count belongs to the
 * state that was checked. Both counts go through one helper, which takes the connection of the
 * caller's transaction; listing goes through the store's lock instead.
 */
#include "store/bookmarks.h"

#include <limits>

namespace sorvenda::store {
namespace {

// A plain cast would turn -1 into 18446744073709551615.
std::uint64_t non_negative(std::int64_t value) {
    return value < 0 ? 0 : static_cast<std::uint64_t>(value);
}

// `sql` must use ?2 exactly when `at_ms` is given, since only then is a second value bound. A
// query without a row counts as 0.
std::expected<std::uint64_t, StoreError> count_of(Connection& conn, std::string_view sql,
                                                  std::int64_t meeting_id,
                                                  std::optional<std::int64_t> at_ms) {
    auto counted = at_ms ? conn.query_one<std::int64_t>(
                               sql, [](Row& row) { return row.int64(0); }, meeting_id, *at_ms)
                         : conn.query_one<std::int64_t>(
                               sql, [](Row& row) { return row.int64(0); }, meeting_id);
    if (!counted)
        return std::unexpected(StoreError::sqlite(counted.error()));
    return non_negative(counted->value_or(0));
}

}  // namespace

std::expected<std::uint64_t, StoreError> count_bookmarks(Transaction& tx, std::int64_t meeting_id) {
    return count_of(tx.conn(), "SELECT COUNT(*) FROM bookmarks WHERE meeting_id = ?1", meeting_id,
                    std::nullopt);
}

std::expected<BookmarkOutcome, StoreError> insert_bookmark(const MeetingStore& store,
                                                           std::int64_t meeting_id,
                                                           std::uint64_t at_ms,
                                                           std::uint64_t limit) {
    constexpr auto kMax = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
    // Clamped before both the check and the insert, so 2^63 and 2^63 + 5 become the same instant
    // and the second answers `AlreadyThere`.
    const auto instant = static_cast<std::int64_t>(at_ms > kMax ? kMax : at_ms);
    return store.transaction([&](Transaction& tx) -> std::expected<BookmarkOutcome, StoreError> {
        auto at_instant = count_of(
            tx.conn(), "SELECT COUNT(*) FROM bookmarks WHERE meeting_id = ?1 AND at_ms = ?2",
            meeting_id, instant);
        if (!at_instant)
            return std::unexpected(at_instant.error());
        // Needed before either early answer: `already_there` carries this count.
        auto before = count_bookmarks(tx, meeting_id);
        if (!before)
            return std::unexpected(before.error());
        if (*at_instant > 0)
            return BookmarkOutcome::already_there(*before);
        // With a limit of 3, a meeting holding 2 takes one more and one holding 3 is full; a limit
        // of 0 refuses every new instant.
        if (*before >= limit)
            return BookmarkOutcome::full();
        if (auto inserted = tx.conn().execute(
                "INSERT INTO bookmarks (meeting_id, at_ms) VALUES (?1, ?2)", meeting_id, instant);
            !inserted) {
            return std::unexpected(StoreError::sqlite(inserted.error()));
        }
        auto after = count_bookmarks(tx, meeting_id);
        if (!after)
            return std::unexpected(after.error());
        return BookmarkOutcome::added(*after);
    });
}

std::expected<std::vector<std::uint64_t>, StoreError> read_bookmarks(const MeetingStore& store,
                                                                     std::int64_t meeting_id) {
    return store.locked([&](Connection& conn) {
        // Sorted by the stored signed value, so negative instants come first and the result stays
        // ascending after they become 0; several of them give repeated zeros.
        return from_db(conn.query<std::uint64_t>(
            "SELECT at_ms FROM bookmarks WHERE meeting_id = ?1 ORDER BY at_ms",
            [](Row& row) { return non_negative(row.int64(0)); }, meeting_id));
    });
}

}  // namespace sorvenda::store
