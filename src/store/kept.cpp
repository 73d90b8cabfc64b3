/*
 * Answers whether the given tables have changed since a marker the caller kept, and for which
 * meetings. The overloads without a transaction open a read transaction and forward to those that
 * take one.
 */
#include "store/kept.h"

namespace sorvenda::store {

std::expected<ChangeMarker, StoreError> change_marker(const MeetingStore& store, Transaction& tx,
                                                      Tables tables) {
    return from_db(read_change_marker(tx.conn(), store.change_log(), tables));
}

std::expected<ChangeMarker, StoreError> change_marker(const MeetingStore& store, Tables tables) {
    return store.read_transaction(
        [&](Transaction& tx) { return change_marker(store, tx, tables); });
}

std::expected<Changes, StoreError> changes_since(const MeetingStore& store, Transaction& tx,
                                                 Tables tables,
                                                 const std::optional<ChangeMarker>& since) {
    // Read through the caller's transaction, so the marker belongs with whatever else the caller
    // reads in it.
    auto now = change_marker(store, tx, tables);
    if (!now)
        return std::unexpected(std::move(now.error()));
    // Without an earlier marker there is nothing to compare: the last member is false and meetings
    // stays empty, so the caller cannot conclude that its data is current.
    Changes changes{*now, std::nullopt, since && *since == *now};
    if (since)
        changes.meetings = meetings_changed(store.change_log(), tables, *since, *now);
    return changes;
}

std::expected<Changes, StoreError> changes_since(const MeetingStore& store, Tables tables,
                                                 const std::optional<ChangeMarker>& since) {
    return store.read_transaction(
        [&](Transaction& tx) { return changes_since(store, tx, tables, since); });
}

}  // namespace sorvenda::store
