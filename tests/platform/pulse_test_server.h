#pragma once
// The test PulseAudio server that scripts/test-pulse starts, and small tools to change it from a
// test: pactl, tone files, players and recorders as child processes. Tests that change the server
// put it back with restore_test_server().

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <numbers>
#include <optional>
#include <string>
#include <vector>

#include "platform/pulse_connection.h"
#include "testing/limits.h"
#include "testing/temp_dir.h"

extern char** environ;

namespace sorvenda::platform::test {

// Names of the test server's devices (scripts/test-pulse).
inline constexpr const char* kSpeakerSink = "sorvenda_test_speaker";
inline constexpr const char* kMicInputSink = "sorvenda_test_mic_in";
inline constexpr const char* kMicSource = "sorvenda_test_mic";
inline constexpr const char* kMicDescription = "TestMicrophone";
inline const std::vector<std::string> kMicModule = {
    "module-remap-source", "source_name=sorvenda_test_mic", "master=sorvenda_test_mic_in.monitor",
    "source_properties=device.description=TestMicrophone"};

// Why no server can be reached, or none when one can.
inline std::optional<std::string> pulse_unreachable_reason() {
    auto connection = PulseConnection::connect(
        sorvenda::testing::limits::scaled(std::chrono::milliseconds(2000)));
    if (connection)
        return std::nullopt;
    return "no PulseAudio server reachable (run the tests through scripts/run-tests, or start one "
           "with `eval \"$(scripts/test-pulse start)\"`): " +
           connection.error();
}

inline std::vector<char*> argv_of(std::vector<std::string>& args) {
    std::vector<char*> argv;
    for (auto& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    return argv;
}

struct CommandResult {
    int exit_code = -1;
    std::string output;
};

// Runs a program (found on PATH) to its end; standard output is collected.
inline CommandResult run_command(std::vector<std::string> args) {
    int pipe_fds[2];
    if (::pipe2(pipe_fds, O_CLOEXEC) != 0)
        return {};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], STDOUT_FILENO);
    auto argv = argv_of(args);
    pid_t pid = 0;
    const int spawned = ::posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipe_fds[1]);
    CommandResult result;
    if (spawned == 0) {
        char buffer[4096];
        ssize_t n = 0;
        while ((n = ::read(pipe_fds[0], buffer, sizeof buffer)) > 0)
            result.output.append(buffer, static_cast<std::size_t>(n));
        int status = 0;
        ::waitpid(pid, &status, 0);
        result.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    ::close(pipe_fds[0]);
    return result;
}

inline CommandResult pactl(std::vector<std::string> args) {
    args.insert(args.begin(), "pactl");
    return run_command(std::move(args));
}

// The module index that `pactl load-module` printed, or none.
inline std::optional<std::string> load_module(std::vector<std::string> module_and_arguments) {
    module_and_arguments.insert(module_and_arguments.begin(), "load-module");
    auto result = pactl(std::move(module_and_arguments));
    if (result.exit_code != 0)
        return std::nullopt;
    while (!result.output.empty() &&
           (result.output.back() == '\n' || result.output.back() == ' ')) {
        result.output.pop_back();
    }
    return result.output;
}

// The index of the loaded module whose arguments contain `needle`, or none.
inline std::optional<std::string> find_module(const std::string& needle) {
    const auto listing = pactl({"list", "short", "modules"}).output;
    std::size_t line_start = 0;
    while (line_start < listing.size()) {
        std::size_t line_end = listing.find('\n', line_start);
        if (line_end == std::string::npos)
            line_end = listing.size();
        const std::string line = listing.substr(line_start, line_end - line_start);
        if (line.find(needle) != std::string::npos)
            return line.substr(0, line.find('\t'));
        line_start = line_end + 1;
    }
    return std::nullopt;
}

// Puts the server back the way scripts/test-pulse left it.
inline void restore_test_server() {
    if (!find_module("source_name=sorvenda_test_mic "))
        load_module(kMicModule);
    pactl({"set-default-sink", kSpeakerSink});
    pactl({"set-default-source", kMicSource});
}

// A child process that runs until the object goes (SIGTERM, then reaped). Its output is dropped.
class ChildProcess {
  public:
    explicit ChildProcess(std::vector<std::string> args) {
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
        auto argv = argv_of(args);
        if (::posix_spawnp(&pid_, argv[0], &actions, nullptr, argv.data(), environ) != 0)
            pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
    }
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;
    ~ChildProcess() {
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            int status = 0;
            ::waitpid(pid_, &status, 0);
        }
    }
    pid_t pid() const { return pid_; }

  private:
    pid_t pid_ = -1;
};

// A 16-bit mono WAV file of a sine tone at half scale.
inline void write_tone_wav(const std::filesystem::path& path, double frequency_hz,
                           double duration_s, std::uint32_t sample_rate_hz = 48'000) {
    const auto count = static_cast<std::uint32_t>(duration_s * sample_rate_hz);
    std::string bytes;
    auto put = [&bytes](std::uint32_t v, int size) {
        for (int i = 0; i < size; ++i)
            bytes.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
    };
    bytes += "RIFF";
    put(36 + count * 2, 4);
    bytes += "WAVEfmt ";
    put(16, 4);
    put(1, 2);
    put(1, 2);
    put(sample_rate_hz, 4);
    put(sample_rate_hz * 2, 4);
    put(2, 2);
    put(16, 2);
    bytes += "data";
    put(count * 2, 4);
    for (std::uint32_t i = 0; i < count; ++i) {
        const double v = 0.5 * std::sin(2 * std::numbers::pi * frequency_hz * i / sample_rate_hz);
        put(static_cast<std::uint16_t>(static_cast<std::int16_t>(std::lround(v * 32767))), 2);
    }
    sorvenda::testing::write_file_bytes(path, bytes);
}

}  // namespace sorvenda::platform::test
