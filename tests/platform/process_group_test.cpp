#include <gtest/gtest.h>

#include <fcntl.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "base/unique_fd.h"
#include "platform/process_group.h"
#include "testing/limits.h"
#include "testing/proc.h"
#include "testing/temp_dir.h"
#include "testing/wait.h"

namespace sorvenda::platform {
namespace {

using namespace std::chrono_literals;
using ports::ChildCommand;
using ports::ChildOutput;
using ports::ChildProcess;
using sorvenda::testing::proc_file;
using sorvenda::testing::proc_group;
using sorvenda::testing::proc_state;
using sorvenda::testing::TempDir;
using sorvenda::testing::wait_until;
using sorvenda::testing::write_file_bytes;

// For tests of what the keeper does rather than of how soon it must answer: limits a loaded
// machine meets.
const KeeperLimits kPatient{.answer = sorvenda::testing::limits::slow_wait(),
                            .end = sorvenda::testing::limits::slow_wait(),
                            .leftovers = sorvenda::testing::limits::slow_wait()};

// Grandchildren whose parent has died come to the test process, where they can be looked at.
class Subreaper : public ::testing::Environment {
  public:
    void SetUp() override { ASSERT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0); }
};
const auto* const kSubreaper = ::testing::AddGlobalTestEnvironment(new Subreaper);

ChildCommand shell(std::string script) {
    return ChildCommand{"/bin/sh", {"-c", std::move(script)}};
}

std::string read_all(int fd) {
    std::string text;
    char buffer[512];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return text;
        text.append(buffer, static_cast<std::size_t>(n));
    }
}

// Reads one line, up to its line feed.
std::string read_line(int fd) {
    std::string line;
    char c = 0;
    while (::read(fd, &c, 1) == 1 && c != '\n')
        line.push_back(c);
    return line;
}

bool gone(pid_t pid) {
    const char state = proc_state(pid);
    return state == '?' || state == 'Z' || state == 'X';
}

// Reaps whatever came to the test process: keepers whose parent died, and with the keeper
// gone, the processes it would have ended.
void reap_adopted() {
    while (::waitpid(-1, nullptr, WNOHANG) > 0) {
    }
}

bool all_gone(const std::vector<pid_t>& pids) {
    reap_adopted();
    return std::ranges::all_of(pids, gone);
}

// Their states, one letter each, for a failure's message.
std::string states(const std::vector<pid_t>& pids) {
    std::string out;
    for (const pid_t pid : pids)
        out += proc_state(pid);
    return out;
}

// A forked process that runs `run` there, which hands four pids to the report it is given: they
// are sent back and the process waits, with what `run` holds alive, to be signalled. The pids
// are none when they did not all come back.
struct ForkedRun {
    pid_t pid = -1;
    std::optional<std::vector<pid_t>> pids;
};

template <class Run>
ForkedRun fork_run(Run run) {
    int fds[2];
    if (::pipe(fds) != 0)
        return {};
    const pid_t pid = ::fork();
    if (pid < 0) {
        ::close(fds[0]);
        ::close(fds[1]);
        return {};
    }
    if (pid == 0) {
        ::close(fds[0]);
        run([&](const std::vector<pid_t>& pids) {
            (void)!::write(fds[1], pids.data(), pids.size() * sizeof(pid_t));
            ::pause();
            ::_exit(0);
        });
        ::_exit(0);
    }
    ::close(fds[1]);
    std::vector<pid_t> pids(4, 0);
    const auto size = static_cast<ssize_t>(pids.size() * sizeof(pid_t));
    const bool told = ::read(fds[0], pids.data(), static_cast<std::size_t>(size)) == size;
    ::close(fds[0]);
    if (!told)
        return {pid, std::nullopt};
    return {pid, std::move(pids)};
}

