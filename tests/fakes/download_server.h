#pragma once
// A stand-in for the AI-parts download server on 127.0.0.1: serves the files of a folder byte for
// byte under a prefix and a latest-version record at "/latest.json", answers "Range: bytes=N-"
// with 206 and its Content-Range, and can be switched to the faults a real server or network
// shows. Every request is logged. Plain http, or https with a certificate the test made.
//
// Thread-safety: every member may be called from any thread while the server runs.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace httplib {
class Server;
}

namespace sorvenda::fakes {

struct DownloadFaults {
    enum class RangeForm { Right, OtherStart, UpperCaseUnit, Star };

    bool ignore_ranges = false;                    // 200 and the whole file to a ranged request
    std::optional<int> status;                     // answer this status instead of the file
    bool status_only_when_ranged = false;          // ... only to requests with a Range header
    RangeForm range_form = RangeForm::Right;       // the Content-Range of a 206
    std::optional<std::uint64_t> cut_after_bytes;  // close the body after this many bytes
    int cut_answers = -1;                          // how many answers are cut; -1: every one
    std::uint64_t extra_bytes = 0;  // more than the file with its last bytes, no length announced
    std::optional<std::uint64_t> corrupt_at;               // this byte of the file goes out changed
    std::optional<std::uint64_t> stall_after_bytes;        // hold the body here until released
    std::optional<std::chrono::milliseconds> stall_limit;  // ... or until this long, then cut it
    std::chrono::milliseconds block_delay{0};              // pause after every block of the body
    std::size_t block_bytes = 64 * 1024;
};

struct LoggedRequest {
    std::string path;
    std::optional<std::string> range;
    int status = 0;
};

struct TlsFiles {
    std::filesystem::path certificate;
    std::filesystem::path private_key;
};

class DownloadServer {
  public:
    // Serves the files below `root` under "/files/", on `port` or any free one when 0.
    explicit DownloadServer(std::filesystem::path root, std::optional<TlsFiles> tls = std::nullopt,
                            int port = 0);
    ~DownloadServer();
    DownloadServer(const DownloadServer&) = delete;
    DownloadServer& operator=(const DownloadServer&) = delete;

    // False when the server could not listen.
    bool ok() const { return port_ > 0; }
    int port() const { return port_; }
    // "http://127.0.0.1:PORT/files" (https with TLS), without a trailing "/".
    std::string base_url() const;
    std::string latest_url() const;

    void set_faults(DownloadFaults faults);
    void set_latest(std::optional<std::string> body, int status = 200);
    // What "/redirect" answers in its Location header, with status 302. "/hop/N/rest" answers
    // N redirects in a row, the last one to "/rest".
    void set_redirect(std::string location);
    // Lets stalled bodies go on.
    void release_stall();

    std::vector<LoggedRequest> requests() const;
    void clear_requests();

  private:
    void serve();

    std::filesystem::path root_;
    bool tls_ = false;
    std::unique_ptr<httplib::Server> server_;
    int port_ = -1;
    std::thread thread_;

    mutable std::mutex mutex_;
    std::condition_variable stall_changed_;
    DownloadFaults faults_;              // guarded by mutex_
    int cut_done_ = 0;                   // guarded by mutex_
    bool stall_released_ = false;        // guarded by mutex_
    bool stopping_ = false;              // guarded by mutex_
    std::optional<std::string> latest_;  // guarded by mutex_
    std::string redirect_;               // guarded by mutex_
    int latest_status_ = 200;            // guarded by mutex_
    std::vector<LoggedRequest> log_;     // guarded by mutex_
};

// Writes a self-signed certificate for 127.0.0.1 and its key into `folder` with the openssl
// program; none when that fails.
std::optional<TlsFiles> make_test_certificate(const std::filesystem::path& folder);

}  // namespace sorvenda::fakes
