#include "platform/meeting_audio_server.h"

#include <charconv>

#include <pthread.h>
#include <sys/random.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

#include <fmt/format.h>
#include <httplib.h>

#include "base/errors.h"
#include "recording_files/playback.h"

namespace sorvenda::platform {
namespace {

constexpr std::string_view kHost = "127.0.0.1";
constexpr std::string_view kRoot = "/meeting-audio/";
constexpr std::size_t kSecretBytes = 32;
constexpr std::string_view kServingThreadName = "meeting-audio";

std::expected<std::string, base::IoError> random_secret() {
    std::array<unsigned char, kSecretBytes> bytes{};
    std::size_t filled = 0;
    while (filled < bytes.size()) {
        const ssize_t got = ::getrandom(bytes.data() + filled, bytes.size() - filled, 0);
        if (got < 0) {
            if (errno == EINTR)
                continue;
            return std::unexpected(base::IoError::from_errno(errno));
        }
        filled += static_cast<std::size_t>(got);
    }
    std::string hex;
    hex.reserve(bytes.size() * 2);
    for (unsigned char b : bytes)
        hex += fmt::format("{:02x}", b);
    return hex;
}

// Every byte is looked at whatever the others are, so the time taken tells nothing about how much
// of a guess was right. The length is no secret: it is the same for every run.
bool same_secret(std::string_view given, std::string_view secret) {
    if (given.size() != secret.size())
        return false;
    unsigned char difference = 0;
    for (std::size_t i = 0; i < secret.size(); ++i)
        difference |= static_cast<unsigned char>(given[i] ^ secret[i]);
    return difference == 0;
}

bool is_unreserved(unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '.' || c == '_' || c == '~';
}

std::string percent_encoded(std::string_view text) {
    std::string out;
    for (char ch : text) {
        const auto c = static_cast<unsigned char>(ch);
        if (is_unreserved(c))
            out += ch;
        else
            out += fmt::format("%{:02X}", c);
    }
    return out;
}

void bare_not_found(httplib::Response& res) {
    res.status = 404;
    res.headers.clear();
    res.body.clear();
}

}  // namespace

struct MeetingAudioServer::State {
    AudioDataDir data_dir;
    std::string secret;
    std::uint16_t port = 0;
    httplib::Server server;
    std::uint64_t pace_bytes_per_second = kAudioPaceBytesPerSecond;
    std::atomic<bool> serving_ended{false};
    std::thread serving;
    // Set by the destructor, so that a paced reply waiting for its next piece gives up at once.
    std::mutex stop_mutex;
    std::condition_variable stop_changed;
    bool stopping = false;

    // Waits until `due`; false when the server is stopping.
    bool wait_until(std::chrono::steady_clock::time_point due) {
        std::unique_lock lock(stop_mutex);
        return !stop_changed.wait_until(lock, due, [this] { return stopping; });
    }

    // The part after "/meeting-audio/<secret>/", or none when the path is not one of ours.
    std::optional<std::string_view> audio_path_of(std::string_view request_path) const {
        if (!request_path.starts_with(kRoot))
            return std::nullopt;
        const std::string_view rest = request_path.substr(kRoot.size());
        if (rest.size() <= secret.size() || rest[secret.size()] != '/')
            return std::nullopt;
        if (!same_secret(rest.substr(0, secret.size()), secret))
            return std::nullopt;
        return rest.substr(secret.size() + 1);
    }

