// A stand-in for the speech-recognition program. It is started with one of the two command lines
//   WAV MODEL_FOLDER --threads N
//   --voice-group WAV SEGMENTATION EMBEDDING [--people N] --threads N
// and first records, beside WAV, its arguments ("WAV.args", one per line), the name it was
// started by ("WAV.program", argv[0]), its open descriptors ("WAV.fds", "N target" per line) and
// its pid ("WAV.pid"), each written whole by a rename.
//
// Then it follows "WAV.script", one command per line:
//   print TEXT        TEXT and a line feed on standard output
//   error-about-wav   an error event whose message names WAV as it was given, as a recogniser
//                     that cannot read its input reports it
//   bytes HEX         the bytes HEX on standard output, nothing added
//   sleep MS          waits
//   grandchild MS     starts a process that keeps standard output open and lives MS
//                     milliseconds ("WAV.grandchild" gets its pid)
//   session-child MS  starts a process that leaves the program's group and session with
//                     setsid(), closes standard output and lives MS milliseconds
//                     ("WAV.session-child" gets its pid)
//   setsid-grandchild MS  the same, but keeps standard output open
//                     ("WAV.setsid-grandchild" gets its pid)
//   stop-keeper       stops its parent, the keeper, with SIGSTOP ("WAV.keeper" gets its pid)
//   kill-keeper       kills its parent, the keeper, with SIGKILL ("WAV.keeper" gets its pid)
//   endless-line [MB] writes "x" without a line feed, MB megabytes or until a write fails
//   cr-progress [N]   writes progress events each ended by a carriage return alone, N of them or
//                     until a write fails
//   close-stdout      closes standard output and goes on
//   wait-gone PATH    waits until PATH no longer exists
//   signal N          ends itself with signal N
//   exit N            ends with exit code N
// The echo-free copy "work/NAME.clean.wav" also follows "NAME.wav.script" beside the recording.
// The end of the script is exit code 0. Without a script it plays a short successful run of its
// mode: one segment whose text is the WAV file's stem, or one span of group 0.

#include <dirent.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;

void write_whole(const std::string& path, const std::string& text) {
    const std::string part = path + ".part";
    {
        std::ofstream out(part, std::ios::binary | std::ios::trunc);
        out << text;
    }
    std::rename(part.c_str(), path.c_str());
}

std::string open_descriptors() {
    std::string text;
    DIR* dir = ::opendir("/proc/self/fd");
    if (dir == nullptr)
        return text;
    const int own = ::dirfd(dir);
    std::vector<int> fds;
    while (const dirent* entry = ::readdir(dir)) {
        if (entry->d_name[0] == '.')
            continue;
        const int fd = std::atoi(entry->d_name);
        if (fd != own)
            fds.push_back(fd);
    }
    ::closedir(dir);
    std::sort(fds.begin(), fds.end());
    for (const int fd : fds) {
        std::error_code ec;
        const auto target = fs::read_symlink("/proc/self/fd/" + std::to_string(fd), ec);
        text += std::to_string(fd) + " " + target.string() + "\n";
    }
    return text;
}

