#pragma once
// Meeting rows as the rest of the system sees them, and the store operations on them that are
// not processing moves (those are in status_transitions.h).
//
// Every operation holds the store lock for its own statements only; every database error is
// `StoreError` `Sqlite`.

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "meeting_core/meeting/schedule_label.h"
#include "store/store.h"

namespace sorvenda::store {

enum class MeetingStatus { Recording, Recorded, Scheduled, Queued, Processing, Failed, Completed };

// How the audio came in: recorded by the application, or imported from a file.
enum class MeetingForm { Online, File };

// "recording", "recorded", … as stored in `status` and sent to the page.
std::string_view meeting_status_text(MeetingStatus status);
// Exactly one of the other six texts gives that status; every other text reads as recorded.
MeetingStatus meeting_status_from_text(std::string_view text);

// "online" or "file".
std::string_view meeting_form_text(MeetingForm form);
// Exactly "file" is file; every other text is online.
MeetingForm meeting_form_from_text(std::string_view text);

struct MeetingRecord {
    std::int64_t id = 0;
    std::string title;
    std::int64_t started_at = 0;  // Unix seconds
    std::int64_t duration_seconds = 0;
    MeetingStatus status = MeetingStatus::Recorded;
    MeetingForm form = MeetingForm::Online;
    // Kept only while the status is scheduled; never sent to the page.
    std::optional<std::int64_t> scheduled_at;
    // Always empty as read from the store; the worker that hands a meeting to the page fills it.
    std::optional<meeting::ScheduleLabel> scheduled;

    bool operator==(const MeetingRecord&) const = default;
};

// The row mapping of every meeting read: id, title, started_at, duration_seconds, status,
// scheduled_at, form, by position. A column of another storage class fails the read.
std::expected<MeetingRecord, DbError> meeting_from_row(Row& row);

std::expected<std::optional<MeetingRecord>, StoreError> read_meeting(const MeetingStore& store,
                                                                     std::int64_t meeting_id);
// The statement of read_meetings, its rows mapped by meeting_from_row.
inline constexpr std::string_view kMeetingListSql =
    "SELECT id, title, started_at, duration_seconds, status, scheduled_at, form\n"
    "             FROM meetings ORDER BY started_at DESC, id DESC";

// Newest start first; meetings that started in the same second, higher id first.
std::expected<std::vector<MeetingRecord>, StoreError> read_meetings(const MeetingStore& store);
// The same list as the store keeps it while the meetings stand still, shared rather than copied:
// a reader holds it as long as it needs, also after a write replaced it.
std::expected<std::shared_ptr<const std::vector<MeetingRecord>>, StoreError> read_meeting_list(
    const MeetingStore& store);
// The same meetings in the same order, handed to `visit` one at a time under the store lock, each
// record living only for its call: nothing of the whole list is held. `visit` must not use the
// store. A row that cannot be read ends the walk with its error.
std::expected<void, StoreError> visit_meetings(const MeetingStore& store,
                                               const std::function<void(MeetingRecord&)>& visit);
// Imported meetings still in the recorded status (those whose import may not have finished), in
// the order of read_meetings.
std::expected<std::vector<std::int64_t>, StoreError> read_recorded_import_ids(
    const MeetingStore& store);

// A step of the caller's transaction: whether the meeting is completed; false when it is missing.
std::expected<bool, StoreError> meeting_is_completed(Transaction& tx, std::int64_t meeting_id);

// One transaction whose `step(Transaction&)` runs only on a completed meeting; any other or a
// missing meeting answers `not_completed` and changes nothing.
template <class Outcome, class Step>
std::expected<Outcome, StoreError> completed_meeting_transaction(const MeetingStore& store,
                                                                 std::int64_t meeting_id,
                                                                 Outcome not_completed,
                                                                 Step&& step) {
    return store.transaction([&](Transaction& tx) -> std::expected<Outcome, StoreError> {
        auto completed = meeting_is_completed(tx, meeting_id);
        if (!completed)
            return std::unexpected(std::move(completed.error()));
        if (!*completed)
            return not_completed;
        return step(tx);
    });
}

// Ids in ascending order.
std::expected<std::vector<std::int64_t>, StoreError> read_recording_meeting_ids(
    const MeetingStore& store);
std::expected<std::vector<std::int64_t>, StoreError> read_meeting_ids_with_status(
    const MeetingStore& store, MeetingStatus status);

struct CompletedTime {
    std::int64_t meeting_id = 0;
    std::int64_t completed_at = 0;  // Unix seconds

    bool operator==(const CompletedTime&) const = default;
};
// Completed meetings that have a completion time, in id order.
std::expected<std::vector<CompletedTime>, StoreError> read_completed_times(
    const MeetingStore& store);

// A new meeting that is recording now: duration 0, form online. Answers its id.
std::expected<std::int64_t, StoreError> insert_recording_meeting(const MeetingStore& store,
                                                                 std::string_view title,
                                                                 std::int64_t started_at);
// A new meeting from an imported file: status recorded, form file. Answers its id.
std::expected<std::int64_t, StoreError> insert_imported_meeting(const MeetingStore& store,
                                                                std::string_view title,
                                                                std::int64_t started_at,
                                                                std::int64_t duration_seconds);
// Ends a recording: recorded with its duration, and `title` when given. Unguarded: it is used only
// on recording meetings (a stop, or start-up finding one left running); a missing meeting changes
// nothing.
std::expected<void, StoreError> mark_recorded(
    const MeetingStore& store, std::int64_t meeting_id, std::int64_t duration_seconds,
    const std::optional<std::string>& title = std::nullopt);

enum class RenameOutcome {
    Changed,
    Recording,  // the recording side owns the title while recording; nothing changed
    NotFound,
};
// The user's rename; the status check and the write share one lock.
std::expected<RenameOutcome, StoreError> rename_meeting_title(const MeetingStore& store,
                                                              std::int64_t meeting_id,
                                                              std::string_view title);
// Unconditional: the recording side's own title changes. A missing meeting changes nothing.
std::expected<void, StoreError> write_meeting_title(const MeetingStore& store,
                                                    std::int64_t meeting_id,
                                                    std::string_view title);

// Removes the meeting row and its rows in every child table, in one transaction. Succeeds also
// when the meeting does not exist. The meeting's folder is the caller's.
std::expected<void, StoreError> delete_meeting_rows(const MeetingStore& store,
                                                    std::int64_t meeting_id);

}  // namespace sorvenda::store
