/*
 * Exercises helpers that read process state from /proc and signal processes: parsing stat lines,
 * walking the process folder, waiting through a pidfd and killing by an environment entry. Parsing
 * is checked on fixed text, the rest on real forked children that a fixture kills and reaps after
 * each test. A child sets its name or environment only after the fork, so tests that depend on
 * these poll /proc first.
 */
#include "platform/proc.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/unique_fd.h"
#include "testing/limits.h"
#include "testing/proc.h"
#include "testing/wait.h"

namespace sorvenda::platform::proc {
namespace {

using namespace std::chrono_literals;
using sorvenda::testing::proc_file;

// A name may hold spaces and parentheses, so only the last ')' marks its end: "8 (x) T 1 1) Z 3 4
// 0 0" reads as state Z, parent 3, group 4, not as T, 1, 1. A parent of 2147483647 still fits,
// while 2147483648 and -1 give no result.
TEST(ProcStat, ReadsTheFieldsAfterTheLastParenthesis) {
    struct Case {
        std::string_view line;
        std::optional<Stat> stat;
    } cases[] = {
        {"42 (sleep) S 1 42 42 0 -1 4194560 100 0 0 0\n", Stat{'S', 1, 42}},
        {"7 (a b c) R 6 5 5 34816 7 4194304\n", Stat{'R', 6, 5}},
        {"8 (x) T 1 1) Z 3 4 0 0\n", Stat{'Z', 3, 4}},
        {"9 ((()) t 2 9\n", Stat{'t', 2, 9}},
        {"10 ( ) ) X 0 0 0\n", Stat{'X', 0, 0}},
        {"11 () S 2147483647 1", Stat{'S', 2147483647, 1}},
        {"12 (no end S 1 12", std::nullopt},
        {"13 (gone) ", std::nullopt},
        {"14 (short) S 1", std::nullopt},
        {"15 (sign) S -1 15", std::nullopt},
        {"16 (big) S 2147483648 16", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.line));
        const auto stat = parse_stat(c.line);
        ASSERT_EQ(stat.has_value(), c.stat.has_value());
        if (!stat)
            continue;
        EXPECT_EQ(stat->state, c.stat->state);
        EXPECT_EQ(stat->parent, c.stat->parent);
        EXPECT_EQ(stat->group, c.stat->group);
    }
    EXPECT_EQ(pid_of_name("123"), 123);
    // Zero stands for "not a pid"; the last name is all digits but too large for a 32-bit pid.
    for (const char* name : {"", ".", "self", "12a", "99999999999"})
        EXPECT_EQ(pid_of_name(name), 0) << name;
}

// A child that waits to be killed, its name and environment as given.
pid_t waiting_child(const char* name, const char* env_entry) {
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::prctl(PR_SET_NAME, name);
        char* argv[] = {const_cast<char*>("/bin/sleep"), const_cast<char*>("600"), nullptr};
        char* envp[] = {const_cast<char*>(env_entry), nullptr};
        // With an entry the child becomes sleep, and that entry is its whole environment; the exec
        // also replaces the name set above. Without one it stays a fork of the test, keeps its
        // name and pauses.
        if (env_entry != nullptr)
            ::execve("/bin/sleep", argv, envp);
        ::pause();
        ::_exit(0);
    }
    return pid;
}

class ProcChild : public ::testing::Test {
  protected:
    void TearDown() override {
        for (const pid_t pid : children_) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
        }
    }

    pid_t start(const char* name, const char* env_entry = nullptr) {
        const pid_t pid = waiting_child(name, env_entry);
        // A failed fork must not be stored: kill(-1, SIGKILL) at teardown would hit every process
        // the user may signal.
        if (pid > 0)
            children_.push_back(pid);
        return pid;
    }

    base::UniqueFd proc_fd_ = open_proc();
    std::vector<pid_t> children_;
};

