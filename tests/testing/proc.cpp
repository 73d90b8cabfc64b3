/*
 * Reads files under /proc with plain system calls and answers questions from their text. The state
 * and group lookups share one parsed read of stat, while the searches read one named file of each
 * listed process. Nothing is cached, so an answer may be out of date as soon as it is returned.
 */
#include "testing/proc.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "platform/proc.h"

namespace sorvenda::testing {
namespace {

std::optional<platform::proc::Stat> stat_of(pid_t pid) {
    const auto text = proc_file(pid, "stat");
    if (!text)
        return std::nullopt;
    return platform::proc::parse_stat(*text);
}

}  // namespace

std::optional<std::string> proc_file(pid_t pid, std::string_view name) {
    const std::string path = "/proc/" + std::to_string(pid) + "/" + std::string(name);
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return std::nullopt;
    std::string text;
    char buffer[4096];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        // A process that ends after the open can make the read fail; the part read so far is then
        // dropped.
        if (n < 0) {
            ::close(fd);
            return std::nullopt;
        }
        // Files under /proc announce no usable size, so the end shows only as a read of 0 bytes.
        if (n == 0)
            break;
        text.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return text;
}

char proc_state(pid_t pid) {
    const auto stat = stat_of(pid);
    return stat ? stat->state : '?';
}

std::optional<pid_t> proc_group(pid_t pid) {
    const auto stat = stat_of(pid);
    if (!stat)
        return std::nullopt;
    return stat->group;
}

std::vector<pid_t> processes_whose(std::string_view name,
                                   const std::function<bool(std::string_view)>& matches) {
    std::vector<pid_t> found;
    const int proc_fd = ::open("/proc", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (proc_fd < 0)
        return found;
    platform::proc::for_each_process(proc_fd, [&](pid_t pid) {
        const auto text = proc_file(pid, name);
        // A process gone since the listing is passed over. An empty file still reaches matches, as
        // the cmdline of a zombie does.
        if (text && matches(*text))
            found.push_back(pid);
        return true;
    });
    ::close(proc_fd);
    return found;
}

std::vector<pid_t> processes_whose_cmdline(const std::function<bool(std::string_view)>& matches) {
    return processes_whose("cmdline", matches);
}

}  // namespace sorvenda::testing
