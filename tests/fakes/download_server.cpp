/*
 * Serves files over http or https from a background thread and spoils the answers in whatever way
 * a test has asked for. The constructor registers the routes, binds the port and starts the
 * listening thread; the test then steers the running server through setters, and handlers read
 * those settings under one mutex. A file request takes a copy of the faults, settles status and
 * headers, logs itself, and leaves a provider to send the body block by block. One condition
 * variable wakes bodies that are stalled or paused, both on release and on shutdown.
 */
#include "fakes/download_server.h"

#include <fcntl.h>
#include <httplib.h>
#include <unistd.h>

#include <cstdlib>
#include <utility>

#include <fmt/format.h>

namespace sorvenda::fakes {
namespace {

namespace fs = std::filesystem;

std::optional<std::uint64_t> range_start(const std::string& header) {
    // Only the open form "bytes=N-" that the downloader sends.
    if (!header.starts_with("bytes=") || !header.ends_with("-"))
        return std::nullopt;
    // Drops the six characters of "bytes=" and the final "-": "bytes=40-" has 9 characters, so 2
    // are kept, "40". A bare "bytes=-" leaves nothing and is refused below, as is "bytes=0-40-",
    // whose inner "-" is no digit.
    const std::string digits = header.substr(6, header.size() - 7);
    if (digits.empty() || digits.find_first_not_of("0123456789") != std::string::npos)
        return std::nullopt;
    return std::stoull(digits);
}

}  // namespace

DownloadServer::DownloadServer(fs::path root, std::optional<TlsFiles> tls, int port)
    : root_(std::move(root)), tls_(tls.has_value()) {
    if (tls)
        server_ = std::make_unique<httplib::SSLServer>(tls->certificate.c_str(),
                                                       tls->private_key.c_str());
    else
        server_ = std::make_unique<httplib::Server>();
    // Routes are registered before the thread starts, so no request can arrive ahead of its
    // handler.
    serve();
    if (port == 0)
        port_ = server_->bind_to_any_port("127.0.0.1");
    else
        port_ = server_->bind_to_port("127.0.0.1", port) ? port : -1;
    // A failed bind leaves port_ at -1 or below and no thread started, which is why the destructor
    // checks joinable().
    if (port_ <= 0)
        return;
    thread_ = std::thread([this] { server_->listen_after_bind(); });
    // Waits until the server runs, so that a caller may send requests at once and a destructor
    // that follows quickly stops a server that is already listening.
    while (!server_->is_running())
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

DownloadServer::~DownloadServer() {
    {
        // The flag is set under the mutex so that a provider between testing its condition and
        // going to sleep cannot miss the wake-up. Stalled bodies must be woken before the join,
        // because the listening thread ends only after its requests have.
        std::scoped_lock lock(mutex_);
        stopping_ = true;
    }
    stall_changed_.notify_all();
    server_->stop();
    if (thread_.joinable())
        thread_.join();
}

std::string DownloadServer::base_url() const {
    return fmt::format("{}://127.0.0.1:{}/files", tls_ ? "https" : "http", port_);
}

std::string DownloadServer::latest_url() const {
    return fmt::format("{}://127.0.0.1:{}/latest.json", tls_ ? "https" : "http", port_);
}

void DownloadServer::set_faults(DownloadFaults faults) {
    std::scoped_lock lock(mutex_);
    faults_ = std::move(faults);
    // Each new set of faults starts with a fresh cut count and a closed stall gate, whatever the
    // previous set had used up. Bodies already under way keep their own copy of the old faults but
    // share this gate.
    cut_done_ = 0;
    stall_released_ = false;
}

void DownloadServer::set_latest(std::optional<std::string> body, int status) {
    std::scoped_lock lock(mutex_);
    latest_ = std::move(body);
    latest_status_ = status;
}

void DownloadServer::release_stall() {
    {
        std::scoped_lock lock(mutex_);
        // The gate stays open until the next set_faults, so bodies that reach their stall point
        // later pass straight through.
        stall_released_ = true;
    }
    stall_changed_.notify_all();
}

std::vector<LoggedRequest> DownloadServer::requests() const {
    std::scoped_lock lock(mutex_);
    return log_;
}

void DownloadServer::clear_requests() {
    std::scoped_lock lock(mutex_);
    log_.clear();
}

void DownloadServer::set_redirect(std::string location) {
    std::scoped_lock lock(mutex_);
    redirect_ = std::move(location);
}

void DownloadServer::serve() {
    // "/hop/N/rest": N more redirects, the last one to "/rest".
    server_->Get(R"(/hop/(\d+)/(.*))", [this](const httplib::Request& req, httplib::Response& res) {
        // "/hop/2/files/a" leads to "/hop/1/files/a", then "/hop/0/files/a", then "/files/a".
        const int left = std::stoi(req.matches[1].str());
        const std::string rest = req.matches[2].str();
        res.status = 302;
        res.set_header("Location",
                       left > 0 ? fmt::format("/hop/{}/{}", left - 1, rest) : "/" + rest);
        std::scoped_lock lock(mutex_);
        log_.push_back(
            {req.path,
             req.has_header("Range") ? std::optional(req.get_header_value("Range")) : std::nullopt,
             res.status});
    });
    server_->Get("/redirect", [this](const httplib::Request& req, httplib::Response& res) {
        std::scoped_lock lock(mutex_);
        res.status = 302;
        res.set_header("Location", redirect_);
        log_.push_back({req.path, std::nullopt, res.status});
    });
    server_->Get("/latest.json", [this](const httplib::Request& req, httplib::Response& res) {
        std::scoped_lock lock(mutex_);
        // A status other than 200 wins, and still carries the body if there is one; with 200, a
        // missing body turns the answer into 404.
        res.status = latest_status_ != 200 ? latest_status_ : latest_ ? 200 : 404;
        if (latest_)
            res.set_content(*latest_, "application/json");
        log_.push_back({req.path, std::nullopt, res.status});
    });
    server_->Get(R"(/files/(.+))", [this](const httplib::Request& req, httplib::Response& res) {
        // The reply is built here, range and all: the server must not cut it again.
        const_cast<httplib::Request&>(req).ranges.clear();
        std::optional<std::string> range;
        if (req.has_header("Range"))
            range = req.get_header_value("Range");
        const std::string relative = req.matches[1].str();
        DownloadFaults faults;
        bool cut = false;
        {
            std::scoped_lock lock(mutex_);
            faults = faults_;
            // A negative cut_answers never runs out. With 1, the first answer is cut and the next
            // goes out whole, so a retry can succeed.
            if (faults.cut_after_bytes &&
                (faults.cut_answers < 0 || cut_done_ < faults.cut_answers)) {
                cut = true;
                ++cut_done_;
            }
        }
        // Takes the mutex itself, which is not recursive, so it must be called outside the locked
        // block above.
        const auto log = [&](int status) {
            std::scoped_lock lock(mutex_);
            log_.push_back({req.path, range, status});
        };
        const fs::path file = root_ / relative;
        std::error_code ec;
        if (relative.find("..") != std::string::npos || !fs::is_regular_file(file, ec)) {
            res.status = 404;
            log(404);
            return;
        }
        // Checked after the lookup, so a missing file answers 404 even when another status is set.
        if (faults.status && (!faults.status_only_when_ranged || range)) {
            res.status = *faults.status;
            log(res.status);
            return;
        }
        const std::uint64_t size = fs::file_size(file, ec);
        std::uint64_t start = 0;
        res.status = 200;
        if (range && !faults.ignore_ranges) {
            // A start at or past the end, or a form range_start refuses, falls back to 200 and the
            // whole file. For 100 bytes and "bytes=40-", the right header is "bytes 40-99/100" and
            // 60 bytes follow.
            if (auto asked = range_start(*range); asked && *asked < size) {
                start = *asked;
                res.status = 206;
                const std::uint64_t last = size - 1;
                switch (faults.range_form) {
                    case DownloadFaults::RangeForm::Right:
                        res.set_header("Content-Range",
                                       fmt::format("bytes {}-{}/{}", start, last, size));
                        break;
                    case DownloadFaults::RangeForm::OtherStart:
                        // Only the header lies; the body still begins at `start`.
                        res.set_header("Content-Range",
                                       fmt::format("bytes {}-{}/{}", start + 1, last, size));
                        break;
                    case DownloadFaults::RangeForm::UpperCaseUnit:
                        res.set_header("Content-Range",
                                       fmt::format("BYTES {}-{}/{}", start, last, size));
                        break;
                    case DownloadFaults::RangeForm::Star:
                        res.set_header("Content-Range", fmt::format("bytes */{}", size));
                        break;
                }
            }
        }
        // Logged before any body byte is sent, so an answer that is later cut still shows its 200
        // or 206.
        log(res.status);
        const std::uint64_t length = size - start;
        // The provider runs on the server's thread after this handler returns: it owns its file.
        auto fd = std::make_shared<int>(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
        // Called again and again, sending at most one block each time; returning false breaks the
        // body off. With a cut at 50 and blocks of 64, the first call sends 50 bytes and the
        // second, at offset 50, returns false.
        const auto provide = [this, fd, start, size, faults, cut](std::uint64_t offset,
                                                                  httplib::DataSink& sink) {
            // `offset` counts from `start`.
            const std::uint64_t at = start + offset;
            if (cut && offset >= *faults.cut_after_bytes)
                return false;
            if (faults.stall_after_bytes && offset >= *faults.stall_after_bytes) {
                std::unique_lock lock(mutex_);
                const auto over = [&] { return stall_released_ || stopping_; };
                if (faults.stall_limit) {
                    // The wait yields the condition's value, so false means the limit passed
                    // without release or shutdown.
                    if (!stall_changed_.wait_for(lock, *faults.stall_limit, over))
                        return false;
                } else {
                    stall_changed_.wait(lock, over);
                }
                if (stopping_)
                    return false;
            }
            std::uint64_t want = faults.block_bytes;
            // Blocks end exactly at the cut or stall point, never across it. The subtraction
            // cannot wrap, since offsets at or past the cut have already returned.
            if (cut)
                want = std::min<std::uint64_t>(want, *faults.cut_after_bytes - offset);
            if (faults.stall_after_bytes && offset < *faults.stall_after_bytes)
                want = std::min<std::uint64_t>(want, *faults.stall_after_bytes - offset);
            if (at >= size) {  // only a body without announced length gets here
                sink.done();
                return true;
            }
            std::string block;
            {
                block.resize(static_cast<std::size_t>(std::min<std::uint64_t>(want, size - at)));
                // May read less than asked; the block shrinks to what came, and the next call's
                // offset carries on from there.
                const ssize_t n = ::pread(*fd, block.data(), block.size(), static_cast<off_t>(at));
                if (n <= 0)
                    return false;
                block.resize(static_cast<std::size_t>(n));
                // Counts from the start of the file, not of the body, so a ranged answer that
                // begins after this byte goes out unchanged. The XOR with a non-zero value
                // guarantees a different byte.
                if (faults.corrupt_at && *faults.corrupt_at >= at &&
                    *faults.corrupt_at < at + block.size())
                    block[*faults.corrupt_at - at] ^= 0x5A;
                // The surplus goes out with the file's last bytes, in one piece.
                if (at + block.size() == size)
                    block.append(static_cast<std::size_t>(faults.extra_bytes), 'x');
            }
            if (faults.block_delay.count() > 0) {
                std::unique_lock lock(mutex_);
                // Sleeps on the condition variable so that shutdown ends the pause early;
                // release_stall wakes it too, but the condition sends it back to wait.
                if (stall_changed_.wait_for(lock, faults.block_delay, [&] { return stopping_; }))
                    return false;
            }
            sink.write(block.data(), block.size());
            return true;
        };
        // Surplus bytes would not fit an announced length, so this body is chunked and ends when
        // the provider calls done().
        if (faults.extra_bytes > 0) {
            res.set_chunked_content_provider(
                "application/octet-stream",
                [provide](std::size_t offset, httplib::DataSink& sink) {
                    return provide(offset, sink);
                },
                [fd](bool) { ::close(*fd); });
        } else {
            res.set_content_provider(
                static_cast<std::size_t>(length), "application/octet-stream",
                [provide](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                    return provide(offset, sink);
                },
                [fd](bool) { ::close(*fd); });
        }
    });
}

std::optional<TlsFiles> make_test_certificate(const fs::path& folder) {
    TlsFiles files{folder / "cert.pem", folder / "key.pem"};
    // The key is left without a passphrase so the server can load it unattended, and the address
    // is also named as an IP alternative name, which clients check when connecting by address.
    const std::string command = fmt::format(
        "openssl req -x509 -newkey rsa:2048 -nodes -days 1 -subj /CN=127.0.0.1 "
        "-addext subjectAltName=IP:127.0.0.1 -keyout '{}' -out '{}' >/dev/null 2>&1",
        files.private_key.string(), files.certificate.string());
    if (std::system(command.c_str()) != 0)
        return std::nullopt;
    return files;
}

}  // namespace sorvenda::fakes
