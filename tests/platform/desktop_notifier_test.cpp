/*
 * Tests DesktopNotifier from outside, by what a notification daemon records and by what the
 * process prints. Each test body runs in a forked child whose output and exit code come back in a
 * ChildResult, and the parent does the checking. One test asks a mock daemon which calls it
 * received; the other two point the session bus address at a socket that stays silent or at a path
 * where nobody listens, and count the failure lines on standard error.
 */
#include <gtest/gtest.h>

#include <gio/gio.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "platform/desktop_notifier.h"
#include "testing/limits.h"
#include "testing/temp_dir.h"

namespace sorvenda::platform {
namespace {

using sorvenda::testing::TempDir;

struct ChildResult {
    int exit_code = -1;  // -1 when the child did not exit normally
    std::string out;
    std::string err;
};

// GLib keeps one session-bus connection per process, and libnotify its own state: every case runs
// in a child of its own, which reports on its standard output and error.
ChildResult run_in_child(const std::function<int()>& body) {
    std::array<int, 2> out{-1, -1}, err{-1, -1};
    if (::pipe(out.data()) != 0 || ::pipe(err.data()) != 0)
        return {};
    // Text still buffered at the fork would be copied into the child and flushed there a second
    // time, into the captured pipe.
    std::fflush(nullptr);
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(out[1], STDOUT_FILENO);
        ::dup2(err[1], STDERR_FILENO);
        for (int fd : {out[0], out[1], err[0], err[1]})
            ::close(fd);
        ::alarm(30);  // a call that blocks for good ends the child instead of the test run
        const int code = body();
        // _exit skips the flushing of stdio buffers, so it is done by hand. It also keeps the
        // child from running the exit handlers inherited from the test program.
        std::fflush(nullptr);
        ::_exit(code);
    }
    ::close(out[1]);
    ::close(err[1]);
    // The parent has to give up its own write ends before reading: a pipe reports its end only
    // when no write end is open anywhere, and the loop below would otherwise never finish.
    ChildResult result;
    std::array<pollfd, 2> fds{pollfd{out[0], POLLIN, 0}, pollfd{err[0], POLLIN, 0}};
    int open_pipes = 2;
    // Both pipes are drained together. Reading one to its end first could leave the child blocked
    // on the other once that was full.
    while (open_pipes > 0 && ::poll(fds.data(), fds.size(), -1) > 0) {
        for (std::size_t i = 0; i < fds.size(); ++i) {
            // Any event leads to a read, including a hang-up without data, where read returns 0
            // and the pipe is closed below.
            if (fds[i].fd < 0 || fds[i].revents == 0)
                continue;
            char buffer[4096];
            const ssize_t got = ::read(fds[i].fd, buffer, sizeof buffer);
            if (got <= 0) {
                ::close(fds[i].fd);
                // poll ignores entries with a negative descriptor, so the array can keep its size
                // and index 0 stays standard output.
                fds[i].fd = -1;
                --open_pipes;
            } else {
                (i == 0 ? result.out : result.err).append(buffer, static_cast<std::size_t>(got));
            }
        }
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    // A child ended by a signal, such as the one from alarm, leaves exit_code at -1.
    if (WIFEXITED(status))
        result.exit_code = WEXITSTATUS(status);
    return result;
}

// A line counts when its newline is found, so text after the last newline is dropped: "a\nb" gives
// just "a".
std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
        lines.push_back(text.substr(start, end - start));
    return lines;
}

// Standard output is a pipe in the child and so fully buffered; flushing at once keeps the text
// even if a signal ends the child later.
void say(const char* text) {
    std::fputs(text, stdout);
    std::fflush(stdout);
}

// The stand-in daemon's record of its method calls, through its mock interface.
GVariant* call_mock(GDBusConnection* bus, const char* method, const GVariantType* reply_type) {
    // Returns null on failure, with the error details discarded; otherwise the caller owns the
    // reply. The limit of 10000 ms is shorter than the child's 30-second alarm, so a stuck call
    // can still be reported through the exit code.
    return g_dbus_connection_call_sync(bus, "org.freedesktop.Notifications",
                                       "/org/freedesktop/Notifications",
                                       "org.freedesktop.DBus.Mock", method, nullptr, reply_type,
                                       G_DBUS_CALL_FLAGS_NONE, 10000, nullptr, nullptr);
}

// Each argument sits in the array as a boxed variant, so it is unwrapped twice. Both steps hand
// over a reference to release, and the string is copied first because its bytes belong to the
// variant. The argument must be a string.
std::string string_arg(GVariant* args, std::size_t index) {
    GVariant* boxed = g_variant_get_child_value(args, index);
    GVariant* value = g_variant_get_variant(boxed);
    std::string text = g_variant_get_string(value, nullptr);
    g_variant_unref(value);
    g_variant_unref(boxed);
    return text;
}

// Writes one line "app|icon|summary|body" per Notify call the daemon received.
int print_notify_calls(GDBusConnection* bus) {
    // The reply is a tuple around one array, and each element holds a number, the method name and
    // an array of boxed arguments. Hence child 1 is the name and child 2 the arguments.
    GVariant* reply = call_mock(bus, "GetCalls", G_VARIANT_TYPE("(a(tsav))"));
    if (reply == nullptr)
        return 3;
    GVariant* calls = g_variant_get_child_value(reply, 0);
    for (gsize i = 0; i < g_variant_n_children(calls); ++i) {
        GVariant* call = g_variant_get_child_value(calls, i);
        GVariant* name = g_variant_get_child_value(call, 1);
        GVariant* args = g_variant_get_child_value(call, 2);
        if (std::strcmp(g_variant_get_string(name, nullptr), "Notify") == 0) {
            // Argument 1 of Notify is the numeric id of a notification to replace, which
            // string_arg cannot read, so it is passed over.
            std::printf("%s|%s|%s|%s\n", string_arg(args, 0).c_str(), string_arg(args, 2).c_str(),
                        string_arg(args, 3).c_str(), string_arg(args, 4).c_str());
        }
        g_variant_unref(args);
        g_variant_unref(name);
        g_variant_unref(call);
    }
    g_variant_unref(calls);
    g_variant_unref(reply);
    return 0;
}

TEST(DesktopNotifier, TheNotificationServerReceivesEveryNotificationInOrder) {
    if (std::getenv("DBUS_SESSION_BUS_ADDRESS") == nullptr)
        GTEST_SKIP() << "needs the stand-in daemon: run under run-with-notification-daemon";
    const ChildResult child = run_in_child([] {
        GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
        if (bus == nullptr)
            return 2;
        // The daemon outlives this child, so calls it recorded earlier are cleared before
        // counting.
        if (GVariant* cleared = call_mock(bus, "ClearCalls", nullptr))
            g_variant_unref(cleared);
        {
            DesktopNotifier notifier;
            notifier.notify("録音を止めました", "会議「週次定例」の文字起こしを始めます");
            notifier.notify("second", "");
            notifier.notify("third", "with | bar");
        }  // the destructor shows what is still queued
        const int code = print_notify_calls(bus);
        g_object_unref(bus);
        return code;
    });
    EXPECT_EQ(child.exit_code, 0) << child.err;
    EXPECT_EQ(child.err, "");
    EXPECT_EQ(
        lines_of(child.out),
        (std::vector<std::string>{
            "Sorvenda|jp.sorvenda.app|録音を止めました|会議「週次定例」の文字起こしを始めます",
            "Sorvenda|jp.sorvenda.app|second|",
            "Sorvenda|jp.sorvenda.app|third|with | bar",
        }));
}

// A socket that takes connections but never speaks D-Bus: whoever talks to it waits.
int listen_silently(const std::string& path) {
    // The kernel completes connections up to the backlog by itself, so a client can connect and
    // send before anyone calls accept.
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    if (fd < 0 || ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(fd, 4) != 0)
        return -1;
    return fd;
}

TEST(DesktopNotifier, NotifyReturnsWhileTheServerHasNotAnsweredAndEachFailureIsOneLine) {
    TempDir folder;
    const std::string socket_path = (folder / "bus").string();
    const ChildResult child = run_in_child([&] {
        const int listener = listen_silently(socket_path);
        if (listener < 0)
            return 2;
        ::setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + socket_path).c_str(), 1);
        {
            DesktopNotifier notifier(std::chrono::milliseconds(0));
            // Nobody has accepted a connection yet, so reaching the "returned" line shows that
            // notify does not wait for the bus.
            for (const char* title : {"one", "two", "three"})
                notifier.notify(title, "body");
            say("returned\n");
            // Only now does the bus take the worker's connection.
            pollfd waiting{listener, POLLIN, 0};
            const auto limit = sorvenda::testing::limits::scaled(std::chrono::seconds(20));
            // poll takes milliseconds, so limit has to be in that unit. Anything but 1 means that
            // no connection arrived in time.
            if (::poll(&waiting, 1, static_cast<int>(limit.count())) != 1)
                return 3;
            // Both sockets are closed while the notifier is still alive. The connection under way
            // then breaks instead of waiting for an answer, and the failures are written before
            // the child exits.
            const int connection = ::accept(listener, nullptr, nullptr);
            say("connected\n");
            ::close(connection);
            ::close(listener);
        }
        return 0;
    });
    EXPECT_EQ(child.exit_code, 0) << child.err;
    EXPECT_EQ(child.out, "returned\nconnected\n");
    const auto lines = lines_of(child.err);
    ASSERT_EQ(lines.size(), 3u) << child.err;
    // The prefix is 26 bytes in UTF-8, eight characters of three bytes plus a colon and a space,
    // so a longer line must carry a reason after it.
    for (const std::string& line : lines)
        EXPECT_TRUE(line.starts_with("通知を出せません: ") && line.size() > 26) << line;
}

TEST(DesktopNotifier, WithoutANotificationServerTheFailureIsLogged) {
    TempDir folder;
    // No socket is ever made at this path, so connecting fails at once, unlike with the silent
    // listener.
    const std::string dead = "unix:path=" + (folder / "nobody-listens").string();
    const ChildResult child = run_in_child([&] {
        ::setenv("DBUS_SESSION_BUS_ADDRESS", dead.c_str(), 1);
        {
            DesktopNotifier notifier;
            notifier.notify("title", "body");
            say("returned\n");
        }
        return 0;
    });
    EXPECT_EQ(child.exit_code, 0) << child.err;
    EXPECT_EQ(child.out, "returned\n");
    const auto lines = lines_of(child.err);
    // One notification must give exactly one line, written by the time the notifier's scope has
    // ended and the child exits.
    ASSERT_EQ(lines.size(), 1u) << child.err;
    EXPECT_TRUE(lines[0].starts_with("通知を出せません: ")) << lines[0];
}

}  // namespace
}  // namespace sorvenda::platform