// A program that starts a grandchild in its group, one that leaves the group with setsid(), and
// one whose parent ends after starting it with setsid(), and prints their pids.
std::string family(std::string_view then) {
    return "sleep 30 & echo $!; setsid sleep 30 & echo $!; sh -c 'setsid sleep 30 & echo $!'; " +
           std::string(then);
}

std::vector<pid_t> read_pids(int fd, int count) {
    std::vector<pid_t> pids;
    for (int i = 0; i < count; ++i) {
        const std::string line = read_line(fd);
        pids.push_back(line.empty() ? 0 : std::stoi(line));
    }
    return pids;
}

std::unique_ptr<ChildProcess> start(ProcessGroupStarter& starter, const ChildCommand& command,
                                    ChildOutput output = ChildOutput::pipe) {
    auto child = starter.start(command, output);
    EXPECT_TRUE(child.has_value()) << (child ? "" : child.error().text());
    return child ? std::move(*child) : nullptr;
}

std::optional<int> wait_exit(ChildProcess& child) {
    auto code = child.wait_for_exit(sorvenda::testing::limits::wait());
    EXPECT_TRUE(code.has_value());
    return code ? *code : std::nullopt;
}

TEST(ProcessGroup, ChildOutputIsReadAndItsEndIsTheExitCodeOrTheNegativeSignal) {
    struct Case {
        const char* script;
        std::string output;
        int code;
    };
    const Case cases[] = {
        {"printf 'a\\nb'; exit 3", "a\nb", 3},
        {"echo x; exit 0", "x\n", 0},
        {"kill -9 $$", "", -9},
        {"kill -TERM $$", "", -15},
    };
    ProcessGroupStarter starter;
    for (const auto& c : cases) {
        auto child = start(starter, shell(c.script));
        ASSERT_TRUE(child);
        auto out = child->take_output();
        EXPECT_FALSE(child->take_output()) << "handed over once";
        EXPECT_EQ(read_all(out.get()), c.output) << c.script;
        EXPECT_EQ(wait_exit(*child), std::optional<int>(c.code)) << c.script;
        EXPECT_EQ(wait_exit(*child), std::optional<int>(c.code)) << "the same answer again";
    }
}

TEST(ProcessGroup, ProgramsThatCannotRunGiveTheSystemsReason) {
    TempDir dir;
    const auto plain = dir / "plain";
    write_file_bytes(plain, "#!/bin/sh\n");
    ::chmod(plain.c_str(), 0644);
    ProcessGroupStarter starter;
    auto missing = starter.start({dir / "missing", {}}, ChildOutput::pipe);
    ASSERT_FALSE(missing.has_value());
    EXPECT_EQ(missing.error().os_code, ENOENT);
    // Root may read any file, but never executes one without an execute bit.
    auto not_executable = starter.start({plain, {}}, ChildOutput::null_device);
    ASSERT_FALSE(not_executable.has_value());
    EXPECT_EQ(not_executable.error().os_code, EACCES);
}

TEST(ProcessGroup, TheChildHasOnlyItsStandardStreamsAndLeadsAGroupOfItsOwn) {
    // A descriptor that would be inherited without the child's own closing.
    base::UniqueFd leaked(::open("/dev/null", O_RDONLY));
    ASSERT_TRUE(leaked);
    ProcessGroupStarter starter;
    // The shell's own descriptors, listed by another process so that listing opens none in it.
    auto child = start(starter, shell("ls -l /proc/$$/fd"));
    ASSERT_TRUE(child);
    const auto out = child->take_output();
    const std::string text = read_all(out.get());
    EXPECT_EQ(wait_exit(*child), std::optional<int>(0));
    std::istringstream lines(text);
    std::string line;
    std::vector<std::string> fds;
    while (std::getline(lines, line)) {
        const auto arrow = line.find(" -> ");
        if (arrow == std::string::npos)
            continue;
        const auto name = line.rfind(' ', arrow - 1);
        fds.push_back(line.substr(name + 1));
    }
    ASSERT_EQ(fds.size(), 3u) << text;
    EXPECT_EQ(fds[0], "0 -> /dev/null");
    EXPECT_TRUE(fds[1].starts_with("1 -> pipe:")) << fds[1];
    EXPECT_EQ(fds[2], "2 -> /dev/null");
}

