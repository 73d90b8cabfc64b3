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
    "整形処理か議事録の作り直しの最中の会議は消せません。終わるか、整形処理を取り消してからにしてください";
inline constexpr std::string_view kFilesNotRemovedText =
    "会議の音声のファイルを消せませんでした。ファイルを開いているほかのプログラムがあれば閉じて、もう一度試してください";

// The naming state of a meeting, for the page's title field.
struct MeetingName {
    std::string title;
    std::string provisional_title;  // the automatic title of the meeting's local start time
    bool is_provisional = false;    // the title still equals that automatic title

    bool operator==(const MeetingName&) const = default;
};

// The error of reading a meeting's name and of renaming it.
class RenameError {
  public:
    enum class Kind {
        Store,
        MeetingNotFound,
        RecordingInProgress,  // the recording's own title field owns the title while it records
    };

    static RenameError store(store::StoreError error) { return RenameError(std::move(error)); }
    static RenameError meeting_not_found() { return RenameError(Kind::MeetingNotFound); }
    static RenameError recording_in_progress() { return RenameError(Kind::RecordingInProgress); }

    Kind kind() const { return kind_; }
    // The store error of Store, else null.
    const store::StoreError* store_error() const { return store_ ? &*store_ : nullptr; }

    // store::store_refusal_text of the store error, kMeetingNotFoundText or
    // kRenameWhileRecordingText.
    std::string message() const;

    bool operator==(const RenameError&) const = default;

  private:
    explicit RenameError(Kind kind) : kind_(kind) {}
    explicit RenameError(store::StoreError error) : kind_(Kind::Store), store_(std::move(error)) {}
    Kind kind_;
    std::optional<store::StoreError> store_;
};

// The error of deleting a meeting and of the deletion preview.
class DeleteMeetingError {
  public:
    enum class Kind {
        Store,
        MeetingNotFound,
        Recording,        // the meeting records, or a stop is still finishing its files
        Processing,       // queued, processing, or the running job's meeting (also a rebuild)
        FilesNotRemoved,  // the meeting's folder could not be removed; every row is kept
    };

    static DeleteMeetingError store(store::StoreError error) {
        return DeleteMeetingError(Kind::Store, std::move(error));
    }
    static DeleteMeetingError meeting_not_found() {
        return DeleteMeetingError(Kind::MeetingNotFound, {});
    }
    static DeleteMeetingError recording() { return DeleteMeetingError(Kind::Recording, {}); }
    static DeleteMeetingError processing() { return DeleteMeetingError(Kind::Processing, {}); }
    static DeleteMeetingError files_not_removed(base::IoError error) {
        return DeleteMeetingError(Kind::FilesNotRemoved, std::move(error));
    }

    Kind kind() const { return kind_; }
    // The store error of Store, else null.
    const store::StoreError* store_error() const {
        return std::get_if<store::StoreError>(&detail_);
    }
    // The file error of FilesNotRemoved, else null.
    const base::IoError* io_error() const { return std::get_if<base::IoError>(&detail_); }

    // store::store_refusal_text of the store error, kMeetingNotFoundText,
    // kDeleteWhileRecordingText, kDeleteWhileProcessingText, or kFilesNotRemovedText with the file
    // error as its detail.
    std::string message() const;

    bool operator==(const DeleteMeetingError&) const = default;

  private:
    using Detail = std::variant<std::monostate, store::StoreError, base::IoError>;
    DeleteMeetingError(Kind kind, Detail detail) : kind_(kind), detail_(std::move(detail)) {}
    Kind kind_;
    Detail detail_;
};

// What deleting a meeting would remove, shown before the user confirms.
struct DeletionPreview {
    bool has_minutes = false;
    bool audio_remains = false;  // recorded audio beyond the empty WAV headers is still on disk

    bool operator==(const DeletionPreview&) const = default;
};

// `read_meeting`, then `attach_schedule_label` when a record was found.
std::expected<std::optional<store::MeetingRecord>, store::StoreError> meeting_with_schedule(
    const CoreState& core, std::int64_t meeting_id);

// The page's list of meetings as compact JSON text: an array of serialize_meeting_record of every
// meeting in the order of read_meetings, each with its schedule label, byte for byte, written as
// the rows are read (no list and no JSON value is built), and kept in `core.meeting_list` until
// the database changes. Reads the clock once for all labels.
std::expected<std::string, store::StoreError> meeting_list_json(const CoreState& core);

// Sets `scheduled` to the label of `scheduled_at` against the clock's now and UTC offset, or to
// none when the record has no scheduled time. Reads the clock once.
store::MeetingRecord attach_schedule_label(const CoreState& core, store::MeetingRecord record);

// The title, the automatic title of the local start time and whether the title is still that.
std::expected<MeetingName, RenameError> read_meeting_name(const CoreState& core,
                                                          std::int64_t meeting_id);
// Renames to `title` normalised (trimmed, at most 100 characters; empty gives back the automatic
// title) and answers the meeting as read again, with its schedule label. A meeting that records
// is refused with RecordingInProgress and keeps its title.
std::expected<store::MeetingRecord, RenameError> apply_rename(const CoreState& core,
                                                              std::int64_t meeting_id,
                                                              std::string_view title);

// Deletes the meeting: refuses one that records or is being processed, removes its folder with
// everything in it (a missing folder is fine), and only then its rows. A folder that cannot be
// removed keeps every row, so the user can try again.
// Locks: the recording slot briefly (released before anything else is taken), then the
// processing slot for the whole run, so that no job starts or ends for this meeting meanwhile;
// the store lock inside each store call.
std::expected<void, DeleteMeetingError> remove_meeting(const CoreState& core,
                                                       std::int64_t meeting_id);

// Whether the meeting has minutes and whether its recorded audio remains. Errors: Store and
// MeetingNotFound only.
std::expected<DeletionPreview, DeleteMeetingError> preview_deletion(const CoreState& core,
                                                                    std::int64_t meeting_id);

// {"title", "provisional_title", "is_provisional"} in that order.
nlohmann::ordered_json serialize_meeting_name(const MeetingName& name);
// {"has_minutes", "audio_remains"} in that order.
nlohmann::ordered_json serialize_deletion_preview(const DeletionPreview& preview);

}  // namespace sorvenda::app
