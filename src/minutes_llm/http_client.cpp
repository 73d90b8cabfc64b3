#include "minutes_llm/http_client.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <variant>

#include <fmt/format.h>

#include "base/errors.h"
#include "base/json_text.h"
#include "base/strict_json.h"
#include "base/unicode.h"
#include "base/unique_fd.h"

namespace sorvenda::minutes_llm {
namespace {

using ports::WorkError;
using Clock = std::chrono::steady_clock;

constexpr std::string_view kUnreadable = "議事録の AI モデルの返事を読めません";
constexpr std::string_view kCutOff = "HTTP の返事が途中で切れました";
constexpr std::string_view kTooLarge = "HTTP の返事が大きすぎます";
constexpr std::size_t kReadSize = 16384;
// The part of a request's text written between two turns of the watch.
constexpr std::size_t kBodyPieceBytes = std::size_t{64} << 10;

WorkError io_failure(std::string_view sentence, int err) {
    return WorkError::failed(base::with_io_detail(sentence, base::IoError::from_errno(err)));
}

std::string decode_lossy(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    std::size_t pos = 0;
    while (pos < bytes.size())
        base::append_utf8(out, base::decode_utf8_at(bytes, pos));
    return out;
}

bool equals_ascii_nocase(std::string_view a, std::string_view b) {
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
        if (lower(a[i]) != lower(b[i]))
            return false;
    }
    return true;
}

// Optional "+", then digits of `base` only; none for anything else or a value past `max`.
std::optional<std::uint64_t> parse_unsigned(std::string_view text, unsigned base,
                                            std::uint64_t max) {
    if (text.starts_with('+'))
        text.remove_prefix(1);
    if (text.empty())
        return std::nullopt;
    std::uint64_t value = 0;
    for (char c : text) {
        unsigned digit = 0;
        if (c >= '0' && c <= '9') {
            digit = static_cast<unsigned>(c - '0');
        } else if (base == 16 && c >= 'a' && c <= 'f') {
            digit = static_cast<unsigned>(c - 'a' + 10);
        } else if (base == 16 && c >= 'A' && c <= 'F') {
            digit = static_cast<unsigned>(c - 'A' + 10);
        } else {
            return std::nullopt;
        }
        if (value > (max - digit) / base)
            return std::nullopt;
        value = value * base + digit;
    }
    return value;
}

struct Head {
    std::uint16_t status = 0;
    std::string text;
    std::size_t body_start = 0;

    // The first header of that name (ASCII case ignored), its value trimmed.
    std::optional<std::string_view> header(std::string_view name) const {
        std::string_view rest = text;
        const std::size_t first_end = rest.find('\n');
        rest =
            first_end == std::string_view::npos ? std::string_view() : rest.substr(first_end + 1);
        while (!rest.empty()) {
            const std::size_t end = rest.find('\n');
            std::string_view line = rest.substr(0, end);
            rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
            if (line.ends_with('\r'))
                line.remove_suffix(1);
            const std::size_t colon = line.find(':');
            if (colon == std::string_view::npos)
                continue;
            if (equals_ascii_nocase(base::trim_unicode(line.substr(0, colon)), name))
                return base::trim_unicode(line.substr(colon + 1));
        }
        return std::nullopt;
    }