    // httplib has already percent-decoded req.path once; decoding it again would let "%252D" pass
    // as "-".
    void answer(const httplib::Request& req, httplib::Response& res) {
        const auto audio_path = audio_path_of(req.path);
        if (!audio_path) {
            bare_not_found(res);
            return;
        }
        std::optional<std::string> range;
        if (req.has_header("Range"))
            range = recording_files::usable_range_text(req.get_header_value("Range"));
        // The reply already is the chosen range: keep httplib from cutting it again (or making a
        // multipart reply of a list of ranges).
        const_cast<httplib::Request&>(req).ranges.clear();

        recording_files::AudioReply reply;  // 404 while the core is not there yet
        const auto dir = data_dir ? data_dir() : std::nullopt;
        if (dir)
            reply = recording_files::answer_audio_request(*dir, *audio_path, range);

        std::optional<WholeRange> whole;
        if (reply.status == 206 && dir)
            whole = whole_range(reply, range);
        res.status = reply.status;
        res.headers.clear();
        for (auto& [name, value] : recording_files::audio_response_headers(reply)) {
            // httplib writes the length of the body itself; a second one would be a duplicate.
            if (name == "Content-Length" || name == "Content-Type")
                continue;
            if (name == "Content-Range" && whole)
                value = fmt::format("bytes {}-{}/{}", whole->start, whole->end, whole->size);
            res.set_header(name, value);
        }
        if (!whole) {
            res.set_header("Content-Type", "audio/wav");
            res.body = std::move(reply.body);
            return;
        }
        // WebKit's media player takes the first reply's length for the length of the whole file,
        // so one reply carries the whole range asked for, read and sent in pieces of the usual
        // size: each piece is one more reply of the same rules. The first two pieces go at once
        // (over two minutes of a recording, so that the player is not caught up by a seek within
        // them), each further one once the bytes after the first piece are due at the pace. Whole
        // pieces, half a minute apart, wake the web view's network process seldom.
        res.set_content_provider(
            static_cast<std::size_t>(whole->end - whole->start + 1), "audio/wav",
            [this, dir = *dir, path = std::string(*audio_path), first = std::move(reply.body),
             start = whole->start, end = whole->end, begun = std::chrono::steady_clock::now()](
                std::size_t offset, std::size_t, httplib::DataSink& sink) {
                if (offset == 0)
                    return sink.write(first.data(), first.size());
                const std::uint64_t paced_bytes = offset - first.size();
                const auto due = begun + std::chrono::microseconds(paced_bytes * 1'000'000 /
                                                                   pace_bytes_per_second);
                if (!wait_until(due))
                    return false;
                const std::uint64_t from = start + offset;
                const std::uint64_t to =
                    std::min(end, from + recording_files::kMaxAudioReplyBytes - 1);
                const auto piece = recording_files::answer_audio_request(
                    dir, path, fmt::format("bytes={}-{}", from, to));
                if (piece.status != 206 || piece.body.empty())
                    return false;
                return sink.write(piece.body.data(), piece.body.size());
            });
    }

    struct WholeRange {
        std::uint64_t start = 0;
        std::uint64_t end = 0;  // inclusive
        std::uint64_t size = 0;
    };

    // The range the request asked for when its reply was cut to the usual size; none when the
    // reply already holds all of it.
    static std::optional<WholeRange> whole_range(const recording_files::AudioReply& reply,
                                                 const std::optional<std::string>& range) {
        if (!reply.content_range || reply.body.size() < recording_files::kMaxAudioReplyBytes)
            return std::nullopt;
        // "bytes S-E/SIZE", as the reply wrote it.
        const auto slash = reply.content_range->rfind('/');
        std::uint64_t size = 0;
        const std::string_view size_text = std::string_view(*reply.content_range).substr(slash + 1);
        if (slash == std::string::npos ||
            std::from_chars(size_text.data(), size_text.data() + size_text.size(), size).ec !=
                std::errc{} ||
            size == 0)
            return std::nullopt;
        const auto asked = recording_files::requested_bytes(range, size);
        if (!asked || asked->end - asked->start + 1 <= reply.body.size())
            return std::nullopt;
        return WholeRange{asked->start, asked->end, size};
    }

