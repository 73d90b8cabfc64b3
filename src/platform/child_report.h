#pragma once
// The report a forked child writes back before it execs: the errno that stopped it, on a
// close-on-exec pipe the parent reads. Async-signal-safe, so it may run between fork and exec:
// a raw write(2), not base/log, which allocates and locks.

#include <unistd.h>

#include <cerrno>
#include <cstddef>

namespace sorvenda::platform {

inline void report_errno(int fd, int err) noexcept {
    const char* p = reinterpret_cast<const char*>(&err);
    std::size_t left = sizeof err;
    while (left > 0) {
        const ssize_t n = ::write(fd, p, left);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return;
        p += n;
        left -= static_cast<std::size_t>(n);
    }
}

}  // namespace sorvenda::platform
