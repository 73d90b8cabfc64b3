#pragma once
// Audio files for import tests and benchmarks: plain WAV written here, everything else made by the
// ffmpeg command-line program, run directly (no shell) with its output discarded.

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <numbers>
#include <string>
#include <vector>

extern char** environ;

namespace sorvenda::audio_import::test {

inline bool ffmpeg_available() {
    return std::filesystem::exists("/usr/bin/ffmpeg");
}

// Runs "ffmpeg -hide_banner -loglevel error -y <args>"; true when it exited with 0.
inline bool run_ffmpeg(std::vector<std::string> args) {
    std::vector<std::string> all = {"ffmpeg",    "-nostdin", "-hide_banner",
                                    "-loglevel", "error",    "-y"};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : all)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    const int spawned = posix_spawnp(&pid, "ffmpeg", &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0)
        return false;
    int status = 0;
    if (::waitpid(pid, &status, 0) != pid)
        return false;
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

inline void put_le(std::string& out, std::uint64_t v, int bytes) {
    for (int i = 0; i < bytes; ++i)
        out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

// A canonical PCM WAV file of 16-bit samples, `channels` interleaved.
inline std::string wav_bytes(const std::vector<std::int16_t>& samples, std::uint32_t rate_hz,
                             std::uint16_t channels = 1) {
    std::string out = "RIFF";
    const std::uint64_t data = samples.size() * 2;
    put_le(out, 36 + data, 4);
    out += "WAVEfmt ";
    put_le(out, 16, 4);
    put_le(out, 1, 2);
    put_le(out, channels, 2);
    put_le(out, rate_hz, 4);
    put_le(out, std::uint64_t{rate_hz} * channels * 2, 4);
    put_le(out, channels * 2u, 2);
    put_le(out, 16, 2);
    out += "data";
    put_le(out, data, 4);
    for (const std::int16_t s : samples)
        put_le(out, static_cast<std::uint16_t>(s), 2);
    return out;
}

inline std::vector<std::int16_t> sine(std::size_t count, double frequency_hz, double rate_hz,
                                      double amplitude = 0.5) {
    std::vector<std::int16_t> v(count);
    for (std::size_t n = 0; n < count; ++n) {
        v[n] = static_cast<std::int16_t>(std::lround(
            amplitude * 32767.0 *
            std::sin(2.0 * std::numbers::pi * frequency_hz * static_cast<double>(n) / rate_hz)));
    }
    return v;
}

// The samples after a WAV file's 44-byte header.
inline std::vector<std::int16_t> wav_samples(const std::string& bytes) {
    std::vector<std::int16_t> v;
    for (std::size_t at = 44; at + 1 < bytes.size(); at += 2) {
        const auto lo = static_cast<unsigned char>(bytes[at]);
        const auto hi = static_cast<unsigned char>(bytes[at + 1]);
        v.push_back(static_cast<std::int16_t>(static_cast<std::uint16_t>(lo | (hi << 8))));
    }
    return v;
}

// Upward zero crossings per second of a 16 kHz signal: its frequency, for a clean tone.
inline double tone_frequency_hz(const std::vector<std::int16_t>& samples) {
    std::size_t crossings = 0;
    for (std::size_t n = 1; n < samples.size(); ++n) {
        if (samples[n - 1] < 0 && samples[n] >= 0)
            ++crossings;
    }
    return samples.empty()
               ? 0.0
               : static_cast<double>(crossings) * 16000.0 / static_cast<double>(samples.size());
}

}  // namespace sorvenda::audio_import::test
