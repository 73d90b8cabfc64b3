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

namespace sorvenda::platform {

// The data folder once the core is there, none before. Called on the server's threads, possibly
// several at once: it must be safe for that and must not throw.
using AudioDataDir = std::function<std::optional<std::filesystem::path>()>;

// Owns the listening socket and the thread that serves it; requests are answered on the server's
// own pool of threads, concurrently. The object is immutable once started: url_for and port are
// safe from any thread. The destructor stops the server and joins its thread.
class MeetingAudioServer {
  public:
    // Binds, makes the secret and starts serving. Fails with a text for the log when no port is
    // free, the system gives no random bytes or no thread can be started.
    static std::expected<std::unique_ptr<MeetingAudioServer>, std::string> start(
        AudioDataDir data_dir);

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
