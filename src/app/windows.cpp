/*
 * Turns the recording's state into what the tray and windows should show, and toolkit events into
 * actions, leaving the toolkit calls to the caller. A refresh runs in order: read_indicators takes
 * a snapshot, advance_indicators swaps it with the remembered one, and should_bring_main_forward
 * judges the resulting step. The swap consumes the change, so a step has to be acted on by whoever
 * received it. The other functions keep no state between calls, apart from the one-time placement
 * flag.
 */
#include "app/windows.h"

#include <algorithm>
#include <cmath>
#include <cstddef>

#include "app/active_recording.h"
#include "app/recording_values.h"

namespace sorvenda::app {

bool mark_mini_placed(MiniWindowState& state) {
    // The exchange tests and sets in one atomic step, so two callers racing here cannot both get
    // true.
    return !state.mini_placed.exchange(true);
}

RgbaImage with_recording_dot(RgbaImage icon) {
    const std::size_t width = icon.width;
    const std::size_t height = icon.height;
    // Zero sizes are ruled out before the division by width. Dividing the buffer size, rather than
    // multiplying the dimensions, keeps huge dimensions from overflowing the check.
    if (width == 0 || height == 0 || icon.rgba.size() / 4 / width < height)
        return icon;

    // For a 32 × 32 icon r is 9.6 and the centre 21.9, so the circle ends at 31.5, half a pixel
    // inside the right and lower edges.
    const float r = 0.3f * static_cast<float>(std::min(icon.width, icon.height));
    const float cx = static_cast<float>(icon.width) - r - 0.5f;
    const float cy = static_cast<float>(icon.height) - r - 0.5f;
    const float inner = 0.72f * r;
    for (std::size_t y = 0; y < height; ++y) {
        for (std::size_t x = 0; x < width; ++x) {
            const float dx = static_cast<float>(x) + 0.5f - cx;
            const float dy = static_cast<float>(y) + 0.5f - cy;
            const float d = std::sqrt(dx * dx + dy * dy);
            std::uint8_t* pixel = icon.rgba.data() + (y * width + x) * 4;
            // The red disc is tested first because its pixels also satisfy d <= r. Pixels outside
            // the ring keep their colour and alpha.
            if (d <= inner) {
                pixel[0] = 214;
                pixel[1] = 46;
                pixel[2] = 46;
                pixel[3] = 255;
            } else if (d <= r) {
                pixel[0] = 255;
                pixel[1] = 255;
                pixel[2] = 255;
                pixel[3] = 255;
            }
        }
    }
    return icon;
}

std::vector<TrayMenuItem> tray_menu_items(bool recording) {
    std::vector<TrayMenuItem> items;
    if (recording)
        items.push_back({kTrayStopItemId, kTrayStopItemText});
    items.push_back({kTrayOpenItemId, kTrayOpenItemText});
    items.push_back({kTrayQuitItemId, kTrayQuitItemText});
    return items;
}

std::string_view tray_tooltip(bool recording) {
    return recording ? kTrayTooltipRecording : kTrayTooltipIdle;
}

TrayMenuAction tray_menu_action(std::string_view id) {
    if (id == kTrayOpenItemId)
        return TrayMenuAction::ExpandWindow;
    if (id == kTrayStopItemId)
        return TrayMenuAction::StopRecording;
    if (id == kTrayQuitItemId)
        return TrayMenuAction::Quit;
    return TrayMenuAction::None;
}

WindowCloseAction window_close_action(std::string_view label, bool tray_ready) {
    if (label == kMiniWindowLabel)
        return WindowCloseAction::ExpandMain;
    // Without a tray the main window falls through to the default, since once hidden it could not
    // be reached from there.
    if (label == kMainWindowLabel && tray_ready)
        return WindowCloseAction::HideMain;
    return WindowCloseAction::Default;
}

ScreenPoint mini_window_position(const ScreenRect& monitor, double scale_factor,
                                 std::int32_t outer_width) {
    // `outer_width` must already be in physical pixels. At scale 1.25 the margin is 20, so an 850
    // wide window on a 1920 wide monitor at x = 0 goes to x = 1050.
    const auto margin = static_cast<std::int32_t>(std::trunc(16.0 * scale_factor));
    return ScreenPoint{monitor.x + monitor.width - outer_width - margin, monitor.y + margin};
}

bool disk_space_warning(std::optional<std::uint64_t> last_free_bytes) {
    return last_free_bytes && *last_free_bytes >= app::kLowDiskReportFromBytes &&
           *last_free_bytes < app::kLowDiskReportBelowBytes;
}

IndicatorReading read_indicators(const CoreState& core) {
    IndicatorReading reading;
    // Both flags come from one hold of the lock, so they describe the same recording; the counter
    // read afterwards may be slightly newer.
    core.recording->with([&](const std::shared_ptr<app::ActiveRecording>& active) {
        reading.recording = active != nullptr;
        reading.low_disk = active && disk_space_warning(active->last_free_bytes);
    });
    reading.finished_recordings = core.finished_recordings.load();
    return reading;
}

IndicatorStep advance_indicators(MiniWindowState& state, const IndicatorReading& now) {
    IndicatorStep step;
    step.now = now;
    {
        std::scoped_lock lock(state.mutex);
        // The fields start at false and zero, so a first refresh during a recording already counts
        // as a change.
        step.previous.finished_recordings = state.seen_finished_recordings;
        step.previous.recording = state.seen_recording;
        step.previous.low_disk = state.seen_low_disk;
        state.seen_finished_recordings = now.finished_recordings;
        state.seen_recording = now.recording;
        state.seen_low_disk = now.low_disk;
    }
    step.recording_changed = step.previous.recording != now.recording;
    return step;
}

bool should_bring_main_forward(const IndicatorStep& step, bool main_visible, bool mini_visible) {
    const bool counter_grew = step.now.finished_recordings > step.previous.finished_recordings;
    // The warning counts only on the step where it begins: low_disk going from false to true with
    // both windows hidden gives true, and the next refresh, true to true, gives false. A stop
    // cannot be missed in this branch, as the recording is still running.
    if (step.now.recording && !step.previous.low_disk)
        return counter_grew || (step.now.low_disk && !main_visible && !mini_visible);
    return counter_grew || (step.previous.recording && !step.now.recording && mini_visible);
}

bool is_autostart_argument(std::string_view argument) {
    return argument == kAutostartArgument;
}

bool has_autostart_argument(std::span<const std::string> args) {
    return std::ranges::any_of(args,
                               [](const std::string& arg) { return is_autostart_argument(arg); });
}

bool show_main_at_start(bool tray_ready, std::span<const std::string> args) {
    // Without a tray the window is shown even on an autostart, or nothing would be left to open it
    // from.
    return !(tray_ready && has_autostart_argument(args));
}

bool second_start_expands_window(std::span<const std::string> args) {
    return !has_autostart_argument(args);
}

}  // namespace sorvenda::app