TEST_F(ProcChild, TheWalkFindsAChildWhoseNameHoldsParenthesesAndItsStatReads) {
    ASSERT_TRUE(proc_fd_);
    // A started program must not inherit the folder.
    EXPECT_TRUE(::fcntl(proc_fd_.get(), F_GETFD) & FD_CLOEXEC);
    // At 14 characters the name fits the kernel's limit of 15, so it is not cut.
    const pid_t child = start("a) (b c) Z 9 9");
    ASSERT_GT(child, 0);
    ASSERT_TRUE(sorvenda::testing::wait_until([&] {
        const auto stat = read_stat(proc_fd_.get(), child);
        return proc_file(child, "comm") == "a) (b c) Z 9 9\n" && stat && stat->state == 'S';
    }));
    const auto stat = read_stat(proc_fd_.get(), child);
    ASSERT_TRUE(stat);
    EXPECT_EQ(stat->parent, ::getpid());
    EXPECT_EQ(stat->group, ::getpgrp());

    int seen = 0;
    EXPECT_TRUE(for_each_process(proc_fd_.get(), [&](pid_t pid) {
        seen += pid == child || pid == ::getpid();
        return true;
    }));
    EXPECT_EQ(seen, 2);
    // A visitor that answers false ends the walk at once; a second walk starts from the top.
    int visits = 0;
    // The first visit compares 1 < 1, which is already false.
    EXPECT_FALSE(for_each_process(proc_fd_.get(), [&](pid_t) { return ++visits < 1; }));
    EXPECT_EQ(visits, 1);
}

TEST_F(ProcChild, APidfdWaitsWithADeadlineAndReapsItsEndedChild) {
    const pid_t child = start("pidfd");
    ASSERT_GT(child, 0);
    auto pidfd = Pidfd::open(child);
    ASSERT_TRUE(pidfd) << pidfd.error();
    EXPECT_EQ(pidfd->wait_until(std::chrono::steady_clock::now() + 20ms), ETIMEDOUT);
    ASSERT_TRUE(pidfd->send_signal(SIGKILL));
    EXPECT_EQ(pidfd->wait_until(std::chrono::steady_clock::now() +
                                sorvenda::testing::limits::slow_wait()),
              0);
    pidfd->reap_if_ended_child();
    // An ended child not yet reaped would return its pid here; -1 with ECHILD shows it was reaped.
    EXPECT_EQ(::waitpid(child, nullptr, WNOHANG), -1);
    EXPECT_EQ(errno, ECHILD);
}

TEST_F(ProcChild, OnlyTheProcessesThatCarryTheMarkAreKilled) {
    ASSERT_TRUE(proc_fd_);
    // Unique to this test process: another run of the test may be looking at the same time.
    const std::string mark = "PROC_TEST_MARK=" + std::to_string(::getpid()) + "-1";
    // For pid 500 the mark ends in "500-1" and this one in "500-10", so matching a mere prefix
    // would kill the wrong child.
    const std::string longer = mark + "0";
    const pid_t marked = start("marked", mark.c_str());
    const pid_t near_miss = start("near", longer.c_str());
    const pid_t unmarked = start("unmarked");
    ASSERT_GT(marked, 0);
    ASSERT_GT(near_miss, 0);
    ASSERT_GT(unmarked, 0);
    // The mark is read from the environment of the exec: wait until both have executed.
    ASSERT_TRUE(sorvenda::testing::wait_until([&] {
        return proc_file(marked, "environ") == mark + '\0' &&
               proc_file(near_miss, "environ") == longer + '\0';
    }));

    const auto killed = kill_marked_processes(proc_fd_.get(), mark, SIGKILL);
    ASSERT_EQ(killed.size(), 1u);
    EXPECT_EQ(killed[0].wait_until(std::chrono::steady_clock::now() +
                                   sorvenda::testing::limits::slow_wait()),
              0);
    // With WNOHANG, waitid also returns 0 when nothing has ended, leaving si_pid at zero, so the
    // pid check below is what proves the end.
    siginfo_t info{};
    ASSERT_EQ(::waitid(P_PID, static_cast<id_t>(marked), &info, WEXITED | WNOHANG), 0);
    EXPECT_EQ(info.si_pid, marked);
    EXPECT_EQ(info.si_status, SIGKILL);
    for (const pid_t alive : {near_miss, unmarked})
        EXPECT_EQ(::kill(alive, 0), 0) << alive;
}

}  // namespace
}  // namespace sorvenda::platform::proc