TEST(ProcessGroup, NullDeviceOutputAndTheGroupId) {
    ProcessGroupStarter starter;
    auto child = start(starter, ChildCommand{"/bin/sleep", {"30"}}, ChildOutput::null_device);
    ASSERT_TRUE(child);
    EXPECT_FALSE(child->take_output());
    EXPECT_EQ(proc_group(child->pid()), std::optional<pid_t>(child->pid()));
    std::error_code ec;
    EXPECT_EQ(std::filesystem::read_symlink("/proc/" + std::to_string(child->pid()) + "/fd/1", ec),
              "/dev/null");
    EXPECT_EQ(child->wait_for_exit(20ms).value(), std::nullopt) << "still running";
    child->close_group();
    EXPECT_EQ(wait_exit(*child), std::optional<int>(-9));
}

TEST(ProcessGroup, PauseStopsEveryProcessOfTheProgramAndResumeContinuesThem) {
    ProcessGroupStarter starter(process_group_registry(), keeper::kMaxDescendants, kPatient);
    auto child =
        start(starter, shell("sleep 30 & echo $!; setsid sleep 30 & echo $!; exec sleep 30"));
    ASSERT_TRUE(child);
    const auto out = child->take_output();
    // In the group, and out of it.
    const auto descendants = read_pids(out.get(), 2);
    const pid_t leader = child->pid();
    // The leader has executed sleep once its command name says so.
    ASSERT_TRUE(wait_until(
        [&] { return proc_file(leader, "comm") == std::optional<std::string>("sleep\n"); }));
    const auto all_in = [&](char state) {
        return proc_state(leader) == state && proc_state(descendants[0]) == state &&
               proc_state(descendants[1]) == state;
    };
    const auto states = [&] {
        return std::string{proc_state(leader), proc_state(descendants[0]),
                           proc_state(descendants[1])};
    };
    ASSERT_TRUE(child->set_paused(true).has_value());
    EXPECT_TRUE(wait_until([&] { return all_in('T'); })) << states();
    ASSERT_TRUE(child->set_paused(false).has_value());
    EXPECT_TRUE(wait_until([&] { return all_in('S'); })) << states();

    // Closing kills them stopped too, the descendants that hold the pipe included.
    ASSERT_TRUE(child->set_paused(true).has_value());
    child->close_group();
    EXPECT_EQ(wait_exit(*child), std::optional<int>(-9));
    EXPECT_EQ(read_all(out.get()), "") << "every writer of the pipe is gone";
    EXPECT_TRUE(gone(descendants[0]) && gone(descendants[1])) << states();
    // Everything is gone and reaped: nothing is signalled, and nothing fails.
    EXPECT_TRUE(child->set_paused(false).has_value());
    child->close_group();
}

TEST(ProcessGroup, AGroupWhoseLeaderEndedIsStillKilledWhenClosed) {
    ProcessGroupStarter starter;
    auto child = start(starter, shell("sleep 30 & echo $!"));
    ASSERT_TRUE(child);
    const auto out = child->take_output();
    const pid_t grandchild = std::stoi(read_line(out.get()));
    EXPECT_EQ(wait_exit(*child), std::optional<int>(0));
    EXPECT_FALSE(gone(grandchild));
    EXPECT_TRUE(child->set_paused(true).has_value());
    EXPECT_TRUE(child->set_paused(false).has_value());
    child->close_group();
    EXPECT_TRUE(gone(grandchild));
}