    bool chunked() const {
        const auto value = header("Transfer-Encoding");
        if (!value)
            return false;
        std::string lower(*value);
        for (char& c : lower) {
            if (c >= 'A' && c <= 'Z')
                c = static_cast<char>(c + 32);
        }
        return lower.find("chunked") != std::string::npos;
    }
};

struct Incomplete {};
struct Bad {
    std::string reason;
};
using HeadResult = std::variant<Incomplete, Bad, Head>;
using ReplyResult = std::variant<Incomplete, Bad, HttpReply>;

// `bytes` holds the whole head; its end is at `end`.
HeadResult read_head(std::string_view bytes, std::size_t end) {
    Head head;
    head.text = decode_lossy(bytes.substr(0, end));
    head.body_start = end + 4;
    std::string_view status_line = std::string_view(head.text).substr(0, head.text.find('\n'));
    if (status_line.ends_with('\r'))
        status_line.remove_suffix(1);
    // The second piece at white space; runs of white space make no empty pieces.
    std::optional<std::uint64_t> status;
    std::size_t piece = 0;
    std::size_t pos = 0;
    std::optional<std::size_t> piece_start;
    while (pos <= status_line.size()) {
        const std::size_t at = pos;
        const bool space = pos == status_line.size() ||
                           base::is_unicode_whitespace(base::decode_utf8_at(status_line, pos));
        if (at == status_line.size())
            pos = at + 1;
        if (space && piece_start) {
            if (++piece == 2) {
                status =
                    parse_unsigned(status_line.substr(*piece_start, at - *piece_start), 10, 65535);
                break;
            }
            piece_start.reset();
        } else if (!space && !piece_start) {
            piece_start = at;
        }
    }
    if (!status)
        return Bad{fmt::format("HTTP の返事を読めません: {}", head.text)};
    head.status = static_cast<std::uint16_t>(*status);
    return head;
}

// The reply taken in as it arrives. Every byte is looked at a bounded number of times, so that
// an answer of many small chunks costs no more than one of a few large ones.
class ReplyReader {
  public:
    ReplyResult add(std::string_view bytes) {
        pending_.append(bytes);
        if (!head_) {
            const std::size_t end = pending_.find("\r\n\r\n", head_scan_);
            if (end == std::string::npos) {
                // The end may begin in the last three bytes.
                head_scan_ = pending_.size() < 3 ? 0 : pending_.size() - 3;
                return Incomplete{};
            }
            HeadResult head = read_head(pending_, end);
            if (auto* bad = std::get_if<Bad>(&head))
                return std::move(*bad);
            head_ = std::move(std::get<Head>(head));
            pending_.erase(0, head_->body_start);
            if (head_->chunked()) {
                framing_ = Framing::chunked;
            } else if (const auto length_text = head_->header("Content-Length")) {
                framing_ = Framing::length;
                // Not a number: complete only at a close, which finds it cut off.
                length_ = parse_unsigned(*length_text, 10, UINT64_MAX);
            } else {
                framing_ = Framing::close;
            }
        }
        switch (framing_) {
            case Framing::chunked:
                return read_chunks();
            case Framing::length:
                if (length_ && pending_.size() >= *length_) {
                    pending_.resize(static_cast<std::size_t>(*length_));
                    return HttpReply{head_->status, std::move(pending_)};
                }
                return Incomplete{};
            case Framing::close:
                return Incomplete{};
        }
        return Incomplete{};
    }

    ReplyResult closed() {
        if (head_ && framing_ == Framing::close)
            return HttpReply{head_->status, std::move(pending_)};
        return Bad{std::string(kCutOff)};
    }

  private:
    enum class Framing { chunked, length, close };

    struct ChunkStart {
        std::uint64_t size = 0;
        std::size_t data_start = 0;
    };

    ReplyResult read_chunks() {
        std::size_t pos = 0;
        ReplyResult result = Incomplete{};
        while (true) {
            if (!chunk_) {
                const std::string_view rest = std::string_view(pending_).substr(pos);
                const std::size_t line_end = rest.find("\r\n", line_scan_);
                if (line_end == std::string_view::npos) {
                    line_scan_ = rest.empty() ? 0 : rest.size() - 1;
                    break;
                }
                line_scan_ = 0;
                const std::string line = decode_lossy(rest.substr(0, line_end));
                std::string_view size_text = std::string_view(line).substr(0, line.find(';'));
                const auto size = parse_unsigned(base::trim_unicode(size_text), 16, UINT64_MAX);
                if (!size) {
                    result = Bad{fmt::format("HTTP の分割の長さを読めません: {}", line)};
                    break;
                }
                if (*size == 0) {
                    result = HttpReply{head_->status, std::move(body_)};
                    break;
                }
                chunk_ = ChunkStart{*size, line_end + 2};
            }
            const std::size_t available = pending_.size() - pos - chunk_->data_start;
            if (available < chunk_->size || available - chunk_->size < 2)
                break;
            body_.append(pending_, pos + chunk_->data_start,
                         static_cast<std::size_t>(chunk_->size));
            pos += chunk_->data_start + static_cast<std::size_t>(chunk_->size) + 2;
            chunk_.reset();
        }
        // What is left is the chunk under way, all of it arrived since its start.
        pending_.erase(0, pos);
        return result;
    }

