#include "testing/proc.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <sstream>

namespace sorvenda::testing {
namespace {

// The fields after the command name, which may itself hold spaces and parentheses.
std::optional<std::string> stat_fields(pid_t pid) {
    const auto text = proc_file(pid, "stat");
    if (!text)
        return std::nullopt;
    const auto close = text->rfind(')');
    if (close == std::string::npos || close + 2 >= text->size())
        return std::nullopt;
    return text->substr(close + 2);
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
        if (n < 0) {
            ::close(fd);
            return std::nullopt;
        }
        if (n == 0)
            break;
        text.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return text;
}

char proc_state(pid_t pid) {
    const auto fields = stat_fields(pid);
    return fields ? (*fields)[0] : '?';
}

std::optional<pid_t> proc_group(pid_t pid) {
    const auto fields = stat_fields(pid);
    if (!fields)
        return std::nullopt;
    std::istringstream rest(*fields);
    char state = 0;
    pid_t parent = 0;
    pid_t group = 0;
    if (!(rest >> state >> parent >> group))
        return std::nullopt;
    return group;
}

std::vector<pid_t> processes_whose(std::string_view name,
                                   const std::function<bool(std::string_view)>& matches) {
    std::vector<pid_t> found;
    DIR* proc = ::opendir("/proc");
    if (proc == nullptr)
        return found;
    while (const dirent* entry = ::readdir(proc)) {
        const pid_t pid = static_cast<pid_t>(std::atoi(entry->d_name));
        if (pid <= 0)
            continue;
        const auto text = proc_file(pid, name);
        if (text && matches(*text))
            found.push_back(pid);
    }
    ::closedir(proc);
    return found;
}

std::vector<pid_t> processes_whose_cmdline(const std::function<bool(std::string_view)>& matches) {
    return processes_whose("cmdline", matches);
}

}  // namespace sorvenda::testing