TEST(ProcessGroup, DroppingTheChildKillsAndReapsItsGroup) {
    ProcessGroupStarter starter;
    pid_t leader = 0;
    {
        auto child = start(starter, ChildCommand{"/bin/sleep", {"30"}});
        ASSERT_TRUE(child);
        leader = child->pid();
    }
    EXPECT_EQ(proc_state(leader), '?') << "reaped already";
}

TEST(ProcessGroup, TheChildDiesWithTheThreadThatStartedIt) {
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    const pid_t middle = ::fork();
    ASSERT_GE(middle, 0);
    if (middle == 0) {
        ::close(fds[0]);
        ProcessGroupStarter starter;
        auto child = starter.start({"/bin/sleep", {"30"}}, ChildOutput::null_device);
        const pid_t pid = child ? (*child)->pid() : 0;
        (void)!::write(fds[1], &pid, sizeof pid);
        ::_exit(0);  // without closing the group
    }
    ::close(fds[1]);
    pid_t sleeper = 0;
    ASSERT_EQ(::read(fds[0], &sleeper, sizeof sleeper), static_cast<ssize_t>(sizeof sleeper));
    ::close(fds[0]);
    ::waitpid(middle, nullptr, 0);
    ASSERT_GT(sleeper, 0);
    EXPECT_TRUE(wait_until([&] { return all_gone({sleeper}); })) << proc_state(sleeper);
}

// How the run of a program ends, short of the end of the process that started it.
enum class RunEnd { exits, closed, dropped, kill_all, thread_ends };

TEST(ProcessGroup, NothingTheProgramStartedOutlivesTheRun) {
    const std::pair<RunEnd, const char*> ends[] = {{RunEnd::exits, "the program exits"},
                                                   {RunEnd::closed, "closed"},
                                                   {RunEnd::dropped, "dropped"},
                                                   {RunEnd::kill_all, "the registry kills all"},
                                                   {RunEnd::thread_ends, "its thread ends"}};
    for (const auto& [end, name] : ends) {
        SCOPED_TRACE(name);
        ProcessGroupRegistry registry;
        ProcessGroupStarter starter(registry);
        std::unique_ptr<ChildProcess> child;
        base::UniqueFd out;
        std::vector<pid_t> pids;
        bool started = false;
        const auto begin = [&] {
            child =
                start(starter, shell(family(end == RunEnd::exits ? "exit 0" : "exec sleep 30")));
            if (!child)
                return;
            out = child->take_output();
            pids = read_pids(out.get(), 3);
            started = std::ranges::none_of(pids, gone);
            pids.push_back(child->pid());
        };
        if (end == RunEnd::thread_ends)
            std::thread(begin).join();
        else
            begin();
        ASSERT_TRUE(child);
        ASSERT_EQ(pids.size(), 4u);
        ASSERT_TRUE(started);
        switch (end) {
            case RunEnd::exits:
                EXPECT_EQ(wait_exit(*child), std::optional<int>(0));
                child->close_group();
                break;
            case RunEnd::closed:
                child->close_group();
                EXPECT_EQ(wait_exit(*child), std::optional<int>(-9));
                break;
            case RunEnd::dropped:
                child.reset();
                break;
            case RunEnd::kill_all:
                registry.kill_all();
                EXPECT_EQ(wait_exit(*child), std::optional<int>(-9));
                break;
            case RunEnd::thread_ends:
                break;
        }
        EXPECT_TRUE(wait_until([&] { return all_gone(pids); })) << states(pids);
        child.reset();
    }
}