    std::string pending_;  // the head until it is read; then the body bytes not yet taken
    std::size_t head_scan_ = 0;
    std::optional<Head> head_;
    Framing framing_ = Framing::close;
    std::optional<std::uint64_t> length_;
    std::string body_;                 // chunked: the data of the chunks read so far
    std::size_t line_scan_ = 0;        // no size-line end before this offset of the pending bytes
    std::optional<ChunkStart> chunk_;  // the chunk whose size line has been read
};

std::expected<base::UniqueFd, int> connect_loopback(std::uint16_t port,
                                                    std::chrono::milliseconds timeout) {
    base::UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (!fd)
        return std::unexpected(errno);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        if (errno != EINPROGRESS)
            return std::unexpected(errno);
        pollfd waiting{fd.get(), POLLOUT, 0};
        int ready = 0;
        do {
            ready = ::poll(&waiting, 1, static_cast<int>(timeout.count()));
        } while (ready < 0 && errno == EINTR);
        if (ready < 0)
            return std::unexpected(errno);
        if (ready == 0)
            return std::unexpected(ETIMEDOUT);
        int error = 0;
        socklen_t size = sizeof error;
        if (::getsockopt(fd.get(), SOL_SOCKET, SO_ERROR, &error, &size) != 0)
            return std::unexpected(errno);
        if (error != 0)
            return std::unexpected(error);
    }
    return fd;
}

// Reads block for at most the read time-out; writes wait in polls of the same length.
std::expected<void, int> prepare_for_reading(int fd, std::chrono::milliseconds read_timeout) {
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0)
        return std::unexpected(errno);
    timeval tv{};
    tv.tv_sec = static_cast<time_t>(read_timeout.count() / 1000);
    tv.tv_usec = static_cast<suseconds_t>((read_timeout.count() % 1000) * 1000);
    if (::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv) != 0)
        return std::unexpected(errno);
    return {};
}

// The one budget of waiting of a request, spent by its write and its read alike. The watch is due
// once a time-out has passed since it was last asked, whether bytes moved in between or not, and
// each answer of an unpaused job counts one time-out.
class WaitBudget {
  public:
    WaitBudget(RequestWatch& watch, std::chrono::milliseconds unit,
               std::chrono::milliseconds budget)
        : watch_(watch), unit_(unit), budget_(budget), last_look_(Clock::now()) {}

    bool due() const { return Clock::now() - last_look_ >= unit_; }

    // Whole milliseconds until the watch is due, for a poll.
    int until_due_ms() const {
        const auto left =
            std::chrono::ceil<std::chrono::milliseconds>(last_look_ + unit_ - Clock::now());
        return static_cast<int>(std::max<std::chrono::milliseconds::rep>(left.count(), 0));
    }

    std::expected<void, WorkError> look() {
        last_look_ = Clock::now();
        auto paused = watch_.watch();
        if (!paused)
            return std::unexpected(paused.error());
        if (!*paused) {
            counted_ += unit_;
            if (counted_ > budget_)
                return std::unexpected(
                    WorkError::failed("議事録の AI の返事が、時間内に届きませんでした"));
        }
        return {};
    }

  private:
    RequestWatch& watch_;
    const std::chrono::milliseconds unit_;
    const std::chrono::milliseconds budget_;
    Clock::time_point last_look_;
    // Whole time-outs, never a sum of fractions.
    std::chrono::milliseconds counted_{0};
};

