#include <atomic>
#include <memory>
#include <thread>

#include <gtest/gtest.h>

#include "capture/capture_state.h"
#include "recording_files/recording_files.h"
#include "testing/temp_dir.h"

namespace sorvenda::capture {
namespace {

// The capture thread writes both voices while the status reads levels and heard fields and the
// stop finishes the files at the end: every chunk written before the stop is in the files.
TEST(CaptureStateConcurrency, StatusReadsWhileTheCaptureThreadWrites) {
    sorvenda::testing::TempDir dir;
    auto own = create_voice_writer(dir.path(), ports::Voice::Own);
    auto remote = create_voice_writer(dir.path(), ports::Voice::Remote);
    ASSERT_TRUE(own && remote);
    auto state = std::make_shared<CaptureState>(std::move(*own), std::move(*remote));

    constexpr int kChunks = 2'000;
    std::atomic<bool> writing_done{false};
    std::thread capture([state, &writing_done] {
        ChunkSink& sink = *state;
        for (int i = 0; i < kChunks; ++i) {
            const auto clock = static_cast<std::uint64_t>(i) * 10'000;  // crosses ten flushes
            sink.write_chunk({std::vector<std::int16_t>(160, static_cast<std::int16_t>(i)), clock,
                              i % 2 == 0 ? ports::Voice::Own : ports::Voice::Remote});
        }
        writing_done = true;
    });
    float loudest = 0;
    while (!writing_done) {
        const auto levels = take_voice_levels(*state);
        loudest = std::max({loudest, levels.own, levels.remote});
        auto guard = lock_capture_state(*state);
        EXPECT_FALSE(guard.content()->write_error.has_value());
    }
    capture.join();

    auto samples = finish_capture(*state, dir.path());
    ASSERT_TRUE(samples) << samples.error().text();
    EXPECT_EQ(samples->own, kChunks / 2 * 160u);
    EXPECT_EQ(samples->remote, kChunks / 2 * 160u);
    auto timing = recording_files::read_timing_file(dir / "remote_voice.timing");
    ASSERT_TRUE(timing);
    ASSERT_EQ(timing->size(), kChunks / 2u);
    EXPECT_EQ(timing->back(), (ports::TimingRecord{(kChunks - 1) * 10'000u, kChunks / 2 * 160u}));
    EXPECT_LE(loudest, 1.0f);
}

}  // namespace
}  // namespace sorvenda::capture