TEST(ProcessGroup, NothingTheProgramStartedOutlivesTheProcessThatStartedIt) {
    for (const int signal : {SIGKILL, SIGTERM}) {
        SCOPED_TRACE(signal);
        const ForkedRun middle = fork_run([](const auto& report) {
            ProcessGroupStarter starter;
            auto child = starter.start(shell(family("exec sleep 30")), ChildOutput::pipe);
            std::vector<pid_t> pids(4, 0);
            if (child) {
                const auto out = (*child)->take_output();
                pids = read_pids(out.get(), 3);
                pids.push_back((*child)->pid());
            }
            report(pids);
        });
        ASSERT_GE(middle.pid, 0);
        ASSERT_TRUE(middle.pids);
        const std::vector<pid_t>& pids = *middle.pids;
        for (const pid_t pid : pids)
            ASSERT_FALSE(pid <= 0 || gone(pid)) << pid;
        ::kill(middle.pid, signal);
        ::waitpid(middle.pid, nullptr, 0);
        EXPECT_TRUE(wait_until([&] { return all_gone(pids); })) << states(pids);
    }
}

// Reaped as well as ended: the starter reaps what it ends, nothing is left to the test.
bool all_reaped(const std::vector<pid_t>& pids) {
    return std::ranges::all_of(pids, [](pid_t pid) { return proc_state(pid) == '?'; });
}

TEST(ProcessGroup, AProgramThatStopsOrKillsItsKeeperLeavesNothingBehind) {
    for (const char* signal : {"STOP", "KILL"}) {
        SCOPED_TRACE(signal);
        ProcessGroupRegistry registry;
        // A stopped keeper is given up at the usual limit; what it left may take long to end.
        ProcessGroupStarter starter(registry, keeper::kMaxDescendants,
                                    {.leftovers = sorvenda::testing::limits::slow_wait()});
        auto child = start(starter, shell(family(std::string("echo $PPID; kill -") + signal +
                                                 " $PPID; exec sleep 30")));
        ASSERT_TRUE(child);
        const auto out = child->take_output();
        auto pids = read_pids(out.get(), 4);
        const pid_t keeper = pids.back();
        pids.push_back(child->pid());
        ASSERT_TRUE(wait_until([&] {
            const char state = proc_state(keeper);
            return state == 'T' || state == 'Z' || state == '?';
        }));
        std::atomic<bool> closed{false};
        std::thread closing([&] {
            // A killed keeper is noticed by any wait; a stopped one answers no request.
            (void)child->wait_for_exit(
                std::string_view(signal) == "KILL" ? sorvenda::testing::limits::scaled(5s) : 0ms);
            child->close_group();
            closed = true;
        });
        const bool answered = wait_until([&] { return closed.load(); });
        if (!answered)
            ::kill(keeper, SIGCONT);
        closing.join();
        EXPECT_TRUE(answered);
        EXPECT_TRUE(wait_until([&] { return all_reaped(pids); })) << states(pids);
        child.reset();
        reap_adopted();
    }
}

// A listener for the setpgid calls of this thread and its children that name another process,
// as the keeper's for its program: each waits until the listener answers it. None when the kernel
// refuses one.
base::UniqueFd hold_setpgid_of_others() {
    sock_filter filter[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_setpgid, 0, 3),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, args[0])),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, 0, 1, 0),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_USER_NOTIF),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
    };
    const sock_fprog program{.len = static_cast<unsigned short>(std::size(filter)),
                             .filter = filter};
    if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0)
        return {};
    return base::UniqueFd(static_cast<int>(::syscall(SYS_seccomp, SECCOMP_SET_MODE_FILTER,
                                                     SECCOMP_FILTER_FLAG_NEW_LISTENER, &program)));
}

// A held call: who made it and its first argument, and its id for the answer.
struct HeldCall {
    std::uint64_t id = 0;
    pid_t caller = 0;
    pid_t first = 0;
};

std::optional<HeldCall> take_held_call(int listener) {
    pollfd item{.fd = listener, .events = POLLIN, .revents = 0};
    if (::poll(&item, 1, static_cast<int>(sorvenda::testing::limits::wait().count())) != 1)
        return std::nullopt;
    seccomp_notif_sizes sizes{};
    if (::syscall(SYS_seccomp, SECCOMP_GET_NOTIF_SIZES, 0, &sizes) != 0)
        return std::nullopt;
    // The kernel's record may be larger than this header's.
    std::vector<std::byte> buffer(
        std::max<std::size_t>(sizes.seccomp_notif, sizeof(seccomp_notif)));
    auto* notice = reinterpret_cast<seccomp_notif*>(buffer.data());
    if (::ioctl(listener, SECCOMP_IOCTL_NOTIF_RECV, notice) != 0)
        return std::nullopt;
    return HeldCall{notice->id, static_cast<pid_t>(notice->pid),
                    static_cast<pid_t>(notice->data.args[0])};
}

