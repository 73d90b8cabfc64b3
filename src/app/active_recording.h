#pragma once
// The one recording that runs now, as the core's recording slot holds it, and the values of its
// start and stop: why the supervisor stopped it, what the stop leaves for the page, and the error
// of starting, stopping and renaming.
//
// An ActiveRecording is shared through the recording slot and read and written only under the
// slot's lock. Its `capture_state` and `device_events` are shared with the capture thread, which
// never takes the slot's lock: the CaptureState has its own lock (taken after the slot's), the
// event list too (never taken while the slot's is held).

#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/errors.h"
#include "capture/capture_state.h"
#include "ports/capture_launcher.h"
#include "ports/work_error.h"
#include "store/meetings.h"
#include "store/store_error.h"

namespace sorvenda::app {

// What the capture thread reports about its devices, until the supervisor takes it out. The lock
// is held only to move an event in or the whole list out.
class DeviceEventList final : public ports::DeviceEventSink {
  public:
    void push_device_event(ports::DeviceEvent event) override;
    // Every queued event in order of arrival; the list is empty afterwards.
    std::vector<ports::DeviceEvent> take_all();

  private:
    std::mutex mutex_;
    std::vector<ports::DeviceEvent> events_;  // guarded by mutex_
};

struct ActiveRecording {
    std::int64_t meeting_id = 0;
    std::int64_t started_at = 0;  // Unix seconds, from the clock at the start
    // The automatic title of the start; what an empty title from the user falls back to.
    std::string provisional_title;
    std::string title;
    bool title_is_provisional = true;
    // Set when a stop begins; the slot stays occupied until the stop has finished the files.
    bool stopping = false;
    std::filesystem::path meeting_folder;
    std::shared_ptr<capture::CaptureState> capture_state;
    std::shared_ptr<DeviceEventList> device_events;
    // Present until the stop takes it; dropping it ends the capture thread and waits for it, so it
    // is never dropped under the slot's lock.
    std::unique_ptr<ports::CaptureHandle> capture_handle;
    // None until the hot-key registration is recorded; then whether it succeeded.
    std::optional<bool> shortcut_state;
    std::optional<std::string> own_device_notice;
    std::optional<std::string> remote_device_notice;
    // The supervisor's latest reading of the free space on the data folder's volume.
    std::optional<std::uint64_t> last_free_bytes;
    std::uint64_t bookmark_count = 0;
    std::optional<std::uint64_t> last_bookmark_ms;
    std::optional<std::string> bookmark_refusal;
};

// Why the supervisor stopped a recording; a stop by the user has none.
class StopReason {
  public:
    enum class Kind { TimeLimit, DiskLow, DeviceLost };

    static StopReason time_limit() { return StopReason(Kind::TimeLimit, {}); }
    static StopReason disk_low() { return StopReason(Kind::DiskLow, {}); }
    // `text` says why the capture thread gave a voice up.
    static StopReason device_lost(std::string text) {
        return StopReason(Kind::DeviceLost, std::move(text));
    }

    Kind kind() const { return kind_; }
    // The give-up text of DeviceLost; empty for the others.
    const std::string& text() const { return text_; }

    bool operator==(const StopReason&) const = default;

  private:
    StopReason(Kind kind, std::string text) : kind_(kind), text_(std::move(text)) {}
    Kind kind_;
    std::string text_;
};

// The notice the page shows after an automatic stop.
std::string stop_notice_text(const StopReason& reason);

// The notice of a recording whose files stopped taking audio part-way; `write_error` is the first
// write failure.
std::string write_failure_notice_text(std::string_view write_error);

// The notice of a stop whose files could not be finished but were repaired; `files_error` is what
// the finishing failed with.
std::string repaired_files_notice_text(std::string_view files_error);

// The notice of a stop that finished the files but could not mark the meeting recorded because
// the disk is full; the next start-up marks it.
inline constexpr std::string_view kDiskFullStopNotice =
    "空き容量が足りなくなったので、録音の終わりを保存できませんでした。録音のファイルは残っていて、次にソルベダを起動したときに会議として残します。空きを作ってください。";

// What the last successful stop left for the page.
struct StoppedNotice {
    store::MeetingRecord meeting;  // as the stop read it back
    // Null for a clean stop by the user; the reason's notice and/or the write failure otherwise.
    std::optional<std::string> notice;

    bool operator==(const StoppedNotice&) const = default;
};

// The notice of a stop: the reason's text, then the write failure's, either one alone, or none.
std::optional<std::string> stopped_notice_text(const std::optional<StopReason>& reason,
                                               const std::optional<std::string>& write_error);

// What went wrong in a stop that still ended with a recorded meeting, beyond its reason.
struct StopTrouble {
    std::optional<std::string> write_error;     // the first write failure while recording
    std::optional<std::string> repaired_error;  // the files were repaired after this failure
    bool disk_full_row = false;                 // the meeting could not be marked: full disk
};

// The reason's text, then the write failure's, the repair's and the full disk's, those present
// joined by one space; none when there is nothing to say.
std::optional<std::string> stopped_notice_text(const std::optional<StopReason>& reason,
                                               const StopTrouble& trouble);

class RecordingError {
  public:
    enum class Kind { AlreadyRecording, NotRecording, Stopping, CannotStart, Store, Files };

    static RecordingError already_recording() { return RecordingError(Kind::AlreadyRecording); }
    static RecordingError not_recording() { return RecordingError(Kind::NotRecording); }
    static RecordingError stopping() { return RecordingError(Kind::Stopping); }
    static RecordingError cannot_start(ports::WorkError error) {
        return RecordingError(Kind::CannotStart, std::move(error));
    }
    static RecordingError store(store::StoreError error) {
        return RecordingError(Kind::Store, std::move(error));
    }
    static RecordingError files(base::IoError error) {
        return RecordingError(Kind::Files, std::move(error));
    }

    Kind kind() const { return kind_; }
    const ports::WorkError* work_error() const { return std::get_if<ports::WorkError>(&detail_); }
    const store::StoreError* store_error() const {
        return std::get_if<store::StoreError>(&detail_);
    }
    const base::IoError* io_error() const { return std::get_if<base::IoError>(&detail_); }

    // What the page shows.
    std::string message() const;

    bool operator==(const RecordingError&) const = default;

  private:
    using Detail = std::variant<std::monostate, ports::WorkError, store::StoreError, base::IoError>;
    explicit RecordingError(Kind kind, Detail detail = {})
        : kind_(kind), detail_(std::move(detail)) {}
    Kind kind_;
    Detail detail_;
};

// The duration a stop stores: the longer voice in whole seconds, halves rounded up.
std::int64_t recording_duration_seconds(const capture::RecordedSamples& samples);

// The repair start-up gives a recording it finds left running: the own voice first, the remote
// voice only when that worked. Links are not followed: a folder that is one is missing (ENOENT),
// a voice file that is one a failure (recording_files::repair_voice_file).
std::expected<capture::RecordedSamples, base::IoError> repair_recording_files(
    const std::filesystem::path& folder);

// The samples each voice's file holds as it lies, read without writing anything: the length of a
// recording whose repair could not be written (a full disk). A voice whose file is missing or no
// regular file holds none.
std::expected<capture::RecordedSamples, base::IoError> samples_in_recording_files(
    const std::filesystem::path& folder);

}  // namespace sorvenda::app
