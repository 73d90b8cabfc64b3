#pragma once
// What /proc says of a process, read without streams: a process may end between being listed and
// being read, and the stream library throws on the read error that gives.

#include <sys/types.h>

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace sorvenda::testing {

// The whole of /proc/PID/NAME, or nothing when the process is gone.
std::optional<std::string> proc_file(pid_t pid, std::string_view name);

// The state letter of /proc/PID/stat ('S', 'T', 'Z'…), '?' when the process is gone.
char proc_state(pid_t pid);

// The process group of /proc/PID/stat, or nothing when the process is gone.
std::optional<pid_t> proc_group(pid_t pid);

// Every process whose /proc/PID/NAME (its "cmdline": the arguments, each ended by NUL; its
// "environ": the environment, likewise) `matches`.
std::vector<pid_t> processes_whose(std::string_view name,
                                   const std::function<bool(std::string_view)>& matches);
// processes_whose("cmdline", matches).
std::vector<pid_t> processes_whose_cmdline(const std::function<bool(std::string_view)>& matches);

}  // namespace sorvenda::testing