    void install_handlers() {
        server.Get(R"(/meeting-audio/.*)", [this](const httplib::Request& req,
                                                  httplib::Response& res) { answer(req, res); });
        // httplib answers a Range header it cannot parse ("items=0-1", "bytes=5-x",
        // "bytes=500-100", a number beyond 64 bits) with a 416 of its own before any handler
        // runs, pre-routing included. Such a request reaches only this handler: answer it as
        // usual, so that the range rules of the audio reply apply. Every other status of httplib's
        // own (an unknown path or method, a malformed request) becomes a bare 404.
        server.set_error_handler(httplib::Server::HandlerWithResponse(
            [this](const httplib::Request& req, httplib::Response& res) {
                if (res.has_header("Accept-Ranges"))  // an audio reply of ours: 404, 416 or 500
                    return httplib::Server::HandlerResponse::Unhandled;
                if (res.status == 416 && (req.method == "GET" || req.method == "HEAD"))
                    answer(req, res);
                else
                    bare_not_found(res);
                // httplib then applies req.ranges, which answer and this handler leave empty.
                const_cast<httplib::Request&>(req).ranges.clear();
                return httplib::Server::HandlerResponse::Handled;
            }));
    }
};

std::string AudioServerError::message() const {
    constexpr std::string_view sentence = "再生用の音声サーバーを開けません: {}";
    switch (kind_) {
        case Kind::NoServer:
            return fmt::format(sentence, "サーバーを作れません");
        case Kind::NoFreePort:
            return fmt::format(sentence, fmt::format("{} に空きポートがありません", kHost));
        case Kind::NoRandomBytes:
        case Kind::NoThread:
            return fmt::format(sentence, cause_.text());
    }
    return {};
}

MeetingAudioServer::MeetingAudioServer(std::unique_ptr<State> state) : state_(std::move(state)) {}

std::expected<std::unique_ptr<MeetingAudioServer>, AudioServerError> MeetingAudioServer::start(
    AudioDataDir data_dir, std::uint64_t pace_bytes_per_second) {
    auto secret = random_secret();
    if (!secret)
        return std::unexpected(AudioServerError::no_random_bytes(std::move(secret.error())));

    auto state = std::make_unique<State>();
    state->data_dir = std::move(data_dir);
    state->pace_bytes_per_second = std::max<std::uint64_t>(pace_bytes_per_second, 1);
    state->secret = std::move(*secret);
    if (!state->server.is_valid())
        return std::unexpected(AudioServerError::no_server());
    state->install_handlers();
    const int port = state->server.bind_to_any_port(std::string(kHost));
    if (port <= 0 || port > 65535)
        return std::unexpected(AudioServerError::no_free_port());
    state->port = static_cast<std::uint16_t>(port);

    try {
        state->serving = std::thread([s = state.get()] {
            pthread_setname_np(pthread_self(), std::string(kServingThreadName).c_str());
            s->server.listen_after_bind();
            s->serving_ended = true;
        });
    } catch (const std::system_error& e) {
        return std::unexpected(AudioServerError::no_thread(base::IoError::other(e.what())));
    }
    return std::unique_ptr<MeetingAudioServer>(new MeetingAudioServer(std::move(state)));
}

MeetingAudioServer::~MeetingAudioServer() {
    // stop() reaches only a server whose listening loop has begun: wait for it to begin (or for
    // the thread to have ended, when listening failed) before stopping. The library signals
    // neither, so the wait looks again each millisecond, for as long as the thread takes to start.
    while (!state_->server.is_running() && !state_->serving_ended)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    {
        std::lock_guard lock(state_->stop_mutex);
        state_->stopping = true;
    }
    state_->stop_changed.notify_all();
    state_->server.stop();
    state_->serving.join();
}

std::string MeetingAudioServer::url_for(std::string_view path) const {
    return fmt::format("http://{}:{}{}{}/{}", kHost, state_->port, kRoot, state_->secret,
                       percent_encoded(path));
}

std::uint16_t MeetingAudioServer::port() const {
    return state_->port;
}

}  // namespace sorvenda::platform
