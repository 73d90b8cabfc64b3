/*
 * Shows, lists, names, renames and deletes meetings by joining the store's rows with state held
 * elsewhere in the core: the recording slot, the processing slot, the clock and the moves the
 * store has not taken yet. Showing, listing and reading a name go through `unwritten_moves`, while
 * renaming and deleting first write the meeting's kept move and then read the store itself.
 * Schedule labels and automatic titles are worked out from the clock at the time of the call.
 * Deletion depends on its order: the refusals come first, then the folder, then the rows.
 */
#include "app/meeting_workers.h"

#include <cerrno>
#include <filesystem>
#include <string>
#include <system_error>
#include <utility>

#include <nlohmann/json.hpp>

#include "app/active_recording.h"
#include "base/errors.h"
#include "base/folder_fd.h"
#include "base/json_text.h"
#include "meeting_core/meeting/meeting_title.h"
#include "meeting_core/meeting/schedule_label.h"
#include "recording_files/playback.h"
#include "recording_files/recording_files.h"
#include "store/meetings_json.h"
#include "store/minutes_rows.h"
#include "store/store_error.h"

namespace sorvenda::app {
namespace {

// The id of the meeting whose recording the slot holds, also while its stop is finishing.
std::optional<std::int64_t> recording_meeting_id(const CoreState& core) {
    // The id is copied out as a value, so nothing the caller holds points into the recording once
    // the callback has returned.
    return core.recording->with([](const auto& recording) -> std::optional<std::int64_t> {
        if (recording == nullptr)
            return std::nullopt;
        return recording->meeting_id;
    });
}

}  // namespace

std::expected<std::optional<store::MeetingRecord>, store::StoreError> meeting_with_schedule(
    const CoreState& core, std::int64_t meeting_id) {
    // The result has two layers: the outer one holds a store error, the inner one is empty when
    // there is no such meeting. Both must be tested before `**record` takes the record out.
    auto record = core.unwritten_moves->read_meeting(core.store, meeting_id);
    if (!record)
        return std::unexpected(std::move(record.error()));
    if (!*record)
        return std::nullopt;
    return attach_schedule_label(core, std::move(**record));
}

std::expected<std::string, store::StoreError> meeting_list_json(const CoreState& core) {
    // Taken before the branch, so both ways of building the list label against one moment and one
    // offset, and two meetings in the same answer cannot be judged against different times.
    const std::int64_t now = core.ports.clock->now();
    const std::int32_t utc_offset = core.ports.clock->utc_offset();
    if (core.unwritten_moves->empty()) {
        return core.store.kept<store::MeetingListText>().read(
            core.store, [&](std::int64_t scheduled_at) {
                return meeting::schedule_label(scheduled_at, now, utc_offset);
            });
    }
    // Rare and short-lived (the store refuses writes): read afresh, as the kept text cannot know.
    auto records = core.unwritten_moves->read_meetings(core.store);
    if (!records)
        return std::unexpected(std::move(records.error()));
    // The labels go into the records before the text is built, because the serialiser below is
    // handed the records and no clock.
    for (store::MeetingRecord& record : *records) {
        if (record.scheduled_at)
            record.scheduled = meeting::schedule_label(*record.scheduled_at, now, utc_offset);
    }
    std::string out;
    base::append_json_array(out, *records, store::append_meeting_record_json);
    return out;
}

store::MeetingRecord attach_schedule_label(const CoreState& core, store::MeetingRecord record) {
    if (record.scheduled_at) {
        record.scheduled = meeting::schedule_label(*record.scheduled_at, core.ports.clock->now(),
                                                   core.ports.clock->utc_offset());
    } else {
        // Clears a label the record may have come with, so that a record without a scheduled time
        // cannot leave here with a stale one.
        record.scheduled.reset();
    }
    return record;
}

std::expected<MeetingName, RenameError> read_meeting_name(const CoreState& core,
                                                          std::int64_t meeting_id) {
    auto record = core.unwritten_moves->read_meeting(core.store, meeting_id);
    if (!record)
        return std::unexpected(RenameError::store(std::move(record.error())));
    if (!*record)
        return std::unexpected(RenameError::meeting_not_found());
    // Refers into `record`, which must stay alive and unmoved until the name is filled.
    const store::MeetingRecord& meeting = **record;
    MeetingName name;
    name.provisional_title =
        meeting::default_meeting_title(meeting.started_at, core.ports.clock->utc_offset());
    // Judged from the title's text and the start time alone, so a title typed by hand that equals
    // the automatic one counts as provisional too.
    name.is_provisional = meeting::is_default_title(meeting.title, meeting.started_at,
                                                    core.ports.clock->utc_offset());
    name.title = meeting.title;
    return name;
}

std::expected<store::MeetingRecord, RenameError> apply_rename(const CoreState& core,
                                                              std::int64_t meeting_id,
                                                              std::string_view title) {
    // A stop the store could not take yet goes first: the meeting is judged as it reads, and a
    // store that still refuses it answers as a full store does.
    if (auto written = core.unwritten_moves->write(core.store, meeting_id); !written)
        return std::unexpected(RenameError::store(std::move(written.error())));
    // The store can be read directly here because the write above has succeeded. This record
    // supplies the start time for the automatic title; whether the meeting is recording is decided
    // by the outcome of the rename itself.
    auto record = store::read_meeting(core.store, meeting_id);
    if (!record)
        return std::unexpected(RenameError::store(std::move(record.error())));
    if (!*record)
        return std::unexpected(RenameError::meeting_not_found());
    const std::string automatic =
        meeting::default_meeting_title((*record)->started_at, core.ports.clock->utc_offset());
    const meeting::NormalisedTitle normalised = meeting::normalise_meeting_title(title, automatic);

    auto renamed = store::rename_meeting_title(core.store, meeting_id, normalised.text);
    if (!renamed)
        return std::unexpected(RenameError::store(std::move(renamed.error())));
    // No lock is held between the read above and the rename, so the meeting can be gone by now
    // although it was just found. With no default case, a compiler that checks enum switches can
    // point out an outcome added later.
    switch (*renamed) {
        case store::RenameOutcome::Recording:
            return std::unexpected(RenameError::recording_in_progress());
        case store::RenameOutcome::NotFound:
            return std::unexpected(RenameError::meeting_not_found());
        case store::RenameOutcome::Changed:
            break;
    }

    auto reread = store::read_meeting(core.store, meeting_id);
    if (!reread)
        return std::unexpected(RenameError::store(std::move(reread.error())));
    // The same gap exists after the rename: a meeting deleted in between answers not found,
    // although its title had been changed.
    if (!*reread)
        return std::unexpected(RenameError::meeting_not_found());
    return attach_schedule_label(core, std::move(**reread));
}

// Reading `*store_` needs a stored error, which the `store` factory supplies together with
// Kind::Store. The empty text at the end is reached by a value outside the enum.
std::string RenameError::message() const {
    switch (kind_) {
        case Kind::Store:
            return store::store_refusal_text(*store_);
        case Kind::MeetingNotFound:
            return std::string(kMeetingNotFoundText);
        case Kind::RecordingInProgress:
            return std::string(kRenameWhileRecordingText);
    }
    return {};
}

std::expected<void, DeleteMeetingError> remove_meeting(const CoreState& core,
                                                       std::int64_t meeting_id) {
    // Read and released before the processing slot is taken (the core's lock order).
    const bool recording_this = recording_meeting_id(core) == meeting_id;

    auto processing = core.processing->lock();
    // Before any file goes: a meeting whose kept move the store still refuses stays whole.
    if (auto written = core.unwritten_moves->write(core.store, meeting_id); !written)
        return std::unexpected(DeleteMeetingError::store(std::move(written.error())));
    // Read after the kept move is written and with the processing slot held, so the status checked
    // below includes that move.
    auto record = store::read_meeting(core.store, meeting_id);
    if (!record)
        return std::unexpected(DeleteMeetingError::store(std::move(record.error())));
    if (!*record)
        return std::unexpected(DeleteMeetingError::meeting_not_found());
    const store::MeetingStatus status = (*record)->status;

    // Either sign is enough. The slot still names the meeting while its stop is finishing,
    // whatever its row says; the row refuses a meeting marked as recording that the slot did not
    // hold when it was read.
    if (recording_this || status == store::MeetingStatus::Recording)
        return std::unexpected(DeleteMeetingError::recording());
    // The slot and the status cover different cases. If meeting 7 is completed and its minutes are
    // being rebuilt, its status passes but the job's id 7 refuses it; if it is queued behind a job
    // for meeting 5, the ids differ and the status refuses it.
    const bool job_on_this = processing->has_value() && (*processing)->meeting_id == meeting_id;
    if (job_on_this || status == store::MeetingStatus::Queued ||
        status == store::MeetingStatus::Processing) {
        return std::unexpected(DeleteMeetingError::processing());
    }

    // Inside the held meetings folder: a link in the meeting folder's place goes itself, and no
    // link below it is followed. A folder that is not there is fine.
    if (auto meetings = recording_files::open_meetings_folder(core.data_dir, false)) {
        // The folder's entry is the plain decimal id, so meeting 42 is looked up as "42" relative
        // to the open folder.
        const std::string name = std::to_string(meeting_id);
        auto removed = base::look_at_entry(meetings->get(), name).kind == base::EntryKind::Folder
                           ? base::remove_tree_at(meetings->get(), name)
                           : base::remove_entry_at(meetings->get(), name);
        if (!removed)
            return std::unexpected(DeleteMeetingError::files_not_removed(removed.error()));
    } else if (meetings.error().os_code != ENOENT) {
        return std::unexpected(DeleteMeetingError::files_not_removed(meetings.error()));
    }

    // Rows go last because the meeting must still be found for a retry. If this step fails, the
    // files are already gone but the row remains, and the deletion can be asked for again.
    if (auto deleted = store::delete_meeting_rows(core.store, meeting_id); !deleted)
        return std::unexpected(DeleteMeetingError::store(std::move(deleted.error())));
    return {};
}

std::expected<DeletionPreview, DeleteMeetingError> preview_deletion(const CoreState& core,
                                                                    std::int64_t meeting_id) {
    // Neither slot nor status is checked, so a meeting that is recording gets a preview as well;
    // the refusal comes from `remove_meeting`.
    auto record = store::read_meeting(core.store, meeting_id);
    if (!record)
        return std::unexpected(DeleteMeetingError::store(std::move(record.error())));
    if (!*record)
        return std::unexpected(DeleteMeetingError::meeting_not_found());
    const recording_files::RecordingPaths paths =
        recording_files::recording_file_paths(core.data_dir, meeting_id);
    // Read whole, so that a body the minutes page cannot read fails here the same way.
    auto minutes = store::read_minutes(core.store, meeting_id);
    if (!minutes)
        return std::unexpected(DeleteMeetingError::store(std::move(minutes.error())));
    // The minutes' content is dropped and their presence alone is reported. The audio answer comes
    // from looking at both voice files, not from the row.
    return DeletionPreview{
        .has_minutes = minutes->has_value(),
        .audio_remains = recording_files::has_recorded_audio(paths.own_voice, paths.remote_voice),
    };
}

// `std::get` throws when the variant holds another type, so a kind and its detail must match. The
// factories pair them: a store error with Store, a file error with FilesNotRemoved.
std::string DeleteMeetingError::message() const {
    switch (kind_) {
        case Kind::Store:
            return store::store_refusal_text(std::get<store::StoreError>(detail_));
        case Kind::MeetingNotFound:
            return std::string(kMeetingNotFoundText);
        case Kind::Recording:
            return std::string(kDeleteWhileRecordingText);
        case Kind::Processing:
            return std::string(kDeleteWhileProcessingText);
        case Kind::FilesNotRemoved:
            return base::with_io_detail(kFilesNotRemovedText, std::get<base::IoError>(detail_));
    }
    return {};
}

// `ordered_json` keeps the order of insertion, so the order of these assignments is the order in
// the text. Plain `nlohmann::json` would sort the keys and put "is_provisional" first.
nlohmann::ordered_json serialize_meeting_name(const MeetingName& name) {
    nlohmann::ordered_json out = nlohmann::ordered_json::object();
    out["title"] = name.title;
    out["provisional_title"] = name.provisional_title;
    out["is_provisional"] = name.is_provisional;
    return out;
}

// Order matters here as well: sorted keys would put "audio_remains" before "has_minutes".
nlohmann::ordered_json serialize_deletion_preview(const DeletionPreview& preview) {
    nlohmann::ordered_json out = nlohmann::ordered_json::object();
    out["has_minutes"] = preview.has_minutes;
    out["audio_remains"] = preview.audio_remains;
    return out;
}

}  // namespace sorvenda::app