bool put(const std::string& bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(STDOUT_FILENO, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

// A count of the command's argument, or "forever" without one.
long long count_or_forever(const std::string& rest, long long unit) {
    return rest.empty() ? -1 : std::stoll(rest) * unit;
}

std::string from_hex(const std::string& hex) {
    std::string bytes;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
        bytes.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    return bytes;
}

void sleep_ms(long ms) {
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

void default_run(bool voice_group, const fs::path& wav) {
    put("{\"event\":\"loaded\"}\n");
    put("{\"event\":\"progress\",\"done_seconds\":1,\"total_seconds\":2}\n");
    if (voice_group) {
        put("{\"event\":\"result\",\"segments\":[{\"start\":0,\"end\":2,\"group\":0}]}\n");
    } else {
        put("{\"event\":\"result\",\"segments\":[{\"start\":0.5,\"end\":1.5,\"text\":\"" +
            wav.stem().string() + "\"}]}\n");
    }
    put("{\"event\":\"done\"}\n");
}

// Processing makes the echo-free copy of a voice anew in its work folder ("work/NAME.clean.wav"),
// so the copy also follows its source's script ("NAME.wav.script" in the meeting folder).
fs::path source_script(const fs::path& wav) {
    const std::string clean = ".clean";
    const std::string stem = wav.stem().string();
    if (wav.parent_path().filename() != "work" || !stem.ends_with(clean))
        return {};
    return wav.parent_path().parent_path() /
           (stem.substr(0, stem.size() - clean.size()) + ".wav.script");
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    const bool voice_group = !args.empty() && args[0] == "--voice-group";
    const std::size_t wav_at = voice_group ? 1 : 0;
    if (args.size() <= wav_at)
        return 2;
    const fs::path wav = args[wav_at];
    const std::string base = wav.string();

    std::string arg_lines;
    for (const auto& arg : args)
        arg_lines += arg + "\n";
    write_whole(base + ".fds", open_descriptors());
    write_whole(base + ".args", arg_lines);
    write_whole(base + ".program", std::string(argv[0]) + "\n");
    write_whole(base + ".pid", std::to_string(::getpid()) + "\n");

    std::ifstream script(base + ".script");
    if (!script)
        script.open(source_script(wav));
    if (!script) {
        default_run(voice_group, wav);
        return 0;
    }
    std::string line;
    while (std::getline(script, line)) {
        const auto space = line.find(' ');
        const std::string command = line.substr(0, space);
        const std::string rest = space == std::string::npos ? "" : line.substr(space + 1);
        if (command == "print") {
            put(rest + "\n");
        } else if (command == "error-about-wav") {
            std::string quoted;
            for (const char c : "cannot read " + base) {
                if (c == '"' || c == '\\')
                    quoted.push_back('\\');
                quoted.push_back(c);
            }
            put("{\"event\":\"error\",\"message\":\"" + quoted + "\"}\n");
        } else if (command == "bytes") {
            put(from_hex(rest));
        } else if (command == "sleep") {
            sleep_ms(std::stol(rest));
        } else if (command == "grandchild") {
            const pid_t pid = ::fork();
            if (pid == 0) {
                sleep_ms(std::stol(rest));
                ::_exit(0);
            }
            write_whole(base + ".grandchild", std::to_string(pid) + "\n");
        } else if (command == "session-child") {
            const pid_t pid = ::fork();
            if (pid == 0) {
                ::setsid();
                ::close(STDOUT_FILENO);
                sleep_ms(std::stol(rest));
                ::_exit(0);
            }
            write_whole(base + ".session-child", std::to_string(pid) + "\n");
        } else if (command == "setsid-grandchild") {
            const pid_t pid = ::fork();
            if (pid == 0) {
                ::setsid();
                sleep_ms(std::stol(rest));
                ::_exit(0);
            }
            write_whole(base + ".setsid-grandchild", std::to_string(pid) + "\n");
        } else if (command == "stop-keeper" || command == "kill-keeper") {
            const pid_t keeper = ::getppid();
            write_whole(base + ".keeper", std::to_string(keeper) + "\n");
            ::kill(keeper, command == "stop-keeper" ? SIGSTOP : SIGKILL);
        } else if (command == "endless-line") {
            const std::string block(1 << 16, 'x');
            const long long total = count_or_forever(rest, 1 << 20);
            for (long long done = 0; total < 0 || done < total; done += block.size()) {
                if (!put(block))
                    break;
            }
        } else if (command == "cr-progress") {
            const long long total = count_or_forever(rest, 1);
            for (long long i = 0; total < 0 || i < total; ++i) {
                if (!put("{\"event\":\"progress\",\"done_seconds\":" + std::to_string(i % 100) +
                         ",\"total_seconds\":100}\r"))
                    break;
            }
        } else if (command == "close-stdout") {
            ::close(STDOUT_FILENO);
        } else if (command == "wait-gone") {
            while (fs::exists(rest))
                sleep_ms(5);
        } else if (command == "signal") {
            ::signal(std::stoi(rest), SIG_DFL);
            ::kill(::getpid(), std::stoi(rest));
            sleep_ms(1000);
        } else if (command == "exit") {
            return std::stoi(rest);
        }
    }
    return 0;
}
