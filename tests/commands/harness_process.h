#pragma once
// The harness as a real child process with its own environment, and the test PulseAudio server's
// reachability, for the end-to-end tests.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "testing/limits.h"

extern char** environ;

namespace sorvenda::testing {

inline constexpr const char* kToken = "e2e-token-7f3a";

// Why the test PulseAudio server cannot be used, or none when its socket answers.
inline std::optional<std::string> pulse_unreachable() {
    const char* server = std::getenv("PULSE_SERVER");
    if (server == nullptr)
        return "PULSE_SERVER is not set (scripts/run-tests starts the test server)";
    std::string_view address(server);
    if (!address.starts_with("unix:"))
        return "PULSE_SERVER is not a unix socket: " + std::string(address);
    address.remove_prefix(5);
    sockaddr_un where{};
    where.sun_family = AF_UNIX;
    if (address.size() >= sizeof(where.sun_path))
        return "PULSE_SERVER's path is too long";
    address.copy(where.sun_path, address.size());
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const bool reached =
        fd >= 0 && connect(fd, reinterpret_cast<const sockaddr*>(&where), sizeof(where)) == 0;
    if (fd >= 0)
        close(fd);
    if (!reached)
        return "the test PulseAudio server at " + std::string(address) + " does not answer";
    return std::nullopt;
}

// The harness with its own environment (and working folder, when given; its standard error
// written to `log_path`, when given); stopped with SIGTERM and reaped on destruction.
class HarnessProcess {
  public:
    explicit HarnessProcess(const std::map<std::string, std::string>& extra_env,
                            std::vector<std::string> extra_args = {}, std::string working_dir = {},
                            std::string log_path = {}) {
        std::vector<std::string> env_text;
        for (char** e = environ; *e != nullptr; ++e) {
            const std::string entry(*e);
            if (!extra_env.contains(entry.substr(0, entry.find('='))))
                env_text.push_back(entry);
        }
        for (const auto& [name, value] : extra_env)
            env_text.push_back(name + "=" + value);
        std::vector<char*> envp;
        for (auto& entry : env_text)
            envp.push_back(entry.data());
        envp.push_back(nullptr);
        std::string program = SORVENDA_HARNESS_PATH;
        std::string flag = "--token";
        std::string token = kToken;
        std::vector<char*> argv = {program.data(), flag.data(), token.data()};
        for (auto& arg : extra_args)
            argv.push_back(arg.data());
        argv.push_back(nullptr);

        int out[2];
        if (pipe2(out, O_CLOEXEC) != 0)
            return;
        pid_ = fork();
        if (pid_ == 0) {
            prctl(PR_SET_PDEATHSIG, SIGKILL);
            dup2(out[1], STDOUT_FILENO);
            if (!log_path.empty()) {
                const int log = open(log_path.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
                if (log < 0 || dup2(log, STDERR_FILENO) < 0)
                    _exit(127);
            }
            if (!working_dir.empty() && chdir(working_dir.c_str()) != 0)
                _exit(127);
            execve(argv[0], argv.data(), envp.data());
            _exit(127);
        }
        close(out[1]);
        stdout_fd_ = out[0];
    }
    ~HarnessProcess() {
        (void)stop();
        if (stdout_fd_ >= 0)
            close(stdout_fd_);
    }

    // The first line of standard output, waited for up to a minute (a loaded machine starts the
    // sanitized program slowly).
    std::optional<std::string> first_line() {
        std::string line;
        const auto until =
            std::chrono::steady_clock::now() + sorvenda::testing::limits::processing_wait();
        while (std::chrono::steady_clock::now() < until) {
            pollfd p{stdout_fd_, POLLIN, 0};
            if (poll(&p, 1, 100) <= 0)
                continue;
            char c = 0;
            if (read(stdout_fd_, &c, 1) != 1)
                return std::nullopt;
            if (c == '\n')
                return line;
            line += c;
        }
        return std::nullopt;
    }

    int pid() const { return pid_; }

    // Ends it as a crash would, and reaps it.
    void kill_hard() {
        if (pid_ <= 0)
            return;
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }

    // The exit status after SIGTERM, or none when it had to be killed.
    std::optional<int> stop() { return end(SIGTERM); }

    // The exit status after `signal_number`, or none when it ended by a signal or had to be
    // killed.
    std::optional<int> end(int signal_number) {
        if (pid_ <= 0)
            return std::nullopt;
        kill(pid_, signal_number);
        std::optional<int> result;
        for (int i = 0; i < 1200; ++i) {
            int status = 0;
            if (waitpid(pid_, &status, WNOHANG) == pid_) {
                if (WIFEXITED(status))
                    result = WEXITSTATUS(status);
                pid_ = -1;
                return result;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
        pid_ = -1;
        return std::nullopt;
    }

  private:
    pid_t pid_ = -1;
    int stdout_fd_ = -1;
};

}  // namespace sorvenda::testing
