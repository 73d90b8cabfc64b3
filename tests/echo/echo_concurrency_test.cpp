#include <atomic>
#include <thread>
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

// Runs that overlap share the state: each takes the canceller or builds its own, and one of them
// is left in the state at the end.
TEST(EchoCancellerStateConcurrency, OverlappingRunsEachGetACanceller) {
    sorvenda::testing::TempDir dir;
    const auto s = synthetic::make_synthetic_echo({.samples = 16000 * 2});
    sorvenda::testing::write_file_bytes(dir / "remote_voice.wav", wav_bytes(s.far));
    sorvenda::testing::write_file_bytes(dir / "own_voice.wav", wav_bytes(s.near));

    EchoCancellerState state;
    std::atomic<int> succeeded = 0;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            QuietReporter reporter;
            for (int run = 0; run < 3; ++run) {
                const auto output = dir / ("clean-" + std::to_string(t) + ".wav");
                if (remove_echo(state, dir / "own_voice.wav", dir / "remote_voice.wav", {}, {},
                                output, reporter))
                    ++succeeded;
            }
        });
    }
    for (auto& t : threads)
        t.join();
    EXPECT_EQ(succeeded.load(), 12);
    EXPECT_TRUE(state.holds_canceller());
}

}  // namespace
}  // namespace sorvenda::echo