// A peer that stops reading would hold a plain blocking send for ever: the send never blocks, and
// the wait for room is a poll that gives the watch its turn.
std::expected<void, WorkError> send_all(int fd, std::string_view bytes, WaitBudget& budget) {
    while (!bytes.empty()) {
        if (budget.due()) {
            if (auto looked = budget.look(); !looked)
                return std::unexpected(looked.error());
        }
        const ssize_t sent = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (sent >= 0) {
            bytes.remove_prefix(static_cast<std::size_t>(sent));
            continue;
        }
        int err = errno;
        if (err == EAGAIN || err == EWOULDBLOCK) {
            pollfd room{fd, POLLOUT, 0};
            if (::poll(&room, 1, budget.until_due_ms()) >= 0)
                continue;
            err = errno;
        }
        if (err != EINTR)
            return std::unexpected(io_failure("議事録の AI モデルへ頼めません", err));
    }
    return {};
}

// A body built outside a request: nothing ends its building.
class UnwatchedBuild final : public RequestWatch {
  public:
    std::expected<bool, WorkError> watch() override { return false; }
};

bool starts_a_character(char byte) {
    return (static_cast<unsigned char>(byte) & 0xC0) != 0x80;
}

// `text` as a JSON string, a piece at a time: building the body of a large request takes long
// enough that a cancel must not wait for its end, so the watch has its turn between pieces.
std::expected<void, WorkError> append_text_watched(std::string& out, std::string_view text,
                                                   RequestWatch& watch) {
    out += '"';
    std::size_t at = 0;
    while (text.size() - at > kBodyPieceBytes) {
        std::size_t end = at + kBodyPieceBytes;
        // A piece ends where a character starts; bytes that start none are cut where they fall.
        for (std::size_t back = 0; back < 3 && !starts_a_character(text[end]); ++back)
            --end;
        if (!starts_a_character(text[end]))
            end = at + kBodyPieceBytes;
        base::append_json_string_content(out, text.substr(at, end - at));
        at = end;
        if (auto looked = watch.watch(); !looked)
            return std::unexpected(looked.error());
    }
    base::append_json_string_content(out, text.substr(at));
    out += '"';
    return {};
}

}  // namespace

WorkError llm_reply_unreadable(std::string_view reason) {
    return WorkError::failed(base::with_text_detail(kUnreadable, reason));
}

std::string http_request_head(std::string_view method, std::string_view path, std::uint16_t port,
                              std::size_t body_size) {
    return fmt::format(
        "{} {} HTTP/1.1\r\nHost: 127.0.0.1:{}\r\nConnection: close\r\nContent-Type: "
        "application/json\r\nContent-Length: {}\r\n\r\n",
        method, path, port, body_size);
}

std::expected<HttpReply, WorkError> http_request(std::uint16_t port, std::string_view method,
                                                 std::string_view path,
                                                 std::optional<std::string_view> body,
                                                 std::chrono::milliseconds read_budget,
                                                 RequestWatch& watch, const HttpTimings& timings) {
    auto fd = connect_loopback(port, timings.connect_timeout);
    if (!fd)
        return std::unexpected(io_failure("議事録の AI モデルへつなげません", fd.error()));
    if (auto ready = prepare_for_reading(fd->get(), timings.read_timeout); !ready)
        return std::unexpected(
            io_failure("議事録の AI モデルとの通信を整えられません", ready.error()));
    WaitBudget budget(watch, timings.read_timeout, read_budget);
    const std::string head = http_request_head(method, path, port, body ? body->size() : 0);
    auto written = send_all(fd->get(), head, budget);
    if (written && body)
        written = send_all(fd->get(), *body, budget);
    if (!written)
        return std::unexpected(written.error());

    ReplyReader reader;
    std::size_t received = 0;
    std::array<char, kReadSize> buffer;
    // A read that timed out makes the watch due at once; bytes that keep coming neither keep a
    // cancel out nor stop the budget.
    while (true) {
        const ssize_t got = ::recv(fd->get(), buffer.data(), buffer.size(), 0);
        if (got < 0) {
            const int err = errno;
            if (err == EINTR)
                continue;
            if (err != EAGAIN && err != EWOULDBLOCK)
                return std::unexpected(WorkError::failed(
                    base::with_io_detail(kUnreadable, base::IoError::from_errno(err))));
        } else {
            ReplyResult result;
            if (got == 0) {
                result = reader.closed();
            } else {
                received += static_cast<std::size_t>(got);
                // Past the limit, however the answer is framed and whether or not it would end
                // with these bytes.
                if (received > kMaxReplyBytes)
                    return std::unexpected(llm_reply_unreadable(kTooLarge));
                result = reader.add(std::string_view(buffer.data(), static_cast<std::size_t>(got)));
            }
            if (auto* reply = std::get_if<HttpReply>(&result))
                return std::move(*reply);
            if (auto* bad = std::get_if<Bad>(&result))
                return std::unexpected(llm_reply_unreadable(bad->reason));
            if (!budget.due())
                continue;
        }
        if (auto looked = budget.look(); !looked)
            return std::unexpected(looked.error());
    }
}

