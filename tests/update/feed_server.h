#pragma once
// The update feed and package server of the tests, on 127.0.0.1 with a free port: "/latest.json"
// answers the feed text, "/package" the package bytes. Each can be changed while it runs, made to
// answer an error status, or (the package) made to send nothing until the client goes or to come
// in pieces with pauses between them.

#include <httplib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

namespace sorvenda::update::testing {

class FeedServer {
  public:
    FeedServer() {
        server_.Get("/latest.json", [this](const httplib::Request&, httplib::Response& res) {
            feed_requests_.fetch_add(1);
            std::scoped_lock lock(mutex_);
            res.status = feed_status_;
            res.set_content(feed_, "application/json");
        });
        server_.Get("/package", [this](const httplib::Request&, httplib::Response& res) {
            std::scoped_lock lock(mutex_);
            res.status = package_status_;
            if (silent_package_) {
                res.set_chunked_content_provider(
                    "application/octet-stream", [this](std::size_t, httplib::DataSink& sink) {
                        // Nothing is sent; the provider ends once the client has gone.
                        while (!stopping_.load() && sink.is_writable())
                            std::this_thread::sleep_for(std::chrono::milliseconds(5));
                        return false;
                    });
                return;
            }
            if (package_pieces_ > 1) {
                const std::size_t piece = package_.size() / package_pieces_ + 1;
                res.set_content_provider(
                    package_.size(), "application/octet-stream",
                    [this, bytes = package_, piece, pause = package_pause_](
                        std::size_t offset, std::size_t, httplib::DataSink& sink) {
                        if (offset > 0)
                            std::this_thread::sleep_for(pause);
                        const std::size_t size = std::min(piece, bytes.size() - offset);
                        return !stopping_.load() && sink.write(bytes.data() + offset, size);
                    });
                return;
            }
            res.set_content(package_, "application/octet-stream");
        });
        port_ = server_.bind_to_any_port("127.0.0.1");
        thread_ = std::thread([this] { server_.listen_after_bind(); });
        while (!server_.is_running())
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ~FeedServer() {
        stopping_.store(true);
        server_.stop();
        thread_.join();
    }

    std::string base() const { return "http://127.0.0.1:" + std::to_string(port_); }
    std::string feed_url() const { return base() + "/latest.json"; }
    std::string package_url() const { return base() + "/package"; }

    void set_feed_text(std::string text) {
        std::scoped_lock lock(mutex_);
        feed_ = std::move(text);
    }
    // A feed announcing `version` with the package at /package signed by `signature`.
    void announce(const std::string& version, const std::string& signature) {
        nlohmann::ordered_json feed = {
            {"version", version},
            {"notes", "改善"},
            {"pub_date", "2026-12-01T00:00:00Z"},
            {"platforms", {{"linux-x86_64", {{"url", package_url()}, {"signature", signature}}}}}};
        set_feed_text(feed.dump());
    }
    void set_package(std::string bytes) {
        std::scoped_lock lock(mutex_);
        package_ = std::move(bytes);
    }
    void set_feed_status(int status) {
        std::scoped_lock lock(mutex_);
        feed_status_ = status;
    }
    void set_package_status(int status) {
        std::scoped_lock lock(mutex_);
        package_status_ = status;
    }
    void set_silent_package(bool silent) {
        std::scoped_lock lock(mutex_);
        silent_package_ = silent;
    }
    // The package in `pieces` parts with `pause` before each but the first.
    void set_package_pace(std::size_t pieces, std::chrono::milliseconds pause) {
        std::scoped_lock lock(mutex_);
        package_pieces_ = pieces;
        package_pause_ = pause;
    }
    int feed_requests() const { return feed_requests_.load(); }

  private:
    httplib::Server server_;
    std::thread thread_;
    int port_ = -1;
    std::atomic<bool> stopping_{false};
    std::atomic<int> feed_requests_{0};
    std::mutex mutex_;
    std::string feed_;                            // guarded by mutex_
    std::string package_;                         // guarded by mutex_
    int feed_status_ = 200;                       // guarded by mutex_
    int package_status_ = 200;                    // guarded by mutex_
    bool silent_package_ = false;                 // guarded by mutex_
    std::size_t package_pieces_ = 1;              // guarded by mutex_
    std::chrono::milliseconds package_pause_{0};  // guarded by mutex_
};

}  // namespace sorvenda::update::testing
