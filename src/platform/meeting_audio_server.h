#pragma once
// The loopback HTTP server through which the web view's media elements read a meeting's recorded
// voices (the web view's media player cannot read custom URI schemes). It listens on 127.0.0.1 on
// a port of the system's choosing and answers only GET and HEAD on
// "/meeting-audio/<secret>/<meeting id>-<voice>", where the secret is made anew for each run, so
// that other local programs cannot read the recordings. Every other request, a wrong secret
// included, gets a bare 404 that does not tell which part was wrong.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/errors.h"
#include "recording_files/recording_files.h"

namespace sorvenda::platform {

// How fast a reply is sent beyond its first two 2 MiB pieces: twice the rate at which a recording
// (16 kHz, 16-bit mono) plays, so that the player stays two minutes or more ahead. WebKitGTK's
// player copies the whole file to a buffer of its own as fast as it comes; sent unpaced, a
// 4-hour voice (460 MB) keeps the web view's network process busy for seconds after every start,
// where a 5-minute one costs nothing.
inline constexpr std::uint64_t kAudioPaceBytesPerSecond = 2 * 2 * recording_files::kSampleRateHz;

// The data folder once the core is there, none before. Called on the server's threads, possibly
// several at once: it must be safe for that and must not throw.
using AudioDataDir = std::function<std::optional<std::filesystem::path>()>;

// Why the server did not start; every message begins "再生用の音声サーバーを開けません: ".
class AudioServerError {
  public:
    enum class Kind {
        NoRandomBytes,  // the system gave no random bytes for the secret
        NoServer,       // the server object could not be made
        NoFreePort,     // no port on 127.0.0.1 was free
        NoThread,       // the serving thread could not be started
    };

    static AudioServerError no_random_bytes(base::IoError cause) {
        return AudioServerError(Kind::NoRandomBytes, std::move(cause));
    }
    static AudioServerError no_server() { return AudioServerError(Kind::NoServer, {}); }
    static AudioServerError no_free_port() { return AudioServerError(Kind::NoFreePort, {}); }
    static AudioServerError no_thread(base::IoError cause) {
        return AudioServerError(Kind::NoThread, std::move(cause));
    }

    Kind kind() const { return kind_; }
    // The cause of NoRandomBytes and NoThread; empty for the others.
    const base::IoError& cause() const { return cause_; }

    // The sentence with "サーバーを作れません", "127.0.0.1 に空きポートがありません" or the
    // cause's text.
    std::string message() const;

    bool operator==(const AudioServerError&) const = default;

  private:
    AudioServerError(Kind kind, base::IoError cause) : kind_(kind), cause_(std::move(cause)) {}
    Kind kind_;
    base::IoError cause_;
};

// Owns the listening socket and the thread that serves it; requests are answered on the server's
// own pool of threads, concurrently. The object is immutable once started: url_for and port are
// safe from any thread. The destructor stops the server and joins its thread.
class MeetingAudioServer {
  public:
    // Binds, makes the secret and starts serving. A reply longer than two pieces goes out at
    // `pace_bytes_per_second` (more than 0) after its first two, which go at once: each later
    // piece once the bytes between it and the first piece are due at that pace.
    static std::expected<std::unique_ptr<MeetingAudioServer>, AudioServerError> start(
        AudioDataDir data_dir, std::uint64_t pace_bytes_per_second = kAudioPaceBytesPerSecond);

    ~MeetingAudioServer();
    MeetingAudioServer(const MeetingAudioServer&) = delete;
    MeetingAudioServer& operator=(const MeetingAudioServer&) = delete;

    // "http://127.0.0.1:<port>/meeting-audio/<secret>/" and `path` percent-encoded (every byte but
    // the unreserved characters A-Z a-z 0-9 - . _ ~), e.g. for "12-own".
    std::string url_for(std::string_view path) const;
    std::uint16_t port() const;

  private:
    struct State;
    explicit MeetingAudioServer(std::unique_ptr<State> state);
    std::unique_ptr<State> state_;
};

}  // namespace sorvenda::platform
