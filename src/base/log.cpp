#include "base/log.h"

#include <unistd.h>

#include <cstddef>
#include <mutex>
#include <span>

#include "base/unique_fd.h"

namespace sorvenda::base {
namespace {

// One lock for every line of the process: a long line to a pipe goes out in several writes, and
// another thread's line must not land between them.
std::mutex& log_lock() {
    static std::mutex lock;
    return lock;
}

}  // namespace

std::string format_log_line(const LogEvent& event) {
    std::string line;
    line.reserve(event.text.size() + 1);
    line.append(event.text);
    line.push_back('\n');
    return line;
}

void write_log(const LogEvent& event) noexcept {
    try {
        const std::string line = format_log_line(event);
        const std::scoped_lock lock(log_lock());
        // Standard error has nowhere to report its own failure.
        (void)write_all(STDERR_FILENO, std::as_bytes(std::span(line)));
    } catch (...) {
    }
}

}  // namespace sorvenda::base
