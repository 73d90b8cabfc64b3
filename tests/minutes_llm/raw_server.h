#pragma once
// A loopback TCP server that answers one connection with exactly the bytes a test gives it, in
// the pieces and with the pauses it gives, for the framing cases no HTTP library would write; and
// the listening socket it stands on, for the tests' other servers.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

namespace sorvenda::minutes_llm::testing {

struct RawStep {
    std::string bytes;
    std::chrono::milliseconds pause_after{0};
};

// A listening socket on a free loopback port, closed with it.
class LoopbackListener {
  public:
    // A `receive_buffer` above 0 is set before the bind, so that the connections inherit it.
    explicit LoopbackListener(int receive_buffer = 0) {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (receive_buffer > 0)
            ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &receive_buffer, sizeof receive_buffer);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address);
        ::listen(fd_, 4);
        socklen_t size = sizeof address;
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &size);
        port_ = ntohs(address.sin_port);
    }
    ~LoopbackListener() { ::close(fd_); }
    LoopbackListener(const LoopbackListener&) = delete;
    LoopbackListener& operator=(const LoopbackListener&) = delete;

    std::uint16_t port() const { return port_; }

    // The first connection, or -1 once `stop` is set.
    int accept_one(const std::atomic<bool>& stop) const {
        int fd = -1;
        while (!stop && fd < 0) {
            pollfd p{fd_, POLLIN, 0};
            if (::poll(&p, 1, 20) > 0)
                fd = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
        }
        return fd;
    }

  private:
    int fd_ = -1;
    std::uint16_t port_ = 0;
};

class RawServer {
  public:
    // After the steps the server closes when `close_after` is set; otherwise it keeps the
    // connection open until the client closes it.
    RawServer(std::vector<RawStep> steps, bool close_after) {
        thread_ = std::thread(
            [this, steps = std::move(steps), close_after] { serve(steps, close_after); });
    }
    ~RawServer() {
        stop_ = true;
        thread_.join();
    }

    std::uint16_t port() const { return listener_.port(); }
    // What the client sent; call once the client's request has returned.
    const std::string& received() const {
        while (!request_read_.load(std::memory_order_acquire))
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        return received_;
    }

  private:
    void serve(const std::vector<RawStep>& steps, bool close_after) {
        const int fd = listener_.accept_one(stop_);
        if (fd < 0) {
            request_read_.store(true, std::memory_order_release);
            return;
        }
        read_request(fd);
        request_read_.store(true, std::memory_order_release);
        for (const auto& step : steps) {
            if (!step.bytes.empty())
                ::send(fd, step.bytes.data(), step.bytes.size(), MSG_NOSIGNAL);
            std::this_thread::sleep_for(step.pause_after);
        }
        if (!close_after) {
            // Until the client closes or the test ends.
            char sink[256];
            while (!stop_) {
                pollfd p{fd, POLLIN, 0};
                if (::poll(&p, 1, 20) > 0 && ::recv(fd, sink, sizeof sink, 0) <= 0)
                    break;
            }
        }
        ::close(fd);
    }

    // The head, and as many body bytes as its Content-Length says.
    void read_request(int fd) {
        char buffer[4096];
        while (!stop_) {
            const auto head_end = received_.find("\r\n\r\n");
            if (head_end != std::string::npos) {
                std::size_t length = 0;
                const auto at = received_.find("Content-Length: ");
                if (at != std::string::npos && at < head_end)
                    length = std::stoul(received_.substr(at + 16));
                if (received_.size() >= head_end + 4 + length)
                    return;
            }
            pollfd p{fd, POLLIN, 0};
            if (::poll(&p, 1, 20) <= 0)
                continue;
            const ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
            if (got <= 0)
                return;
            received_.append(buffer, static_cast<std::size_t>(got));
        }
    }

    LoopbackListener listener_;
    std::string received_;
    std::atomic<bool> stop_ = false;
    std::atomic<bool> request_read_ = false;
    std::thread thread_;
};

}  // namespace sorvenda::minutes_llm::testing
