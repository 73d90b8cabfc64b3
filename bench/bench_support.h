#pragma once
// What the benchmarks share: their own process's resident memory and its peak, read from
// /proc/self/status, a fresh peak from what is resident now, a reporter for stages whose
// progress nobody reads, a program timed with its output thrown away, and the median.

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

extern char** environ;

#include "ports/stage_reporter.h"

namespace sorvenda::bench {

// Kibibytes of the named field of /proc/self/status ("VmRSS", "VmHWM"); 0 when unreadable.
inline double status_kib(std::string_view field) {
    std::ifstream status("/proc/self/status");
    const std::string prefix = std::string(field) + ":";
    for (std::string line; std::getline(status, line);) {
        if (line.starts_with(prefix))
            return std::stod(line.substr(prefix.size()));
    }
    return 0;
}

inline double status_mib(std::string_view field) {
    return status_kib(field) / 1024.0;
}

// Starts a new high-water mark of resident memory (VmHWM) from what is resident now; false when
// the kernel refused.
inline bool reset_peak_memory() {
    std::ofstream clear("/proc/self/clear_refs");
    clear << "5";
    clear.flush();
    return static_cast<bool>(clear);
}

// Reports nowhere and never asks to stop.
class QuietReporter final : public ports::StageReporter {
  public:
    void report(float) override {}
    bool cancel_requested() override { return false; }
    bool paused() override { return false; }
};

inline double seconds_since(std::chrono::steady_clock::time_point started) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
}

// Seconds the program `args[0]` took with its standard output on /dev/null; -1 when it could not
// start or failed.
inline double time_program(std::vector<std::string> args) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    std::vector<char*> argv;
    for (auto& arg : args)
        argv.push_back(arg.data());
    argv.push_back(nullptr);
    const auto started = std::chrono::steady_clock::now();
    pid_t pid = 0;
    if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) {
        posix_spawn_file_actions_destroy(&actions);
        return -1.0;
    }
    int status = 0;
    waitpid(pid, &status, 0);
    const double took = seconds_since(started);
    posix_spawn_file_actions_destroy(&actions);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? took : -1.0;
}

inline double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

}  // namespace sorvenda::bench
