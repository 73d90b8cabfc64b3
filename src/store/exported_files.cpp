#include "store/exported_files.h"

#include <utility>

namespace sorvenda::store {

std::expected<std::optional<std::string>, StoreError> read_exported_path(const MeetingStore& store,
                                                                         std::int64_t meeting_id,
                                                                         const std::string& kind) {
    return store.locked([&](Connection& conn) {
        return from_db(conn.query_one<std::string>(
            "SELECT path FROM exported_files WHERE meeting_id = ?1 AND kind = ?2",
            [](Row& row) { return row.text(0); }, meeting_id, kind));
    });
}

std::expected<void, StoreError> write_exported_path(const MeetingStore& store,
                                                    std::int64_t meeting_id,
                                                    const std::string& kind,
                                                    const std::string& path) {
    auto written = store.locked([&](Connection& conn) {
        return from_db(
            conn.execute("INSERT INTO exported_files (meeting_id, kind, path) VALUES (?1, ?2, ?3) "
                         "ON CONFLICT (meeting_id, kind) DO UPDATE SET path = excluded.path",
                         meeting_id, kind, path));
    });
    if (!written)
        return std::unexpected(std::move(written.error()));
    return {};
}

std::expected<std::optional<std::string>, StoreError> read_auto_save_failure(
    const MeetingStore& store, std::int64_t meeting_id) {
    return store.locked([&](Connection& conn) {
        return from_db(conn.query_one<std::string>(
            "SELECT reason FROM auto_save_failures WHERE meeting_id = ?1",
            [](Row& row) { return row.text(0); }, meeting_id));
    });
}

std::expected<void, StoreError> write_auto_save_failure(const MeetingStore& store,
                                                        std::int64_t meeting_id,
                                                        const std::string& reason) {
    auto written = store.locked([&](Connection& conn) {
        return from_db(
            conn.execute("INSERT INTO auto_save_failures (meeting_id, reason) VALUES (?1, ?2) "
                         "ON CONFLICT (meeting_id) DO UPDATE SET reason = excluded.reason",
                         meeting_id, reason));
    });
    if (!written)
        return std::unexpected(std::move(written.error()));
    return {};
}

std::expected<void, StoreError> clear_auto_save_failure(const MeetingStore& store,
                                                        std::int64_t meeting_id) {
    auto deleted = store.locked([&](Connection& conn) {
        return from_db(
            conn.execute("DELETE FROM auto_save_failures WHERE meeting_id = ?1", meeting_id));
    });
    if (!deleted)
        return std::unexpected(std::move(deleted.error()));
    return {};
}

}  // namespace sorvenda::store
