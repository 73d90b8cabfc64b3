#pragma once
// The minutes of a meeting (at most one row, replaced whole by a rebuild, changed in place by
// hand edits) and the done marks of its ToDo items.
//
// A done mark belongs to a ToDo text, not to a position: a mark and an item belong together when
// their texts are equal byte for byte, and two items with one text share one mark. Marks whose
// text the minutes no longer hold are deleted when minutes are saved.
//
// `revision` is 0 when a row is first inserted and one higher after every later change of the row
// or of the meeting's done marks; an edit names the revision it started from and is refused when
// it differs. Every failure is `StoreError` `Sqlite`; a body that does not parse fails the read
// with a column-conversion error carrying the reader's message.

#include <cstdint>
#include <expected>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "meeting_core/minutes/content.h"
#include "meeting_core/minutes/edit.h"
#include "meeting_core/minutes/format.h"
#include "store/store.h"

namespace sorvenda::store {

// Minutes made for a meeting and ready to store.
struct BuiltMinutes {
    minutes::MinutesContent content;
    // The tidied text of every transcript line, in position order.
    std::vector<std::string> tidied;
    // The title the minutes propose: trimmed, at most 100 characters, none when empty or unasked.
    std::optional<std::string> title;
    std::int64_t created_at = 0;  // Unix seconds
    // Local offset from UTC at `created_at`; recognises the automatic title.
    std::int32_t utc_offset = 0;
    minutes::MinutesFormat format = minutes::MinutesFormat::standard;

    friend bool operator==(const BuiltMinutes&, const BuiltMinutes&) = default;
};

struct StoredMinutes {
    minutes::MinutesContent content;
    std::int64_t created_at = 0;  // Unix seconds
    std::int64_t revision = 0;
    bool hand_edited = false;
    minutes::MinutesFormat format = minutes::MinutesFormat::standard;

    friend bool operator==(const StoredMinutes&, const StoredMinutes&) = default;
};

// Answer of the two hand-edit writes; every value but `Saved` means nothing was written.
enum class MinutesWriteOutcome {
    Saved,
    NotCompleted,  // the meeting does not exist or is not completed
    NoMinutes,     // the meeting has no minutes row
    Stale,         // another revision is stored, or the edit no longer fits the stored minutes
    NotApplied,    // the ToDo change found no item to change
};

// The text of the `body` column; a text holding invalid UTF-8 fails as a parameter conversion.
std::expected<std::string, DbError> minutes_body_json(const minutes::MinutesContent& content);

// A stored body read from column `column` of a row; a body that does not parse is the
// column-conversion error with the reader's message.
std::expected<minutes::MinutesContent, StoreError> minutes_from_body(std::string_view body,
                                                                     int column);
// The tasks of minutes_from_body(body, column), or its failure.
std::expected<std::vector<minutes::MinutesTask>, StoreError> minutes_tasks_from_body(
    std::string_view body, int column);

// Steps of the caller's transaction.

// Inserts the row (revision 0, not hand edited) or replaces format, body and creation time of the
// existing one (hand edited cleared, revision + 1); then deletes the marks whose text no ToDo item
// of the new minutes holds.
std::expected<void, StoreError> write_minutes(Transaction& tx, std::int64_t meeting_id,
                                              const BuiltMinutes& built);
// Takes the proposed title while the meeting still has the automatic title of its start time at
// `built.utc_offset`; a title the user gave, a missing proposal or a missing meeting: nothing.
std::expected<void, StoreError> adopt_minutes_title(Transaction& tx, std::int64_t meeting_id,
                                                    const BuiltMinutes& built);
// The stored body text, or none when the meeting has no minutes row.
std::expected<std::optional<std::string>, StoreError> read_minutes_body(Transaction& tx,
                                                                        std::int64_t meeting_id);

// Operations on the store.

// A rebuild: minutes, title and tidied lines in one transaction. False (nothing written) when the
// meeting is missing or not completed.
std::expected<bool, StoreError> save_rebuilt_minutes(const MeetingStore& store,
                                                     std::int64_t meeting_id,
                                                     const BuiltMinutes& built);

// The user's edit of the whole minutes, made from `expected_revision` (none accepts any). Marks
// follow their items: a changed text carries its mark with its first time, a removed item loses
// it, a new item never inherits one.
std::expected<MinutesWriteOutcome, StoreError> write_minutes_edit(
    const MeetingStore& store, std::int64_t meeting_id,
    std::optional<std::int64_t> expected_revision, const minutes::MinutesEdit& edit);

// Changes one ToDo item, or deletes it when `change` is none, as an edit of the whole minutes.
std::expected<MinutesWriteOutcome, StoreError> write_task_change(
    const MeetingStore& store, std::int64_t meeting_id,
    std::optional<std::int64_t> expected_revision, const minutes::TaskTarget& target,
    const std::optional<minutes::TaskChange>& change);

// Marks or unmarks the ToDo text; true when the minutes hold an item with exactly that text.
// The revision moves only when a mark really came or went. Ignores the meeting's status.
std::expected<bool, StoreError> write_task_done(const MeetingStore& store, std::int64_t meeting_id,
                                                std::string_view what, bool done,
                                                std::int64_t done_at);

std::expected<std::set<std::string>, StoreError> read_done_tasks(const MeetingStore& store,
                                                                 std::int64_t meeting_id);

// A minutes row as stored, its body not yet parsed.
struct MinutesRow {
    std::string format;
    std::string body;
    std::int64_t created_at = 0;
    std::int64_t hand_edited = 0;
    std::int64_t revision = 0;
};

// The columns of a minutes row in the order every read of them selects them first.
inline constexpr std::string_view kMinutesRowColumns =
    "format, body, created_at, hand_edited, revision";
// The row from columns 0 to 4 of a statement that selects kMinutesRowColumns first; a column of
// another storage class is an error, not converted by SQLite.
std::expected<MinutesRow, DbError> minutes_row_from(const Row& row);

// The row's minutes; a body that does not parse is the error `read_minutes` answers for it.
std::expected<StoredMinutes, StoreError> parse_minutes_row(const MinutesRow& row);

// None when the meeting has no minutes row. The body is parsed after the lock is released.
std::expected<std::optional<StoredMinutes>, StoreError> read_minutes(const MeetingStore& store,
                                                                     std::int64_t meeting_id);

}  // namespace sorvenda::store
