// Echo removal against a room: the loudspeaker is heard after the output's latency and the room's
// reflections, which the capture clocks do not show.

#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "echo/echo_removal.h"
#include "echo/synthetic_echo.h"
#include "recording_files/recording_files.h"
#include "testing/temp_dir.h"

namespace sorvenda::echo {
namespace {

using synthetic::QuietReporter;
using synthetic::wav_bytes;

TEST(RoomEcho, RemovesEchoOfLongPathsAndKeepsTheNearVoice) {
    for (const double delay_ms : {60.0, 150.0, 250.0}) {
        sorvenda::testing::TempDir dir;
        const synthetic::RoomShape shape{.delay_ms = delay_ms, .rt60_ms = 200.0};
        const auto room = synthetic::make_room_echo(shape);
        sorvenda::testing::write_file_bytes(dir / "remote_voice.wav", wav_bytes(room.far));
        sorvenda::testing::write_file_bytes(dir / "own_voice.wav", wav_bytes(room.near));
        EchoCancellerState state;
        QuietReporter reporter;
        ASSERT_TRUE(remove_echo(state, dir / "own_voice.wav", dir / "remote_voice.wav", {}, {},
                                dir / "own_voice.clean.wav", reporter));

        const std::string out = sorvenda::testing::read_file_bytes(dir / "own_voice.clean.wav");
        ASSERT_EQ(out.size(), 44 + 2 * room.near.size());
        const auto cleaned =
            samples_from_le_bytes(std::as_bytes(std::span(out.data(), out.size())).subspan(44));
        const auto f = synthetic::measure_room_cleaning(shape, room, cleaned);
        EXPECT_GT(f.erle_db, 15.0) << delay_ms << " ms";
        EXPECT_GT(f.near_only_kept_db, -3.0) << delay_ms << " ms";
        // The suppressor takes part of the near voice while both talk, but must not mute it.
        EXPECT_GT(f.double_talk_kept_db, -25.0) << delay_ms << " ms";
    }
}

}  // namespace
}  // namespace sorvenda::echo
