/*
 * Reads and supervises the recording held in the core's shared slot. The status poll copies
 * everything it needs out of the slot in one visit, while the supervision tick visits the slot
 * several times and checks for an empty one each time, because the recording can end in between.
 * The two meet in the slot: the tick stores device notices and the last free-space reading there,
 * and the poll turns them into what the page shows.
 */
#include "app/recording_status.h"

#include <memory>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "app/active_recording.h"
#include "app/recording.h"
#include "base/log.h"
#include "capture/capture_state.h"

namespace sorvenda::app {
namespace {

constexpr base::Logger kLog{"app"};

}  // namespace

using app::ActiveRecording;
using app::StopReason;

std::shared_ptr<const StoppedNotice> take_stopped_notice(const CoreState& core) {
    // Reading and clearing happen in the same visit to the slot, so two callers cannot both
    // receive the same notice.
    return core.stopped_notice->with([](auto& slot) { return std::exchange(slot, nullptr); });
}

std::optional<app::RecordingStatus> recording_status(CoreState& core) {
    return core.recording->with(
        [&](std::shared_ptr<ActiveRecording>& slot) -> std::optional<app::RecordingStatus> {
            if (!slot)
                return std::nullopt;
            const ActiveRecording& active = *slot;
            app::RecordingStatus status;
            const capture::VoiceLevels levels = capture::take_voice_levels(*active.capture_state);
            status.own_voice_level = levels.own;
            status.remote_voice_level = levels.remote;

            // The clock can be set back while recording. With a start at 1000 and now at 997 the
            // difference is -3 and the status shows 0, which also keeps the unsigned conversion
            // below from wrapping.
            const std::int64_t elapsed = core.ports.clock->now() - active.started_at;
            status.elapsed_seconds = elapsed > 0 ? elapsed : 0;
            {
                auto guard = capture::lock_capture_state(*active.capture_state);
                if (auto& content = guard.content()) {
                    const auto t_us =
                        static_cast<std::uint64_t>(status.elapsed_seconds) * 1'000'000;
                    // The windows differ per voice: 45 s in, with both last heard at 10 s, the gap
                    // of 35 s makes the own voice Silent (30 s window) but leaves the remote one
                    // Heard (120 s window).
                    status.own_voice_health =
                        app::voice_health(t_us, content->own_heard_us, app::kOwnSilenceWindowUs);
                    status.remote_voice_health = app::voice_health(t_us, content->remote_heard_us,
                                                                   app::kRemoteSilenceWindowUs);
                    status.error = content->write_error;
                } else {
                    // Without content there are no heard times to judge by, so both voices read as
                    // Waiting and the error stays empty.
                    status.own_voice_health = app::VoiceHealth::Waiting;
                    status.remote_voice_health = app::VoiceHealth::Waiting;
                }
            }

            status.meeting_id = active.meeting_id;
            status.title = active.title;
            status.title_is_provisional = active.title_is_provisional;
            status.started_at = active.started_at;
            status.stopping = active.stopping;
            if (active.own_device_notice)
                status.device_notices.push_back(*active.own_device_notice);
            if (active.remote_device_notice)
                status.device_notices.push_back(*active.remote_device_notice);
            status.low_disk_minutes = app::low_disk_minutes(active.last_free_bytes);
            status.bookmark_count = active.bookmark_count;
            status.last_bookmark_ms = active.last_bookmark_ms;
            status.bookmark_refusal = active.bookmark_refusal;
            // Worked out anew on each poll instead of being kept in the recording, so the notice
            // goes away as soon as stopping is set.
            if (active.shortcut_state == false && !active.stopping)
                status.bookmark_key_notice = std::string(app::kBookmarkKeyNotice);
            return status;
        });
}

void supervise_recording(CoreState& core) {
    // Copies the shared pointer out, which keeps the list alive after the slot is released and
    // lets take_all run without holding it.
    auto events_list = core.recording->with(
        [](std::shared_ptr<ActiveRecording>& slot) -> std::shared_ptr<app::DeviceEventList> {
            if (!slot || slot->stopping)
                return nullptr;
            return slot->device_events;
        });
    if (!events_list)
        return;
    const std::vector<ports::DeviceEvent> events = events_list->take_all();

    std::optional<std::string> gave_up;
    const bool still_there = core.recording->with([&](std::shared_ptr<ActiveRecording>& slot) {
        if (!slot)
            return false;
        for (const ports::DeviceEvent& event : events) {
            std::visit(
                [&](const auto& e) {
                    using E = std::decay_t<decltype(e)>;
                    // Every event that is not a switch counts as giving up. Only the first such
                    // text is kept as the reason, but the loop goes on so that later switches
                    // still update their notices.
                    if constexpr (std::is_same_v<E, ports::DeviceSwitched>) {
                        if (e.voice == ports::Voice::Own)
                            slot->own_device_notice = std::string(app::kOwnDeviceChangedNotice);
                        else
                            slot->remote_device_notice =
                                std::string(app::kRemoteDeviceChangedNotice);
                    } else if (!gave_up) {
                        gave_up = e.text;
                    }
                },
                event);
        }
        return true;
    });
    if (!still_there)
        return;
    if (gave_up) {
        // The stop visits nothing while the slot is held here, and returning at once means a tick
        // asks for one stop at most, with device loss ahead of the time limit and low disk.
        stop_recording_automatically(core, StopReason::device_lost(std::move(*gave_up)));
        return;
    }

    const auto started_at = core.recording->with(
        [](std::shared_ptr<ActiveRecording>& slot) -> std::optional<std::int64_t> {
            if (!slot)
                return std::nullopt;
            return slot->started_at;
        });
    // At 14,399 s the recording goes on; at 14,400 s, exactly 4 hours, it stops.
    if (started_at && core.ports.clock->now() - *started_at > app::kTimeLimitAfterSeconds) {
        stop_recording_automatically(core, StopReason::time_limit());
        return;
    }

    // A core without a disk-space port takes the same path as a failed reading: a warning, no
    // stop, and the previous reading stays in the recording.
    auto free = core.ports.disk_space ? core.ports.disk_space->free_bytes(core.data_dir)
                                      : std::unexpected(ports::WorkError::not_ready());
    if (!free) {
        kLog.warning("空き容量を読めません: {}", free.error().message());
        return;
    }
    core.recording->with([&](std::shared_ptr<ActiveRecording>& slot) {
        if (slot)
            slot->last_free_bytes = *free;
    });
    if (*free <= app::kLowDiskStopAtOrBelowBytes)
        stop_recording_automatically(core, StopReason::disk_low());
}

}  // namespace sorvenda::app
