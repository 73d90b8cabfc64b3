/*
 * Runs the one recording through its life: a start fills the recording slot with a shared
 * ActiveRecording, a rename edits it in place, and a stop marks it stopping, finishes the files
 * and empties the slot. The row, the folder and the capture thread are made in that order and
 * undone in reverse when a start fails. Work done without the slot's lock compares the slot's
 * pointer with its own recording before it changes the slot. Stops from the supervisor and the
 * tray go through the same finish_recording as the page's.
 */
#include "app/recording.h"

#include <cerrno>
#include <filesystem>
#include <string>
#include <system_error>
#include <utility>

#include "base/log.h"
#include "capture/capture_state.h"
#include "meeting_core/meeting/meeting_title.h"
#include "recording_files/recording_files.h"
#include "store/db.h"
#include "store/settings.h"

namespace sorvenda::app {

namespace fs = std::filesystem;
using app::ActiveRecording;
using app::RecordingError;
using app::StopReason;
using recording_files::Voice;

namespace {

constexpr base::Logger kLog{"app"};

// What the database layer reports for a read that found no row.
store::DbError no_rows_error() {
    return store::DbError{store::kConversionFailureCode, "Query returned no rows"};
}

// In the meeting's new folder, which holds nothing else: the files are made new, never truncated.
std::expected<std::shared_ptr<capture::CaptureState>, base::IoError> create_recording_files(
    const fs::path& folder) {
    // Each writer owns its open files, so an early return closes whatever has been opened so far.
    auto own = capture::create_voice_writer(folder, Voice::Own);
    if (!own)
        return std::unexpected(own.error());
    auto remote = capture::create_voice_writer(folder, Voice::Remote);
    if (!remote)
        return std::unexpected(remote.error());  // the own voice's files close on the way out
    // Shared, because the capture side writes through this state while the slot keeps it for the
    // stop to finish.
    return std::make_shared<capture::CaptureState>(std::move(*own), std::move(*remote));
}

std::optional<std::string> microphone_name(const CoreState& core) {
    auto stored = store::read_setting(core.store, store::setting_keys::kMicrophone);
    if (!stored)
        return std::nullopt;  // the default input device
    return store::microphone_from_setting(*stored);
}

std::expected<std::unique_ptr<ports::CaptureHandle>, ports::WorkError> launch_capture(
    const CoreState& core, std::shared_ptr<capture::CaptureState> state,
    std::shared_ptr<app::DeviceEventList> events, std::optional<std::string> microphone) {
    if (!core.ports.capture_launcher)
        return std::unexpected(ports::WorkError::not_ready());
    return core.ports.capture_launcher->start_capture(std::move(state), std::move(events),
                                                      std::move(microphone));
}

// What begin_recording needs once the lock is released. The pointer also identifies this recording
// when the slot is looked at again.
struct StartedRecording {
    std::shared_ptr<ActiveRecording> recording;  // what the slot holds; changed only under its lock
    std::int64_t meeting_id = 0;
    std::int64_t started_at = 0;
    std::string title;
};

// Steps of the start that run under the slot lock; on success the slot holds the recording.
std::expected<StartedRecording, RecordingError> start_under_lock(
    CoreState& core, std::shared_ptr<ActiveRecording>& slot) {
    // A recording that is still stopping fills the slot too, so a new start is refused until that
    // stop has ended.
    if (slot)
        return std::unexpected(RecordingError::already_recording());
    // One clock reading serves the title, the row and the slot, so the three cannot disagree.
    const std::int64_t now = core.ports.clock->now();
    const std::string title = meeting::default_meeting_title(now, core.ports.clock->utc_offset());

    auto meetings = recording_files::open_meetings_folder(core.data_dir, true);
    if (!meetings)
        return std::unexpected(RecordingError::files(meetings.error()));
    // The row is inserted to get the id that names the folder. The second callback deletes the
    // rows of an id handed back to it, and the last turns a file error into a recording error.
    auto made = recording_files::insert_with_new_meeting_folder(
        meetings->get(),
        [&]() -> std::expected<std::int64_t, RecordingError> {
            auto inserted = store::insert_recording_meeting(core.store, title, now);
            if (!inserted)
                return std::unexpected(RecordingError::store(inserted.error()));
            return *inserted;
        },
        [&](std::int64_t taken) { (void)store::delete_meeting_rows(core.store, taken); },
        [](base::IoError error) { return RecordingError::files(std::move(error)); });
    if (!made)
        return std::unexpected(made.error());
    const std::int64_t id = made->id;
    const fs::path folder = recording_files::meeting_folder(core.data_dir, id);
    auto events = std::make_shared<app::DeviceEventList>();

    // Undo failures are ignored: the error the user sees is the one that stopped the start. Only
    // what this start made goes: the folder is new, so nothing of another meeting is in it.
    auto undo = [&](RecordingError error) {
        (void)store::delete_meeting_rows(core.store, id);
        recording_files::remove_created_meeting_folder(meetings->get(), id,
                                                       recording_files::recording_file_names());
        return std::unexpected(std::move(error));
    };

    // From here on a row and a folder exist, so a failure that ends the start has to return
    // through undo.
    auto state = create_recording_files(folder);
    if (!state)
        return undo(RecordingError::files(state.error()));
    // Without its room the title given at the stop lives only in memory until the store takes it.
    if (auto reserved = recording_files::reserve_stop_title(made->folder.get()); !reserved)
        kLog.warning("止めたときの会議の名前の置き場を作れません（会議 {}）: {}", id,
                     reserved.error().text());
    // The last step that can fail. Undo therefore never meets a running capture, and has just the
    // files, folder and row to remove.
    auto handle = launch_capture(core, *state, events, microphone_name(core));
    if (!handle) {
        state->reset();  // closes the files before their folder goes
        return undo(RecordingError::cannot_start(handle.error()));
    }

    auto recording = std::make_shared<ActiveRecording>();
    recording->meeting_id = id;
    recording->started_at = now;
    // Kept apart from the current title, because a rename or a stop falls back on it when the
    // given title is empty.
    recording->provisional_title = title;
    recording->title = title;
    recording->title_is_provisional = true;
    recording->stopping = false;
    recording->meeting_folder = folder;
    recording->capture_state = std::move(*state);
    recording->device_events = std::move(events);
    recording->capture_handle = std::move(*handle);
    // The slot and the returned value share one object, which is what makes the later pointer
    // comparison meaningful.
    slot = recording;
    return StartedRecording{
        .recording = recording, .meeting_id = id, .started_at = now, .title = title};
}

// What a stop takes out of the slot in one locked step, so that the slow work can go on without
// the lock.
struct TakenForStop {
    std::shared_ptr<ActiveRecording> recording;  // stays in the slot until the stop ends
    std::int64_t meeting_id = 0;
    fs::path folder;
    std::string provisional_title;
    std::shared_ptr<capture::CaptureState> state;
    std::optional<bool> shortcut_state;
    std::unique_ptr<ports::CaptureHandle> handle;
};

// Copies the error out under the capture state's lock; a state whose content is already gone has
// none to give.
std::optional<std::string> take_write_error(capture::CaptureState& state) {
    auto guard = capture::lock_capture_state(state);
    if (!guard.content())
        return std::nullopt;
    return guard.content()->write_error;
}

}  // namespace

std::expected<store::MeetingRecord, RecordingError> begin_recording(CoreState& core) {
    auto started = core.recording->with(
        [&](std::shared_ptr<ActiveRecording>& slot) { return start_under_lock(core, slot); });
    if (!started)
        return std::unexpected(started.error());
    const auto& [recording, meeting_id, started_at, title] = *started;

    // Done after the slot's lock is released. Without a shortcut port the result is a not-ready
    // error, handled like a failed registration.
    std::expected<void, ports::WorkError> registered =
        core.ports.bookmark_shortcut ? core.ports.bookmark_shortcut->register_shortcut()
                                     : std::unexpected(ports::WorkError::not_ready());
    if (!registered)
        kLog.warning("しおりのキーの組み合わせを登録できません: {}", registered.error().message());
    // The lock was free during the registration, so a stop may have begun, or the slot may even
    // hold a newer recording. The result is noted only if this recording is still there and not
    // stopping.
    const bool recorded = core.recording->with([&](std::shared_ptr<ActiveRecording>& slot) {
        if (slot != recording || slot->stopping)
            return false;
        slot->shortcut_state = registered.has_value();
        return true;
    });
    // A stop that came in between found no shortcut state and so left the keys alone; they are
    // released here instead.
    if (!recorded && registered)
        core.ports.bookmark_shortcut->unregister_shortcut();

    core.stopped_notice->with([](auto& notice) { notice.reset(); });

    auto record = store::read_meeting(core.store, meeting_id);
    if (record && *record)
        return **record;
    // The microphone records by now: the start has succeeded, whatever the read says.
    kLog.warning(
        "録音を始めた会議を読み直せません（会議 {}）: {}", meeting_id,
        record ? store::StoreError::sqlite(no_rows_error()).message() : record.error().message());
    // Built from the values the start itself used, with a duration of zero as nothing has been
    // finished yet.
    store::MeetingRecord known;
    known.id = meeting_id;
    known.title = title;
    known.started_at = started_at;
    known.duration_seconds = 0;
    known.status = store::MeetingStatus::Recording;
    known.form = store::MeetingForm::Online;
    return known;
}

// Works in three phases: take the recording under the lock, finish files and store without it,
// then empty the slot under the lock again. Errors of the middle phase are collected in variables
// and returned after the slot is empty, so a failed stop does not block the next start.
std::expected<store::MeetingRecord, RecordingError> finish_recording(
    CoreState& core, std::optional<std::string_view> title, std::optional<StopReason> reason) {
    auto taken = core.recording->with(
        [](std::shared_ptr<ActiveRecording>& slot) -> std::expected<TakenForStop, RecordingError> {
            if (!slot)
                return std::unexpected(RecordingError::not_recording());
            // The slot stays filled during the slow work, and this flag is what turns away a
            // second stop meanwhile.
            if (slot->stopping)
                return std::unexpected(RecordingError::stopping());
            slot->stopping = true;
            // The capture handle is moved out, so this stop alone can end the capture thread; the
            // other members are copied and stay readable in the slot.
            return TakenForStop{.recording = slot,
                                .meeting_id = slot->meeting_id,
                                .folder = slot->meeting_folder,
                                .provisional_title = slot->provisional_title,
                                .state = slot->capture_state,
                                .shortcut_state = slot->shortcut_state,
                                .handle = std::move(slot->capture_handle)};
        });
    if (!taken)
        return std::unexpected(taken.error());
    const std::int64_t id = taken->meeting_id;

    // True only for a recorded success. An unset state means begin_recording has not noted its
    // result yet, and it then unregisters the keys itself.
    if (taken->shortcut_state == true)
        core.ports.bookmark_shortcut->unregister_shortcut();
    taken->handle.reset();  // the capture thread has ended when this returns

    // Read before the files are finished, which drops it: a lossy recording must say so.
    app::StopTrouble trouble{.write_error = take_write_error(*taken->state),
                             .repaired_error = std::nullopt,
                             .disk_full_row = false};
    // After the branch below exactly one of these two is set: a duration when finishing or
    // repairing worked, otherwise the files error.
    std::optional<std::int64_t> duration;
    std::optional<base::IoError> files_error;
    if (auto samples = capture::finish_capture(*taken->state, taken->folder); samples) {
        duration = app::recording_duration_seconds(*samples);
    } else {
        // A header left empty would read as an empty recording: repair now as start-up would.
        auto repaired = app::repair_recording_files(taken->folder);
        if (repaired) {
            duration = app::recording_duration_seconds(*repaired);
            trouble.repaired_error = samples.error().text();
        } else {
            // The first error is the one answered to the caller; the repair's own error goes to
            // the log.
            files_error = samples.error();
            kLog.warning("止めた録音のファイルを直せません。次の起動で直します（会議 {}）: {}", id,
                         repaired.error().text());
        }
    }

    // Without a duration the meeting stays "recording", which the next start-up repairs. A meeting
    // that a full disk keeps from being marked has its files finished: the move is kept until the
    // store takes it, and the stop still ends with the meeting and says why it is not stored yet.
    std::optional<store::StoreError> mark_error;
    // Normalised against the automatic title, so an empty title becomes that one instead of being
    // stored empty.
    std::optional<std::string> given_title;
    if (title)
        given_title = meeting::normalise_meeting_title(*title, taken->provisional_title).text;
    // Before the store is asked: a start that still finds the meeting recording takes it from
    // there.
    if (given_title) {
        if (auto kept = recording_files::write_stop_title(taken->folder, *given_title); !kept)
            kLog.warning("止めたときの会議の名前をファイルに残せません（会議 {}）: {}", id,
                         kept.error().text());
    }
    if (duration) {
        if (auto marked = store::mark_recorded(core.store, id, *duration); !marked) {
            if (store::is_disk_full(marked.error())) {
                trouble.disk_full_row = true;
                kLog.error("止めた録音を保存できません。空きができしだい保存します（会議 {}）: {}",
                           id, marked.error().message());
                // The title travels with the duration, because the separate title write below is
                // skipped in this case.
                core.unwritten_moves->keep(id,
                                           store::UnwrittenMoves::Recorded{*duration, given_title});
            } else {
                mark_error = marked.error();
            }
        }
    }
    // True from the start when no title was given, so the clean-up below does not wait for a write
    // that will never happen.
    bool title_stored = !given_title;
    // Also runs when the files could not be finished: the meeting has no duration then, but the
    // title can still be stored.
    if (given_title && !mark_error && !trouble.disk_full_row) {
        if (auto written = store::write_meeting_title(core.store, id, *given_title); written)
            title_stored = true;
        else
            kLog.error("止めたあとの会議の名前を保存できません（会議 {}）: {}", id,
                       written.error().message());
    }
    // The title's file goes once duration and title are both in the store. After any failure it
    // stays, so that a later start-up can still find the title.
    if (duration && title_stored && !mark_error && !trouble.disk_full_row)
        recording_files::remove_stop_title(taken->folder);
    // Counted before the errors are returned, so an automatic stop that fails counts as well.
    if (reason)
        core.finished_recordings.fetch_add(1);

    // Emptied only if it still holds the recording taken above.
    core.recording->with([&](std::shared_ptr<ActiveRecording>& slot) {
        if (slot == taken->recording)
            slot.reset();
    });
    taken->recording.reset();

    // At most one of these two errors is set, since marking is tried only with a duration and a
    // files error means there is none.
    if (mark_error)
        return std::unexpected(RecordingError::store(*mark_error));
    if (files_error)
        return std::unexpected(RecordingError::files(*files_error));
    // Read through the kept moves and not straight from the store, so that a meeting held back by
    // a full disk is answered as recorded.
    auto record = core.unwritten_moves->read_meeting(core.store, id);
    if (!record)
        return std::unexpected(RecordingError::store(record.error()));
    if (!*record)
        return std::unexpected(RecordingError::store(store::StoreError::sqlite(no_rows_error())));
    store::MeetingRecord meeting = std::move(**record);

    // Reached by successful stops only. The notice is built before its lock is taken, which then
    // covers just the pointer's change.
    auto notice = std::make_shared<const app::StoppedNotice>(app::StoppedNotice{
        .meeting = meeting, .notice = app::stopped_notice_text(reason, trouble)});
    core.stopped_notice->with([&](auto& pending) { pending = std::move(notice); });
    return meeting;
}

std::expected<void, RecordingError> rename_recording(CoreState& core, std::string_view title) {
    return core.recording->with(
        [&](std::shared_ptr<ActiveRecording>& slot) -> std::expected<void, RecordingError> {
            if (!slot)
                return std::unexpected(RecordingError::not_recording());
            const auto normalised =
                meeting::normalise_meeting_title(title, slot->provisional_title);
            // The store is written before the slot, so a failed write leaves the running recording
            // with its old title.
            if (auto written =
                    store::write_meeting_title(core.store, slot->meeting_id, normalised.text);
                !written)
                return std::unexpected(RecordingError::store(written.error()));
            slot->title = normalised.text;
            slot->title_is_provisional = normalised.provisional;
            return {};
        });
}

// Gives no title, so the meeting keeps the one it has; the reason makes the stop count as
// automatic and shapes its notice.
void stop_recording_automatically(CoreState& core, StopReason reason) {
    if (auto stopped = finish_recording(core, std::nullopt, std::move(reason)); !stopped)
        kLog.error("録音を自動で止められません: {}", stopped.error().message());
}

// Passes no reason, so a stop from the tray is not counted as automatic. A null registry is
// treated like one without a core, and an empty refresh function is skipped.
void stop_recording_thread_main(const std::shared_ptr<const CoreRegistry>& registry,
                                const std::function<void()>& refresh_recording_indicators) {
    if (auto core = registry ? registry->get() : nullptr) {
        if (auto stopped = finish_recording(*core, std::nullopt, std::nullopt); !stopped)
            kLog.error("タスクトレイから録音を止められません: {}", stopped.error().message());
    }
    if (refresh_recording_indicators)
        refresh_recording_indicators();
}

}  // namespace sorvenda::app