// Lets the held call go on. It may be gone already: a signal takes it back.
void let_go(int listener, std::uint64_t id) {
    seccomp_notif_sizes sizes{};
    if (::syscall(SYS_seccomp, SECCOMP_GET_NOTIF_SIZES, 0, &sizes) != 0)
        return;
    std::vector<std::byte> buffer(
        std::max<std::size_t>(sizes.seccomp_notif_resp, sizeof(seccomp_notif_resp)));
    auto* answer = reinterpret_cast<seccomp_notif_resp*>(buffer.data());
    answer->id = id;
    answer->flags = SECCOMP_USER_NOTIF_FLAG_CONTINUE;
    (void)::ioctl(listener, SECCOMP_IOCTL_NOTIF_SEND, answer);
}

// The keeper is held in its setpgid of the program, before it has told of the program, and then
// stopped, as a program (or anything else) may stop it: the program must not have run meanwhile,
// and the start ends, failing, instead of waiting for the keeper for ever.
TEST(ProcessGroup, AKeeperStoppedBeforeItToldOfItsProgramFailsTheStartAndNothingRan) {
    ProcessGroupRegistry registry;
    ProcessGroupStarter starter(registry);
    std::atomic<int> listener{-1};
    std::atomic<bool> returned{false};
    int start_error = 0;  // written before `returned`
    std::thread starting([&] {
        const base::UniqueFd held = hold_setpgid_of_others();
        listener = held ? held.get() : -2;
        if (held) {
            auto child = starter.start({"/bin/sleep", {"30"}}, ChildOutput::null_device);
            start_error = child ? 0 : child.error().os_code;
        }
        returned = true;
        // The listener stays open until the start has returned: the main thread is done with it.
    });
    ASSERT_TRUE(wait_until([&] { return listener != -1; }));
    if (listener == -2) {
        starting.join();
        GTEST_SKIP() << "this kernel gives no seccomp listener";
    }
    const auto call = take_held_call(listener);
    EXPECT_TRUE(call);
    pid_t keeper = 0;
    pid_t program = 0;
    if (call) {
        keeper = call->caller;
        program = call->first;
        const auto executed = [&] {
            return proc_file(program, "comm") == std::optional<std::string>("sleep\n");
        };
        const auto waiting = [&] {
            const auto now = proc_file(program, "syscall");
            return now && now->starts_with(std::to_string(SYS_read) + " ");
        };
        EXPECT_TRUE(wait_until([&] { return executed() || waiting(); }));
        EXPECT_FALSE(executed()) << "the program ran before its keeper had told of it";
        ::kill(keeper, SIGSTOP);
        let_go(listener, call->id);
        EXPECT_TRUE(wait_until([&] { return proc_state(keeper) == 'T'; }));
    }
    const bool ended = wait_until([&] { return returned.load(); });
    if (!ended && keeper > 0)
        ::kill(keeper, SIGKILL);
    starting.join();
    EXPECT_TRUE(ended) << "the start waited for its stopped keeper";
    EXPECT_EQ(start_error, ECHILD);
    EXPECT_EQ(proc_state(keeper), '?') << "the keeper is reaped";
    EXPECT_TRUE(wait_until([&] { return all_gone({program}); })) << proc_state(program);
    reap_adopted();
}

