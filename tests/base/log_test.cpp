/*
 * Checks the text of a log line and that the logger puts it on standard error whole.
 * format_log_line is tested directly, while the logger tests catch what really reaches the
 * descriptor. The threaded test swaps standard error for a pipe and then has to undo this in a
 * strict order: writers joined, standard error restored, reader joined.
 */
#include "base/log.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include <cstddef>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace sorvenda::base {
namespace {

constexpr Logger kLog{"base"};

TEST(Log, LineIsTheTextAndANewlineWhateverTheModuleAndLevel) {
    struct Case {
        LogEvent event;
        std::string_view line;
    };
    // Module and level leave no trace in the line. The last case gives its length explicitly, so
    // the NUL inside the text is kept instead of ending it.
    const Case cases[] = {
        {{"app", LogLevel::error, "録音を自動で止められません: 空き容量がありません"},
         "録音を自動で止められません: 空き容量がありません\n"},
        {{"shell", LogLevel::info, "command task failed: unknown exception"},
         "command task failed: unknown exception\n"},
        {{"platform", LogLevel::warning, ""}, "\n"},
        {{"", LogLevel::warning, std::string_view("a\0b", 3)}, std::string_view("a\0b\n", 4)},
    };
    for (const Case& c : cases)
        EXPECT_EQ(format_log_line(c.event), c.line) << c.event.text;
}

TEST(Log, LoggerWritesOneFormattedLineToStandardError) {
    constexpr std::string_view kTemplate = "音声を自動で消せません（会議 {}）: {}";
    ::testing::internal::CaptureStderr();
    kLog.warning("音声を自動で消せません（会議 {}）: {}", 7, "使用中です");
    // A template that is not a compile-time constant goes through fmt::runtime, which moves the
    // format check to run time.
    kLog.error(fmt::runtime(kTemplate), 8, std::string("権限がありません"));
    kLog.info("{} を含む文", "括弧");
    // A lone string is written as it is, so braces in a finished message are not taken for
    // placeholders.
    kLog.info(std::string("そのままの文 {}"));
    // A malformed runtime template loses its line and throws nothing into the caller.
    kLog.error(fmt::runtime("閉じない {"), 1);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "音声を自動で消せません（会議 7）: 使用中です\n"
              "音声を自動で消せません（会議 8）: 権限がありません\n"
              "括弧 を含む文\n"
              "そのままの文 {}\n");
}

// Standard error on a pipe, drained by a reader: a line longer than the pipe's buffer goes out in
// several writes, so only the logger's lock keeps other threads' lines out of its middle.
TEST(Log, LinesFromManyThreadsNeverInterleave) {
    // That makes 64 lines and 8 MiB in all.
    constexpr int kThreads = 8;
    constexpr int kLinesPerThread = 8;
    constexpr std::size_t kLineBytes = 128 * 1024;

    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    const int saved_stderr = ::dup(STDERR_FILENO);
    ASSERT_GE(saved_stderr, 0);
    // Once fds[1] is closed, standard error is the last write end of the pipe. Restoring it later
    // therefore closes the pipe and gives the reader its end of file; another open copy would
    // leave the reader waiting for ever.
    ASSERT_GE(::dup2(fds[1], STDERR_FILENO), 0);
    ::close(fds[1]);

    std::string received;
    // The reader must already be running while the writers write, since a full pipe blocks them
    // until somebody drains it.
    std::thread reader([&] {
        char buffer[65536];
        for (;;) {
            const ssize_t n = ::read(fds[0], buffer, sizeof buffer);
            if (n <= 0)
                return;
            received.append(buffer, static_cast<std::size_t>(n));
        }
    });
    {
        // Leaving this scope joins the jthreads, so standard error is not put back while lines are
        // still being written.
        std::vector<std::jthread> writers;
        for (int t = 0; t < kThreads; ++t) {
            writers.emplace_back([t] {
                // A thread writes a single letter of its own, so a line shows who wrote it and a
                // foreign byte stands out.
                const std::string text(kLineBytes, static_cast<char>('a' + t));
                for (int i = 0; i < kLinesPerThread; ++i)
                    kLog.warning(text);
            });
        }
    }
    ::dup2(saved_stderr, STDERR_FILENO);
    ::close(saved_stderr);
    // After the join received belongs to this thread alone and needs no lock.
    reader.join();
    ::close(fds[0]);

    std::vector<int> lines_of(kThreads, 0);
    std::size_t at = 0;
    int lines = 0;
    while (at < received.size()) {
        const std::size_t end = received.find('\n', at);
        ASSERT_NE(end, std::string::npos) << "the last line has no newline";
        const std::string_view line(received.data() + at, end - at);
        // The length finds lines that were split or run together; the check after it finds mixed
        // letters in a line of the right length.
        ASSERT_EQ(line.size(), kLineBytes) << "line " << lines;
        ASSERT_EQ(line.find_first_not_of(line.front()), std::string_view::npos)
            << "line " << lines << " holds bytes of another thread's line";
        ++lines_of[line.front() - 'a'];
        ++lines;
        at = end + 1;
    }
    for (int t = 0; t < kThreads; ++t)
        EXPECT_EQ(lines_of[t], kLinesPerThread) << "thread " << t;
}

}  // namespace
}  // namespace sorvenda::base
