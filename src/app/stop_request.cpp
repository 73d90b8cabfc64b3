#include "app/stop_request.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>

namespace sorvenda::app {
namespace {

std::atomic<bool> g_stop_requested{false};
// The write end of the live StopDeadline's pipe, or -1.
std::atomic<int> g_wake_fd{-1};

constexpr char kStopByte = 's';
constexpr char kQuitByte = 'q';

static_assert(std::atomic<bool>::is_always_lock_free && std::atomic<int>::is_always_lock_free,
              "a signal handler may only touch lock-free atomics");

void write_byte(int fd, char byte) {
    while (::write(fd, &byte, 1) < 0 && errno == EINTR) {
    }
}

// The next byte, or none once `timeout_ms` (-1: no limit) has passed.
int read_byte(int fd, int timeout_ms) {
    pollfd p{fd, POLLIN, 0};
    for (;;) {
        const int ready = ::poll(&p, 1, timeout_ms);
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready <= 0)
            return ready == 0 ? -1 : kQuitByte;
        char byte = 0;
        const ssize_t got = ::read(fd, &byte, 1);
        if (got < 0 && errno == EINTR)
            continue;
        return got == 1 ? byte : kQuitByte;
    }
}

}  // namespace

void request_stop() noexcept {
    const int fd = g_wake_fd.load();
    if (fd < 0 || g_stop_requested.exchange(true))
        return;
    write_byte(fd, kStopByte);
}

bool stop_requested() noexcept {
    return g_stop_requested.load();
}

StopDeadline::StopDeadline() {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0)
        return;
    wake_read_.reset(fds[0]);
    wake_write_.reset(fds[1]);
    g_stop_requested.store(false);
    g_wake_fd.store(wake_write_.get());
    watcher_ = std::thread([fd = wake_read_.get()] {
        for (;;) {
            const int byte = read_byte(fd, -1);
            if (byte != kStopByte)
                return;
            if (read_byte(fd, static_cast<int>(kForcedEndDelay.count())) != -1)
                return;
            // No formatting, no lock: another thread may hold any of them.
            constexpr char kLine[] = "終了に時間がかかりすぎたので、ここで終了します\n";
            (void)!::write(STDERR_FILENO, kLine, sizeof kLine - 1);
            ::_exit(0);
        }
    });
}

StopDeadline::~StopDeadline() {
    g_wake_fd.store(-1);
    g_stop_requested.store(false);
    if (watcher_.joinable()) {
        write_byte(wake_write_.get(), kQuitByte);
        watcher_.join();
    }
    // Left open: a signal handler that read the descriptor just before may still write to it.
    (void)wake_write_.release();
}

}  // namespace sorvenda::app
