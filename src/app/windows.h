#pragma once
// What the windows and the tray show and decide, without the window toolkit: names and texts, the
// recording dot on the tray image, the tray menu, where the mini window goes, and the refresh that
// keeps the tray and the windows in line with the recording. The shell makes the toolkit calls and
// asks these functions what to do.
//
// Everything here is pure or takes only the locks it names; safe from any thread.

#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "app/core_state.h"
#include "app/meeting_detector.h"

namespace sorvenda::app {

inline constexpr std::string_view kMainWindowLabel = "main";
inline constexpr std::string_view kMiniWindowLabel = "mini";
inline constexpr std::string_view kMainWindowTitle = "ソルベダ";
inline constexpr std::string_view kMiniWindowTitle = "ソルベダ（録音中）";
// Logical pixels.
inline constexpr std::int32_t kMiniWindowWidth = 680;
inline constexpr std::int32_t kMiniWindowHeight = 64;

inline constexpr std::string_view kTrayId = "main";
inline constexpr std::string_view kTrayTooltipIdle = "ソルベダ";
inline constexpr std::string_view kTrayTooltipRecording = "ソルベダ（録音中）";

inline constexpr std::string_view kTrayStopItemId = "stop";
inline constexpr std::string_view kTrayOpenItemId = "open";
inline constexpr std::string_view kTrayQuitItemId = "quit";
inline constexpr std::string_view kTrayStopItemText = "録音停止";
inline constexpr std::string_view kTrayOpenItemText = "ソルベダの表示";
inline constexpr std::string_view kTrayQuitItemText = "終了";

// Log lines (fmt templates, the toolkit's error in place of "{}"; the caller adds the line end).
inline constexpr std::string_view kMiniHideFailed = "ミニ表示を隠せません: {}";
inline constexpr std::string_view kMainShowFailed = "メインウィンドウを出せません: {}";
inline constexpr std::string_view kMainFocusFailed = "メインウィンドウを前面にできません: {}";
inline constexpr std::string_view kMiniPlaceFailed = "ミニ表示を置けません: {}";
inline constexpr std::string_view kMainHideFailed = "メインウィンドウを隠せません: {}";
inline constexpr std::string_view kTrayCreateFailed = "タスクトレイを作れません: {}";

// Error texts returned to the caller.
inline constexpr std::string_view kMiniNeedsRecording = "録音していないので、ミニ表示にできません";
inline constexpr std::string_view kMiniCreateFailed = "ミニ表示を作れません: {}";
inline constexpr std::string_view kNoAppIcon = "アプリのアイコンがありません";

// The refresh's memory of what it saw last, and whether the mini window has been placed
// ("surfaces" to the commands).
//
// Lock rule: `mutex` guards the three `seen_` fields and is held only to read the previous values
// and store the new ones in one go; the recording slot's lock is never held together with it.
// `mini_placed` needs no lock.
struct MiniWindowState {
    std::mutex mutex;
    std::uint64_t seen_finished_recordings = 0;  // guarded by mutex
    bool seen_recording = false;                 // guarded by mutex
    bool seen_low_disk = false;                  // guarded by mutex
    std::atomic<bool> mini_placed{false};
};

// Sets `mini_placed`; true only for the first caller in the process, which places the window.
bool mark_mini_placed(MiniWindowState& state);

// Rows of RGBA pixels, 4 bytes each, top row first.
struct RgbaImage {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::vector<std::uint8_t> rgba;

    bool operator==(const RgbaImage&) const = default;
};

// The icon with the recording mark in its lower right corner: a red dot in a white ring whose
// outer radius is 0.3 × the shorter side. An image whose buffer does not hold width × height
// pixels comes back unchanged.
RgbaImage with_recording_dot(RgbaImage icon);

struct TrayIcons {
    RgbaImage idle;
    RgbaImage recording;
};

struct TrayMenuItem {
    std::string_view id;
    std::string_view text;

    bool operator==(const TrayMenuItem&) const = default;
};

// While recording: stop, open, quit; otherwise open, quit.
std::vector<TrayMenuItem> tray_menu_items(bool recording);
std::string_view tray_tooltip(bool recording);

enum class TrayMenuAction { ExpandWindow, StopRecording, Quit, None };
TrayMenuAction tray_menu_action(std::string_view id);

// What a close request of a window leads to.
enum class WindowCloseAction {
    ExpandMain,  // keep the window; hide the mini window and bring the main window back
    HideMain,    // keep the window, hidden; the tray still reaches it
    Default,     // the toolkit's own handling
};
WindowCloseAction window_close_action(std::string_view label, bool tray_ready);

// Where the mini window goes, in physical pixels: the top right corner of the whole monitor,
// 16 pixels × `scale_factor` (cut toward zero) in from its top and right edges; not clamped.
ScreenPoint mini_window_position(const ScreenRect& monitor, double scale_factor,
                                 std::int32_t outer_width);

// Whether a last free-space reading lies in the range where the recording status reports the
// minutes left (none: no reading yet).
bool disk_space_warning(std::optional<std::uint64_t> last_free_bytes);

struct IndicatorReading {
    bool recording = false;
    bool low_disk = false;  // only ever true while recording
    std::uint64_t finished_recordings = 0;

    bool operator==(const IndicatorReading&) const = default;
};

// Reads the recording slot (one hold of its lock, released before the counter is read), then the
// counter of automatic stops.
IndicatorReading read_indicators(const CoreState& core);

struct IndicatorStep {
    IndicatorReading previous;
    IndicatorReading now;
    // The tray's image, tooltip and menu switch exactly when this is true.
    bool recording_changed = false;

    bool operator==(const IndicatorStep&) const = default;
};

// Stores `now` as what was seen and answers it together with what was seen before, in one hold of
// the state's lock, so that of refreshes running at once only one sees a given change.
IndicatorStep advance_indicators(MiniWindowState& state, const IndicatorReading& now);

// Whether the refresh brings the main window forward: after an automatic stop (the counter grew),
// after a stop while the mini window is visible, and when the disk-space warning begins while no
// window is visible.
bool should_bring_main_forward(const IndicatorStep& step, bool main_visible, bool mini_visible);

inline constexpr std::string_view kAutostartArgument = "--autostart";

// Exactly "--autostart": no other case, nothing before or after.
bool is_autostart_argument(std::string_view argument);
bool has_autostart_argument(std::span<const std::string> args);

// Whether setup shows the main window: always, unless the tray exists and the start came from the
// login registration. `args` includes the program path.
bool show_main_at_start(bool tray_ready, std::span<const std::string> args);

// Whether a second start brings the main window forward: unless it came from the login
// registration.
bool second_start_expands_window(std::span<const std::string> args);

}  // namespace sorvenda::app
