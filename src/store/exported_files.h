#pragma once
// What automatic saving remembers per meeting: the path last written for each document kind, so
// that a later save overwrites its own file, and why the last automatic save failed. Both tables
// belong to their meeting and are emptied with it. A write checks in the same statement that the
// meeting still has its row, so that a save racing the meeting's deletion leaves nothing behind.
// Every operation takes the store lock itself and runs one statement.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>

#include "store/store.h"

namespace sorvenda::store {

// `kind` is the document's name, ":" and the export format's name, e.g. "minutes:markdown".
std::expected<std::optional<std::string>, StoreError> read_exported_path(const MeetingStore& store,
                                                                         std::int64_t meeting_id,
                                                                         const std::string& kind);

// Records `path` for the meeting and kind, replacing the one recorded before. False, with nothing
// stored, when the meeting has no row (any more).
std::expected<bool, StoreError> write_exported_path(const MeetingStore& store,
                                                    std::int64_t meeting_id,
                                                    const std::string& kind,
                                                    const std::string& path);

// None when the last automatic save of the meeting did not fail.
std::expected<std::optional<std::string>, StoreError> read_auto_save_failure(
    const MeetingStore& store, std::int64_t meeting_id);

// Records the reason, replacing an earlier one. False, with nothing stored, when the meeting has
// no row.
std::expected<bool, StoreError> write_auto_save_failure(const MeetingStore& store,
                                                        std::int64_t meeting_id,
                                                        const std::string& reason);

// Succeeds also when there was no record.
std::expected<void, StoreError> clear_auto_save_failure(const MeetingStore& store,
                                                        std::int64_t meeting_id);

}  // namespace sorvenda::store
