/*
 * Runs single SQL statements on the two tables of automatic saving, inside store.locked and with
 * from_db converting the database result. Reads give the matching row's text or an empty optional.
 * Writes insert or update, and their count of changed rows becomes the bool: false means the
 * meeting is gone, while an error means the database failed. Writing a path leaves a recorded
 * failure in place, so the caller clears that separately.
 */
#include "store/exported_files.h"

#include <utility>

namespace sorvenda::store {

std::expected<std::optional<std::string>, StoreError> read_exported_path(const MeetingStore& store,
                                                                         std::int64_t meeting_id,
                                                                         const std::string& kind) {
    // The text leaves the callback as a std::string of its own, so the result does not depend on
    // the row afterwards.
    return store.locked([&](Connection& conn) {
        return from_db(conn.query_one<std::string>(
            "SELECT path FROM exported_files WHERE meeting_id = ?1 AND kind = ?2",
            [](Row& row) { return row.text(0); }, meeting_id, kind));
    });
}

std::expected<bool, StoreError> write_exported_path(const MeetingStore& store,
                                                    std::int64_t meeting_id,
                                                    const std::string& kind,
                                                    const std::string& path) {
    // The WHERE keeps the parser from reading ON CONFLICT as a join constraint.
    auto changed = store.locked([&](Connection& conn) {
        // For meeting 7 the first save inserts a row and the second updates it, one change each
        // time. Once meeting 7 is deleted the SELECT yields no row, so nothing changes and the
        // answer is false. ON CONFLICT needs a unique constraint on exactly (meeting_id, kind);
        // without it the statement is refused.
        return from_db(
            conn.execute("INSERT INTO exported_files (meeting_id, kind, path) SELECT ?1, ?2, ?3 "
                         "WHERE EXISTS (SELECT 1 FROM meetings WHERE id = ?1) "
                         "ON CONFLICT (meeting_id, kind) DO UPDATE SET path = excluded.path",
                         meeting_id, kind, path));
    });
    if (!changed)
        return std::unexpected(std::move(changed.error()));
    return *changed > 0;
}

std::expected<std::optional<std::string>, StoreError> read_auto_save_failure(
    const MeetingStore& store, std::int64_t meeting_id) {
    return store.locked([&](Connection& conn) {
        return from_db(conn.query_one<std::string>(
            "SELECT reason FROM auto_save_failures WHERE meeting_id = ?1",
            [](Row& row) { return row.text(0); }, meeting_id));
    });
}

std::expected<bool, StoreError> write_auto_save_failure(const MeetingStore& store,
                                                        std::int64_t meeting_id,
                                                        const std::string& reason) {
    auto changed = store.locked([&](Connection& conn) {
        // The conflict target is the meeting alone, so a meeting holds one reason whichever
        // document failed, and the latest replaces the others.
        return from_db(
            conn.execute("INSERT INTO auto_save_failures (meeting_id, reason) SELECT ?1, ?2 "
                         "WHERE EXISTS (SELECT 1 FROM meetings WHERE id = ?1) "
                         "ON CONFLICT (meeting_id) DO UPDATE SET reason = excluded.reason",
                         meeting_id, reason));
    });
    if (!changed)
        return std::unexpected(std::move(changed.error()));
    return *changed > 0;
}

std::expected<void, StoreError> clear_auto_save_failure(const MeetingStore& store,
                                                        std::int64_t meeting_id) {
    auto deleted = store.locked([&](Connection& conn) {
        return from_db(
            conn.execute("DELETE FROM auto_save_failures WHERE meeting_id = ?1", meeting_id));
    });
    // The number of deleted rows is ignored, so an unknown meeting id passes as well.
    if (!deleted)
        return std::unexpected(std::move(deleted.error()));
    return {};
}

}  // namespace sorvenda::store
