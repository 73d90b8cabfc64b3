#pragma once
// The workers behind the commands that show, name, rename and delete one meeting. Each takes the
// core state and plain values, keeps no state of its own and answers a value or a small error
// whose message the command layer hands to the page.
//
// Only `remove_meeting` takes a lock of the core state (see there); the others take only the
// store lock, inside each store call. Safe from any thread.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include <nlohmann/json_fwd.hpp>

#include "app/core_state.h"
#include "base/errors.h"
#include "store/meetings.h"
#include "store/store_error.h"

namespace sorvenda::app {

inline constexpr std::string_view kMeetingNotFoundText = "会議が見つかりません。すでに消えています";
inline constexpr std::string_view kRenameWhileRecordingText =
    "録音中の会議の名前は、録音中の画面の入力欄で変えてください";
inline constexpr std::string_view kDeleteWhileRecordingText =
    "録音している会議は消せません。録音を止めてからにしてください";
inline constexpr std::string_view kDeleteWhileProcessingText =
    "整形処理か議事録の作り直しの最中の会議は消せません。終わるか、整形処理を取り消してからにして"
    "ください";
inline constexpr std::string_view kFilesNotRemovedText =
    "会議の音声のファイルを消せませんでした。ファイルを開いているほかのプログラムがあれば閉じて、"
    "もう一度試してください";

// The naming state of a meeting, for the page's title field.
struct MeetingName {
    std::string title;
    std::string provisional_title;  // the automatic title of the meeting's local start time
    bool is_provisional = false;    // the title still equals that automatic title

    bool operator==(const MeetingName&) const = default;
};

struct MeetingNotFound {
    bool operator==(const MeetingNotFound&) const = default;
};
// The recording's own title field owns the title while it records.
struct RecordingInProgress {
    bool operator==(const RecordingInProgress&) const = default;
};

// The error of reading a meeting's name and of renaming it.
using RenameError = std::variant<store::StoreError, MeetingNotFound, RecordingInProgress>;

enum class DeletionRefusal {
    Recording,   // the meeting records, or a stop is still finishing its files
    Processing,  // queued, processing, or the running job's meeting (also a minutes rebuild)
};
struct DeletionRefused {
    DeletionRefusal reason = DeletionRefusal::Recording;
    bool operator==(const DeletionRefused&) const = default;
};
// The meeting's folder could not be removed; every row is kept.
struct FilesNotRemoved {
    base::IoError error;
    bool operator==(const FilesNotRemoved&) const = default;
};

// The error of deleting a meeting and of the deletion preview.
using DeleteMeetingError =
    std::variant<store::StoreError, MeetingNotFound, DeletionRefused, FilesNotRemoved>;

// What deleting a meeting would remove, shown before the user confirms.
struct DeletionPreview {
    bool has_minutes = false;
    bool audio_remains = false;  // recorded audio beyond the empty WAV headers is still on disk

    bool operator==(const DeletionPreview&) const = default;
};

// `read_meeting`, then `attach_schedule_label` when a record was found.
std::expected<std::optional<store::MeetingRecord>, store::StoreError> meeting_with_schedule(
    const CoreState& core, std::int64_t meeting_id);

// Sets `scheduled` to the label of `scheduled_at` against the clock's now and UTC offset, or to
// none when the record has no scheduled time. Reads the clock once.
store::MeetingRecord attach_schedule_label(const CoreState& core, store::MeetingRecord record);

// The title, the automatic title of the local start time and whether the title is still that.
std::expected<MeetingName, RenameError> read_meeting_name(const CoreState& core,
                                                          std::int64_t meeting_id);
// The command function of "meeting_name": the name or the error's message.
std::expected<MeetingName, std::string> meeting_name(const CoreState& core,
                                                     std::int64_t meeting_id);

// Renames to `title` normalised (trimmed, at most 100 characters; empty gives back the automatic
// title) and answers the meeting as read again, with its schedule label. A meeting that records
// is refused with RecordingInProgress and keeps its title.
std::expected<store::MeetingRecord, RenameError> apply_rename(const CoreState& core,
                                                              std::int64_t meeting_id,
                                                              std::string_view title);

std::string meeting_name_error_message(const RenameError& error);

// Deletes the meeting: refuses one that records or is being processed, removes its folder with
// everything in it (a missing folder is fine), and only then its rows. A folder that cannot be
// removed keeps every row, so the user can try again.
// Locks: the recording slot briefly (released before anything else is taken), then the
// processing slot for the whole run, so that no job starts or ends for this meeting meanwhile;
// the store lock inside each store call.
std::expected<void, DeleteMeetingError> remove_meeting(const CoreState& core,
                                                       std::int64_t meeting_id);

// Whether the meeting has minutes and whether its recorded audio remains. Errors: Store and
// NotFound only.
std::expected<DeletionPreview, DeleteMeetingError> preview_deletion(const CoreState& core,
                                                                    std::int64_t meeting_id);

std::string delete_meeting_error_message(const DeleteMeetingError& error);

// {"title", "provisional_title", "is_provisional"} in that order.
nlohmann::ordered_json serialize_meeting_name(const MeetingName& name);
// {"has_minutes", "audio_remains"} in that order.
nlohmann::ordered_json serialize_deletion_preview(const DeletionPreview& preview);

}  // namespace sorvenda::app
