#include "shell/main_thread.h"

#include <glib.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace sorvenda::shell {
namespace {

using namespace std::chrono_literals;

std::atomic<int> polls{0};

gint counting_poll(GPollFD* fds, guint count, gint timeout_ms) {
    ++polls;
    return g_poll(fds, count, timeout_ms);
}

TEST(RunWhileServingMain, ServesTheLoopAndSleepsInItsPollUntilTheWorkEnds) {
    claim_main_thread();
    g_main_context_set_poll_func(nullptr, counting_poll);
    polls = 0;
    int answer = 0;
    run_while_serving_main([&answer] {
        answer = run_on_main([] { return 7; });
        // Work that hands the loop nothing: a loop that looked again and again would poll here.
        std::this_thread::sleep_for(300ms);
    });
    g_main_context_set_poll_func(nullptr, g_poll);
    EXPECT_EQ(answer, 7);
    EXPECT_LT(polls.load(), 10);
}

}  // namespace
}  // namespace sorvenda::shell