std::expected<std::string, WorkError> chat_request_body(std::string_view system_text,
                                                        std::string_view user_text,
                                                        std::uint32_t max_tokens,
                                                        RequestWatch& watch) {
    // Written member by member in name order: the same bytes as the JSON writer's, without a copy
    // of the texts in a JSON value.
    std::string body;
    body.reserve(system_text.size() + user_text.size() + 192);
    body += R"({"chat_template_kwargs":{"enable_thinking":false},"max_tokens":)";
    base::append_json_integer(body, max_tokens);
    body += R"(,"messages":[{"content":)";
    auto written = append_text_watched(body, system_text, watch);
    if (!written)
        return std::unexpected(written.error());
    body += R"(,"role":"system"},{"content":)";
    written = append_text_watched(body, user_text, watch);
    if (!written)
        return std::unexpected(written.error());
    body += R"(,"role":"user"}],"temperature":0.2})";
    return body;
}

std::string chat_request_body(std::string_view system_text, std::string_view user_text,
                              std::uint32_t max_tokens) {
    UnwatchedBuild unwatched;
    return *chat_request_body(system_text, user_text, max_tokens, unwatched);
}

std::expected<std::string, WorkError> chat_reply_text(const HttpReply& reply) {
    if (reply.status != 200)
        return std::unexpected(WorkError::failed(base::with_text_detail(
            "議事録の AI モデルがエラーを返しました", fmt::format("HTTP {}", reply.status))));
    auto json = base::parse_json_strict(reply.body);
    if (!json)
        return std::unexpected(llm_reply_unreadable(json.error().message));
    std::string_view text;
    const auto& root = *json;
    if (root.is_object()) {
        const auto choices = root.find("choices");
        if (choices != root.end() && choices->is_array() && !choices->empty()) {
            const auto& first = (*choices)[0];
            if (first.is_object()) {
                const auto message = first.find("message");
                if (message != first.end() && message->is_object()) {
                    const auto content = message->find("content");
                    if (content != message->end() && content->is_string())
                        text = content->get_ref<const std::string&>();
                }
            }
        }
    }
    text = base::trim_unicode(text);
    if (text.empty())
        return std::unexpected(
            WorkError::failed("議事録の AI が、何も返しませんでした。もう一度試してください"));
    return std::string(text);
}

std::expected<std::string, WorkError> request_chat_completion(
    std::uint16_t port, std::string_view system_text, std::string_view user_text,
    std::uint32_t max_tokens, RequestWatch& watch, const HttpTimings& timings,
    std::chrono::milliseconds read_budget) {
    const auto body = chat_request_body(system_text, user_text, max_tokens, watch);
    if (!body)
        return std::unexpected(body.error());
    auto reply =
        http_request(port, "POST", "/v1/chat/completions", *body, read_budget, watch, timings);
    if (!reply)
        return std::unexpected(reply.error());
    return chat_reply_text(*reply);
}

}  // namespace sorvenda::minutes_llm