// The application is no subreaper (the orphans of what GLib, WebKit or the launched desktop
// programs start would stay its zombies): what a lost keeper leaves goes elsewhere, here to the
// test process, and is still found by its mark and ended.
TEST(ProcessGroup, WhatALostKeeperLeavesEndsAlsoWhenTheStarterIsNoSubreaper) {
    for (const char* signal : {"STOP", "KILL"}) {
        SCOPED_TRACE(signal);
        const ForkedRun starter_process = fork_run([signal](const auto& report) {
            ::prctl(PR_SET_CHILD_SUBREAPER, 0);
            ProcessGroupStarter starter;
            auto child = starter.start(
                shell(family(std::string("kill -") + signal + " $PPID; exec sleep 30")),
                ChildOutput::pipe);
            std::vector<pid_t> pids(4, 0);
            if (child) {
                const auto out = (*child)->take_output();
                pids = read_pids(out.get(), 3);
                pids.push_back((*child)->pid());
                (void)(*child)->wait_for_exit(std::string_view(signal) == "KILL"
                                                  ? sorvenda::testing::limits::scaled(5s)
                                                  : 200ms);
                (*child)->close_group();
            }
            // Told once the run has ended.
            report(pids);
        });
        ASSERT_GE(starter_process.pid, 0);
        EXPECT_TRUE(starter_process.pids);
        if (starter_process.pids) {
            const std::vector<pid_t>& pids = *starter_process.pids;
            EXPECT_TRUE(std::ranges::none_of(pids, [](pid_t pid) { return pid <= 0; }));
            EXPECT_TRUE(wait_until([&] { return all_gone(pids); })) << states(pids);
        }
        ::kill(starter_process.pid, SIGKILL);
        ::waitpid(starter_process.pid, nullptr, 0);
        reap_adopted();
    }
}

TEST(ProcessGroup, MoreDescendantsThanTheKeeperFollowsAreEndedAndLogged) {
    ProcessGroupRegistry registry;
    // The keeper itself, the program and two more.
    ProcessGroupStarter starter(registry, 4);
    std::string script;
    for (int i = 0; i < 5; ++i)
        script += "sleep 30 & echo $!; ";
    auto child = start(starter, shell(script + "exec sleep 30"));
    ASSERT_TRUE(child);
    const auto out = child->take_output();
    auto pids = read_pids(out.get(), 5);
    pids.push_back(child->pid());
    ::testing::internal::CaptureStderr();
    const auto paused = child->set_paused(true);
    EXPECT_TRUE(wait_until([&] { return all_reaped(pids); }))
        << proc_state(pids[0]) << proc_state(pids[4]) << proc_state(pids[5]);
    child->close_group();
    const std::string log = ::testing::internal::GetCapturedStderr();
    EXPECT_TRUE(paused.has_value());
    EXPECT_NE(log.find("外部プログラムのプロセスが 4 個を超えたので、アプリが終わらせます"),
              std::string::npos)
        << log;
    child.reset();
    reap_adopted();
}

TEST(ProcessGroup, KillingAllEndsEveryLiveGroupAndRefusesLaterStarts) {
    ProcessGroupRegistry registry;
    ProcessGroupStarter starter(registry);
    auto first = start(starter, ChildCommand{"/bin/sleep", {"30"}});
    auto second = start(starter, shell("sleep 30 & echo $!; exec sleep 30"));
    ASSERT_TRUE(first && second);
    const auto out = second->take_output();
    const pid_t grandchild = std::stoi(read_line(out.get()));
    registry.kill_all();
    EXPECT_EQ(wait_exit(*first), std::optional<int>(-9));
    EXPECT_EQ(wait_exit(*second), std::optional<int>(-9));
    EXPECT_TRUE(wait_until([&] { return gone(grandchild); }));
    auto late = starter.start({"/bin/sleep", {"30"}}, ChildOutput::null_device);
    ASSERT_FALSE(late.has_value());
    EXPECT_EQ(late.error().os_code, ECANCELED);
}

}  // namespace
}  // namespace sorvenda::platform
