/*
 * Checks the decisions behind the tray icon, the tray menu, the main and mini windows and the
 * start arguments. Much of it is tables of inputs and expected answers fed to free functions. The
 * indicator tests work on sequences instead: run_refreshes carries one MiniWindowState through a
 * list of readings, because what is reported depends on the reading before. ReadIndicatorsTest
 * covers the step ahead of that, where a core's recording slot and counter become an
 * IndicatorReading.
 */
#include "app/windows.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/active_recording.h"
#include "app/core_fixture.h"

namespace sorvenda::app {
namespace {

using Pixel = std::array<std::uint8_t, 4>;
// Four different channel values, and an alpha unlike the 255 of both painted colours, so swapped
// channels or a blended pixel cannot pass for an untouched one.
constexpr Pixel kBackground{10, 20, 30, 40};
constexpr Pixel kRed{214, 46, 46, 255};
constexpr Pixel kWhite{255, 255, 255, 255};

RgbaImage filled(std::uint32_t width, std::uint32_t height) {
    RgbaImage image{width, height, {}};
    for (std::uint32_t i = 0; i < width * height; ++i)
        image.rgba.insert(image.rgba.end(), kBackground.begin(), kBackground.end());
    return image;
}

// There is no bounds check, so x and y must lie inside the image. In a 32-pixel-wide image (21,
// 12) starts at byte (12 * 32 + 21) * 4 = 1620.
Pixel pixel_at(const RgbaImage& image, std::uint32_t x, std::uint32_t y) {
    const auto* p = image.rgba.data() + (static_cast<std::size_t>(y) * image.width + x) * 4;
    return {p[0], p[1], p[2], p[3]};
}

TEST(RecordingDot, RingAndDotOfA32PixelIcon) {
    // Outer radius 9.6, inner 6.912, centre (21.9, 21.9); pixel centres at +0.5.
    const auto image = with_recording_dot(filled(32, 32));
    // The points sit just on either side of each edge. Pixel 28 has its centre at 28.5, 6.6 from
    // 21.9 and inside the inner 6.912, so it is red; pixel 29 is 7.6 away and white. On the left,
    // pixel 12 is 9.4 away and still in the ring, while pixel 11 at 10.4 is outside 9.6.
    const struct {
        std::uint32_t x, y;
        Pixel expected;
    } cases[] = {
        {21, 21, kRed},        {28, 21, kRed},        {29, 21, kWhite},      {12, 21, kWhite},
        {11, 21, kBackground}, {21, 12, kWhite},      {21, 11, kBackground}, {26, 26, kRed},
        {27, 27, kWhite},      {29, 29, kBackground}, {31, 31, kBackground}, {0, 0, kBackground},
        {31, 0, kBackground},  {0, 31, kBackground},  {15, 21, kRed},
    };
    for (const auto& c : cases)
        EXPECT_EQ(pixel_at(image, c.x, c.y), c.expected) << c.x << "," << c.y;
}

// The height of 16 sets the radius: 0.3 * 16 = 4.8, where the width would give 14.4. Pixel (37,
// 10) is 5.2 from the centre, so it must stay background; a radius taken from the width would
// paint it.
TEST(RecordingDot, RadiusFollowsTheShorterSide) {
    // 48 × 16: r = 4.8, centre (42.7, 10.7).
    const auto image = with_recording_dot(filled(48, 16));
    EXPECT_EQ(pixel_at(image, 42, 10), kRed);
    EXPECT_EQ(pixel_at(image, 46, 10), kWhite);
    EXPECT_EQ(pixel_at(image, 37, 10), kBackground);
    EXPECT_EQ(pixel_at(image, 42, 5), kBackground);
}

TEST(RecordingDot, ShortBufferComesBackUnchanged) {
    auto image = filled(32, 32);
    // One byte short: 4095 instead of 32 * 32 * 4 = 4096. The size no longer fits the stated width
    // and height, so nothing may be drawn.
    image.rgba.pop_back();
    EXPECT_EQ(with_recording_dot(image), image);
    EXPECT_EQ(with_recording_dot(RgbaImage{}), RgbaImage{});
}

TEST(Tray, MenuTooltipAndActions) {
    // The stop entry exists only while recording and then comes first. The ids listed here are the
    // strings that tray_menu_action must recognise below.
    EXPECT_EQ(tray_menu_items(true),
              (std::vector<TrayMenuItem>{
                  {"stop", "録音停止"}, {"open", "ソルベダの表示"}, {"quit", "終了"}}));
    EXPECT_EQ(tray_menu_items(false),
              (std::vector<TrayMenuItem>{{"open", "ソルベダの表示"}, {"quit", "終了"}}));
    EXPECT_EQ(tray_tooltip(true), "ソルベダ（録音中）");
    EXPECT_EQ(tray_tooltip(false), "ソルベダ");

    // Ids match exactly, including case, and an unknown or empty id gives None instead of falling
    // back to some action.
    const struct {
        std::string_view id;
        TrayMenuAction expected;
    } cases[] = {
        {"open", TrayMenuAction::ExpandWindow},
        {"stop", TrayMenuAction::StopRecording},
        {"quit", TrayMenuAction::Quit},
        {"Quit", TrayMenuAction::None},
        {"", TrayMenuAction::None},
        {"main", TrayMenuAction::None},
    };
    for (const auto& c : cases)
        EXPECT_EQ(tray_menu_action(c.id), c.expected) << c.id;
}

TEST(Windows, CloseRequest) {
    // Closing the mini window leads back to the main one with or without a tray. The main window
    // is hidden only when the tray is ready; otherwise the default close goes ahead, as it does
    // for other labels.
    const struct {
        std::string_view label;
        bool tray_ready;
        WindowCloseAction expected;
    } cases[] = {
        {"mini", true, WindowCloseAction::ExpandMain},
        {"mini", false, WindowCloseAction::ExpandMain},
        {"main", true, WindowCloseAction::HideMain},
        {"main", false, WindowCloseAction::Default},
        {"meeting-prompt", true, WindowCloseAction::Default},
    };
    for (const auto& c : cases)
        EXPECT_EQ(window_close_action(c.label, c.tray_ready), c.expected) << c.label;
}

TEST(Windows, MiniWindowPosition) {
    // The margin is 16 * scale, cut to an integer, and is kept from the right and top edges. First
    // row: 16 * 1.5 = 24, so x = 1920 - 1020 - 24 = 876 and y = 24. The monitor's own origin is
    // added, so the fourth row gives -1920 + 1920 - 850 - 20 = -870 and 200 + 20 = 220.
    const struct {
        ScreenRect monitor;
        double scale;
        std::int32_t outer_width;
        ScreenPoint expected;
    } cases[] = {
        {{0, 0, 1920, 1080}, 1.5, 1020, {876, 24}},
        {{0, 0, 1920, 1080}, 1.0, 680, {1224, 16}},
        {{0, 0, 1920, 1080}, 1.1, 680, {1223, 17}},  // 17.6 cut toward zero
        {{-1920, 200, 1920, 1080}, 1.25, 850, {-870, 220}},
        {{0, 0, 600, 400}, 1.0, 680, {-96, 16}},  // wider than the monitor: not clamped
    };
    for (const auto& c : cases)
        EXPECT_EQ(mini_window_position(c.monitor, c.scale, c.outer_width), c.expected)
            << c.monitor.x << " " << c.scale;
}

// The state remembers the first call, so just that one returns true and later calls leave the
// window where it is.
TEST(Windows, MiniWindowIsPlacedOnce) {
    MiniWindowState state;
    EXPECT_TRUE(mark_mini_placed(state));
    EXPECT_FALSE(mark_mini_placed(state));
    EXPECT_FALSE(mark_mini_placed(state));
}

TEST(Windows, DiskSpaceWarningRange) {
    // The warning range is half open: 4'032'000 is in, 40'320'000 is out. Less space than the
    // lower bound gives no warning, nor does an unknown amount.
    const struct {
        std::optional<std::uint64_t> free;
        bool expected;
    } cases[] = {
        {std::nullopt, false}, {0, false},          {4'031'999, false},  {4'032'000, true},
        {40'319'999, true},    {40'320'000, false}, {UINT64_MAX, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(disk_space_warning(c.free), c.expected) << c.free.value_or(0);
}

// One refresh: what the core shows now, which windows are visible, and what it should decide.
struct Refresh {
    IndicatorReading reading;
    bool main_visible;
    bool mini_visible;
    bool expect_changed;
    bool expect_bring;
};

// Feeds the list through a single state, so the order of the rows matters. A fresh state counts as
// not recording: a list that opens with a recording expects a change in its first row.
void run_refreshes(const std::vector<Refresh>& refreshes) {
    MiniWindowState state;
    for (std::size_t i = 0; i < refreshes.size(); ++i) {
        const auto& r = refreshes[i];
        const auto step = advance_indicators(state, r.reading);
        EXPECT_EQ(step.now, r.reading) << "refresh " << i;
        EXPECT_EQ(step.recording_changed, r.expect_changed) << "refresh " << i;
        EXPECT_EQ(should_bring_main_forward(step, r.main_visible, r.mini_visible), r.expect_bring)
            << "refresh " << i;
        // The first refresh has no row before it to compare with; its previous reading comes from
        // the fresh state.
        if (i > 0) {
            EXPECT_EQ(step.previous, refreshes[i - 1].reading) << "refresh " << i;
        }
    }
}

constexpr IndicatorReading idle(std::uint64_t count = 0) {
    return {false, false, count};
}
constexpr IndicatorReading recording(std::uint64_t count = 0, bool low_disk = false) {
    return {true, low_disk, count};
}

TEST(Indicators, TrayChangesOnceEachWayAndUserStopFromMainChangesNoWindow) {
    // The change flag is set in the second and fifth rows, where recording flips, and not while a
    // reading repeats.
    run_refreshes({
        {idle(), true, false, false, false},
        {recording(), true, false, true, false},
        {recording(), true, false, false, false},
        {recording(), true, false, false, false},
        {idle(), true, false, true, false},
        {idle(), true, false, false, false},
    });
}

TEST(Indicators, AutomaticStopWhileHiddenBringsMainForward) {
    // The counter goes from 0 to 1 with the stop while both windows are hidden. The same reading
    // again must not bring the window forward a second time.
    run_refreshes({
        {recording(), false, false, true, false},
        {idle(1), false, false, true, true},
        {idle(1), false, false, false, false},
    });
}

TEST(Indicators, StopWhileMiniVisibleBringsMainForward) {
    // The counter stays at 0 here, so the stop is noticed from the recording flag with the mini
    // window visible, not from a finished recording being counted.
    run_refreshes({
        {recording(), false, true, true, false},
        {idle(), false, true, true, true},
        // Mini still reported visible, but the stop was already seen.
        {idle(), false, true, false, false},
    });
}

TEST(Indicators, DiskWarningBringsMainForwardOnlyWhenItBeginsAndNothingIsVisible) {
    // The warning begins three times: with nothing visible, with main visible and with mini
    // visible. Only the first brings main forward. The flag must drop in between, or the next row
    // would be a continuing warning rather than a new one.
    run_refreshes({
        {recording(), false, false, true, false},
        {recording(0, true), false, false, false, true},
        {recording(0, true), false, false, false, false},
        {recording(0, false), false, false, false, false},
        {recording(0, true), true, false, false, false},
        {recording(0, false), false, false, false, false},
        {recording(0, true), false, true, false, false},
        // The supervisor stops for low disk: the counter grew.
        {idle(1), false, true, true, true},
    });
}

class ReadIndicatorsTest : public testing::CoreTest {};

TEST_F(ReadIndicatorsTest, ReadsSlotAndCounter) {
    auto core = start();
    // A value other than zero shows that the counter is copied into the reading whether or not a
    // recording is active.
    core->finished_recordings = 3;
    EXPECT_EQ(read_indicators(*core), (IndicatorReading{false, false, 3}));

    const struct {
        std::optional<std::uint64_t> free;
        bool low_disk;
    } cases[] = {{std::nullopt, false}, {5'000'000, true}, {100'000'000, false}};
    // Each round replaces the active recording in the slot. 5'000'000 free bytes fall inside the
    // warning range, 100'000'000 lie above it, and an unknown amount does not count as low.
    for (const auto& c : cases) {
        auto active = std::make_shared<app::ActiveRecording>();
        active->last_free_bytes = c.free;
        active->stopping = true;  // a stop still finishing the files counts as recording
        core->recording->with([&](auto& slot) { slot = active; });
        EXPECT_EQ(read_indicators(*core), (IndicatorReading{true, c.low_disk, 3}))
            << c.free.value_or(0);
    }
    // Empties the slot, so the core does not end the test with an active recording.
    core->recording->with([](auto& slot) { slot = nullptr; });
}

TEST(StartArguments, AutostartArgument) {
    // The argument must match exactly, case included, but may stand at any position. An empty list
    // counts as a normal start.
    const struct {
        std::vector<std::string> args;
        bool has_autostart;
    } cases[] = {
        {{"/usr/bin/sorvenda"}, false},
        {{"/usr/bin/sorvenda", "--autostart"}, true},
        {{"/usr/bin/sorvenda", "sorvenda://settings", "--autostart"}, true},
        {{"/usr/bin/sorvenda", "--AUTOSTART"}, false},
        {{"/usr/bin/sorvenda", "--autostart=1"}, false},
        {{"/usr/bin/sorvenda", " --autostart"}, false},
        {{"/usr/bin/sorvenda", "--autostar"}, false},
        {{}, false},
    };
    for (const auto& c : cases) {
        // back() on an empty vector is undefined, and the last row has no arguments.
        const auto label = c.args.empty() ? std::string() : c.args.back();
        EXPECT_EQ(has_autostart_argument(c.args), c.has_autostart) << label;
        EXPECT_EQ(second_start_expands_window(c.args), !c.has_autostart) << label;
        EXPECT_EQ(show_main_at_start(true, c.args), !c.has_autostart) << label;
        // With false as its first argument the function shows the main window whatever the
        // arguments say; with true, the autostart argument keeps it hidden.
        EXPECT_TRUE(show_main_at_start(false, c.args)) << label;
    }
}

}  // namespace
}  // namespace sorvenda::app
