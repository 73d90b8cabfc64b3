// A stop that the program's own end does not finish in time ends the process at the deadline; one
// that it finishes is not cut short. Each in a child process, as the program is one.

#include "app/stop_request.h"

#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <thread>

#include "testing/limits.h"

namespace sorvenda::app {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

struct Ended {
    std::optional<int> exit_code;  // none when ended by a signal or still running at the limit
    Clock::duration took{};
};

// Runs `body` in a child process and waits up to `limit` for it to end (killed after).
template <class Body>
Ended run_child(Body body, Clock::duration limit) {
    const auto started = Clock::now();
    const pid_t child = fork();
    if (child == 0) {
        body();
        _exit(99);
    }
    Ended ended;
    while (Clock::now() - started < limit) {
        int status = 0;
        if (waitpid(child, &status, WNOHANG) == child) {
            ended.took = Clock::now() - started;
            if (WIFEXITED(status))
                ended.exit_code = WEXITSTATUS(status);
            return ended;
        }
        std::this_thread::sleep_for(5ms);
    }
    kill(child, SIGKILL);
    waitpid(child, nullptr, 0);
    ended.took = Clock::now() - started;
    return ended;
}

TEST(StopDeadlineTest, AStopTheEndDoesNotFinishEndsTheProcessAtTheDeadline) {
    const auto ended = run_child(
        [] {
            const StopDeadline deadline;
            request_stop();
            // An end held up for good, as by a call that never returns.
            for (;;)
                pause();
        },
        kForcedEndDelay + sorvenda::testing::limits::scaled(20s));
    EXPECT_EQ(ended.exit_code, std::optional<int>(0));
    EXPECT_GE(ended.took, kForcedEndDelay);
    EXPECT_LT(ended.took, kForcedEndDelay + sorvenda::testing::limits::scaled(20s));
}

TEST(StopDeadlineTest, AnEndWithinTheDeadlineIsNotCutShort) {
    const auto ended = run_child(
        [] {
            {
                const StopDeadline deadline;
                request_stop();
                if (!stop_requested())
                    _exit(3);
                std::this_thread::sleep_for(100ms);
            }
            // The stop went with the program's run.
            _exit(stop_requested() ? 4 : 7);
        },
        kForcedEndDelay + sorvenda::testing::limits::scaled(20s));
    EXPECT_EQ(ended.exit_code, std::optional<int>(7));
}

TEST(StopDeadlineTest, WithoutADeadlineNothingIsStopping) {
    request_stop();
    EXPECT_FALSE(stop_requested());
}

}  // namespace
}  // namespace sorvenda::app
