/*
 * Fetches files and short texts over HTTP with libcurl, letting the caller pull the body in blocks
 * at its own pace. A fetcher call checks the address and opens a transfer, which owns one easy
 * handle inside a multi handle of its own. The transfer advances only while open_one or read runs
 * pump, so no thread is needed. Inside pump, libcurl calls on_header and on_body on the caller's
 * thread; they fill the header values and the buffer that the range logic and read use afterwards,
 * without a lock. Once done_ is set, the result stays fixed and read drains what is left.
 */
#include "ai_parts/fetcher.h"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstring>
#include <limits>
#include <mutex>
#include <utility>

#include <fmt/format.h>

#include "ai_parts/manifest.h"
#include "base/unicode.h"

namespace sorvenda::ai_parts {
namespace {

using Clock = std::chrono::steady_clock;

// What libcurl hands over in one write call; bounded so that a body never piles up in memory.
constexpr long kReceiveBufferBytes = 256 * 1024;
// Above this many unread bytes the transfer is paused until the reader catches up.
constexpr std::size_t kMaxBufferedBytes = 1024 * 1024;
// The longest wait for the socket between two looks at the time-out and the give-up test.
constexpr int kPollMs = 100;
// Redirects followed for one request before it fails.
constexpr int kMaxRedirects = 5;

// libcurl's global set-up has to come before its other calls. call_once makes threads that arrive
// together wait until the first one has finished it.
void init_curl_once() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

bool is_blank(char c) {
    return c == ' ' || c == '\t';
}

std::string_view trim(std::string_view s) {
    while (!s.empty() && (is_blank(s.front()) || s.front() == '\r' || s.front() == '\n'))
        s.remove_prefix(1);
    while (!s.empty() && (is_blank(s.back()) || s.back() == '\r' || s.back() == '\n'))
        s.remove_suffix(1);
    return s;
}

// Digits only, after at most one plus sign: "+12" gives 12, while "+", "", "-1" and "12 " give
// none.
std::optional<std::uint64_t> parse_decimal(std::string_view s) {
    if (s.starts_with('+'))
        s.remove_prefix(1);
    if (s.empty())
        return std::nullopt;
    std::uint64_t value = 0;
    for (char c : s) {
        if (c < '0' || c > '9')
            return std::nullopt;
        const auto digit = static_cast<std::uint64_t>(c - '0');
        // Tested before the multiplication, so value never wraps. The largest 64-bit number ends
        // in ...1615: with value 1844674407370955161 a digit 5 still fits, since (max - 5) / 10
        // equals value, but for a digit 6 the quotient is one less and the number is refused.
        if (value > (std::numeric_limits<std::uint64_t>::max() - digit) / 10)
            return std::nullopt;
        value = value * 10 + digit;
    }
    return value;
}

// Header names compare without regard to case. The size test comes first because std::equal gets
// no end for b and would read past it. The casts matter because tolower is undefined for a
// negative char.
bool same_name(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) ==
                      std::tolower(static_cast<unsigned char>(y));
           });
}

struct EasyDeleter {
    void operator()(CURL* h) const { curl_easy_cleanup(h); }
};
struct MultiDeleter {
    void operator()(CURLM* h) const { curl_multi_cleanup(h); }
};
struct SlistDeleter {
    void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};

// One request driven through a multi handle so that its body can be pulled in blocks: the write
// callback pauses the transfer whenever the unread bytes reach the limit.
class Transfer final : public BodyStream {
  public:
    // Follows redirects itself, so that every address it is sent to meets the URL rule the first
    // one met; none are followed for a local test manifest.
    static std::expected<std::unique_ptr<Transfer>, FetchError> open(
        const std::string& url, std::optional<std::uint64_t> range_from, bool allow_local_http,
        const FetcherTimeouts& timeouts, const std::string& trusted_certificates,
        const GiveUp& give_up) {
        // A copy of its own, as each redirect replaces it. The range goes out again with every
        // hop.
        std::string target = url;
        for (int redirects = 0;; ++redirects) {
            auto t = open_one(target, range_from, allow_local_http, timeouts, trusted_certificates,
                              give_up);
            if (!t || allow_local_http)
                return t;
            char* next = nullptr;
            const long status = (*t)->status();
            // A 3xx answer without a redirect target goes back to the caller as it is.
            if (status < 300 || status > 399 ||
                curl_easy_getinfo((*t)->easy_.get(), CURLINFO_REDIRECT_URL, &next) != CURLE_OK ||
                next == nullptr)
                return t;
            // The first request has redirects at 0, so five redirects are followed, in six
            // requests at most; a sixth redirect fails here.
            if (redirects == kMaxRedirects || !check_download_url(next, false))
                return std::unexpected(FetchError{});
            // next points into memory owned by the easy handle of t, so it must be copied before t
            // is destroyed at the end of this pass.
            target = next;
        }
    }

    // The easy handle must leave the multi handle before the members are destroyed and either
    // handle is cleaned up.
    ~Transfer() override {
        if (added_)
            curl_multi_remove_handle(multi_.get(), easy_.get());
    }

    long status() const { return status_; }
    // Knows two headers: every name other than Content-Length gets the Content-Range value. The
    // reference lives as long as the transfer.
    const std::optional<std::string>& header(std::string_view name) const {
        return same_name(name, "Content-Length") ? content_length_ : content_range_;
    }

    // Pumps until there are bytes or the transfer ends, then copies out what is buffered, which
    // may be less than asked. The buffer must not be empty, because 0 stands for the end of the
    // body.
    std::expected<std::size_t, BodyReadError> read(std::span<char> buffer) override {
        // Time the reader spent elsewhere is no silence of the server.
        last_data_ = Clock::now();
        while (pending() == 0 && !done_)
            pump();
        const std::size_t n = std::min(buffer.size(), pending());
        if (n > 0) {
            std::memcpy(buffer.data(), buffered_.data() + consumed_, n);
            consumed_ += n;
            if (consumed_ == buffered_.size()) {
                buffered_.clear();
                consumed_ = 0;
            }
            return n;
        }
        // Looked at once the buffer is drained, so bytes that arrived before a failure are still
        // handed out first.
        if (result_ != CURLE_OK)
            return std::unexpected(BodyReadError{curl_easy_strerror(result_)});
        return 0;
    }

  private:
    // One request, answered once its first body byte arrived or it ended.
    static std::expected<std::unique_ptr<Transfer>, FetchError> open_one(
        const std::string& url, std::optional<std::uint64_t> range_from, bool allow_local_http,
        const FetcherTimeouts& timeouts, const std::string& trusted_certificates, GiveUp give_up) {
        // Must come before the constructor, which already calls into libcurl.
        init_curl_once();
        auto t = std::unique_ptr<Transfer>(new Transfer(timeouts.read, std::move(give_up)));
        if (!t->easy_ || !t->multi_ ||
            !t->configure(url, range_from, allow_local_http, timeouts, trusted_certificates))
            return std::unexpected(FetchError{});
        if (curl_multi_add_handle(t->multi_.get(), t->easy_.get()) != CURLM_OK)
            return std::unexpected(FetchError{});
        // Set after the handle was added, so that the destructor removes nothing that never went
        // in.
        t->added_ = true;
        t->last_data_ = Clock::now();
        // The answer is in once the first body byte arrived or the transfer ended.
        while (!t->headers_done_ && !t->done_)
            t->pump();
        long status = 0;
        curl_easy_getinfo(t->easy_.get(), CURLINFO_RESPONSE_CODE, &status);
        if (status == 0)  // no answer at all: connect, send or time-out
            return std::unexpected(FetchError{});
        // A transfer that broke off or was given up after the status line but before any body byte
        // still counts as opened; its error is then returned by the first read.
        t->status_ = status;
        if (status >= 400)
            return std::unexpected(
                FetchError{true, static_cast<std::uint16_t>(std::min<long>(status, 65535))});
        return t;
    }

    Transfer(std::chrono::milliseconds read_timeout, GiveUp give_up)
        : easy_(curl_easy_init()),
          multi_(curl_multi_init()),
          read_timeout_(read_timeout),
          give_up_(std::move(give_up)) {}

    bool configure(const std::string& url, std::optional<std::uint64_t> range_from,
                   bool allow_local_http, const FetcherTimeouts& timeouts,
                   const std::string& trusted_certificates) {
        CURL* h = easy_.get();
        bool ok = true;
        // After the first refused option the rest are skipped and ok stays false. curl_easy_setopt
        // is variadic, so numbers must be passed as exactly long, hence the L suffixes and the
        // casts.
        const auto set = [&](CURLoption option, auto value) {
            ok = ok && curl_easy_setopt(h, option, value) == CURLE_OK;
        };
        set(CURLOPT_URL, url.c_str());
        set(CURLOPT_NOSIGNAL, 1L);
        // An empty proxy turns proxies off, also those named by the environment.
        set(CURLOPT_PROXY, "");
        set(CURLOPT_PROTOCOLS_STR, allow_local_http ? "http,https" : "https");
        // Redirects are followed by open(), one checked request at a time.
        set(CURLOPT_FOLLOWLOCATION, 0L);
        set(CURLOPT_SSL_VERIFYPEER, 1L);
        set(CURLOPT_SSL_VERIFYHOST, 2L);
        // The file takes the place of the default roots; left unset, libcurl's own default
        // applies.
        if (!trusted_certificates.empty())
            set(CURLOPT_CAINFO, trusted_certificates.c_str());
        set(CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(timeouts.connect.count()));
        set(CURLOPT_BUFFERSIZE, kReceiveBufferBytes);
        set(CURLOPT_HEADERFUNCTION, &Transfer::on_header);
        set(CURLOPT_HEADERDATA, this);
        set(CURLOPT_WRITEFUNCTION, &Transfer::on_body);
        set(CURLOPT_WRITEDATA, this);
        if (range_from) {
            // An offset of 1000 gives "Range: bytes=1000-", from there to the end. libcurl does
            // not copy the list, so headers_ keeps it alive for the whole transfer.
            headers_.reset(
                curl_slist_append(nullptr, fmt::format("Range: bytes={}-", *range_from).c_str()));
            if (!headers_)
                return false;
            set(CURLOPT_HTTPHEADER, headers_.get());
        }
        return ok;
    }

    std::size_t pending() const { return buffered_.size() - consumed_; }

    // One step of the transfer: resume it when there is room, let libcurl work, wait for the
    // socket when nothing came.
    void pump() {
        if (paused_ && pending() < kMaxBufferedBytes) {
            // Cleared before the call, because curl_easy_pause may run on_body at once, and that
            // may pause again; clearing it afterwards would lose the new pause.
            paused_ = false;
            curl_easy_pause(easy_.get(), CURLPAUSE_CONT);
        }
        int running = 0;
        if (curl_multi_perform(multi_.get(), &running) != CURLM_OK) {
            done_ = true;
            result_ = CURLE_RECV_ERROR;
            return;
        }
        int left = 0;
        while (CURLMsg* msg = curl_multi_info_read(multi_.get(), &left)) {
            if (msg->msg == CURLMSG_DONE) {
                done_ = true;
                result_ = msg->data.result;
            }
        }
        // Whatever the caller waits for is there, so it must not be delayed by the poll below.
        if (done_ || pending() > 0 || headers_done_at_pump())
            return;
        // Asked before each wait, and a wait lasts at most kPollMs, so a pause request is noticed
        // soon even when the server is silent.
        if (give_up_ && give_up_()) {
            end(CURLE_ABORTED_BY_CALLBACK);
            return;
        }
        const auto now = Clock::now();
        // Until the connection stands the connect time-out rules; then the read time-out is the
        // time since the last byte.
        curl_off_t connected_us = 0;
        if (curl_easy_getinfo(easy_.get(), CURLINFO_CONNECT_TIME_T, &connected_us) != CURLE_OK ||
            connected_us == 0)
            last_data_ = now;
        // With a read time-out of 30 s and the last byte at second 10, the first look at or after
        // second 40 ends the transfer.
        if (now - last_data_ >= read_timeout_) {
            end(CURLE_OPERATION_TIMEDOUT);
            return;
        }
        // Returns early when the socket has activity, so the limit costs no speed while data
        // flows.
        curl_multi_poll(multi_.get(), nullptr, 0, kPollMs, nullptr);
    }

    // Ends the transfer from this side. The handle stays in the multi handle until the destructor,
    // but the loops in read and open_one stop at done_ and pump no more.
    void end(CURLcode result) {
        done_ = true;
        result_ = result;
    }

    bool headers_done_at_pump() const { return headers_done_ && paused_; }

    // Called once per header line, status line included. Every path returns the full size, as
    // libcurl takes any other count for an error and aborts.
    static std::size_t on_header(char* data, std::size_t size, std::size_t count, void* self_ptr) {
        auto* self = static_cast<Transfer*>(self_ptr);
        self->last_data_ = Clock::now();
        const std::string_view line(data, size * count);
        if (line.starts_with("HTTP/")) {
            // A new answer (after a redirect or an interim status): forget the earlier headers.
            self->content_length_.reset();
            self->content_range_.reset();
            return line.size();
        }
        const std::size_t colon = line.find(':');
        if (colon == std::string_view::npos)
            return line.size();
        // "Content-Range: bytes 100-199/200" is stored as "bytes 100-199/200". If a header comes
        // twice in one answer, the later value wins.
        const std::string_view name = line.substr(0, colon);
        std::string_view value = line.substr(colon + 1);
        // Only the line end and the space after the colon go; the value itself is kept as sent.
        while (!value.empty() && (value.back() == '\n' || value.back() == '\r'))
            value.remove_suffix(1);
        while (!value.empty() && is_blank(value.front()))
            value.remove_prefix(1);
        if (same_name(name, "Content-Length"))
            self->content_length_ = std::string(value);
        else if (same_name(name, "Content-Range"))
            self->content_range_ = std::string(value);
        return line.size();
    }

    static std::size_t on_body(char* data, std::size_t size, std::size_t count, void* self_ptr) {
        auto* self = static_cast<Transfer*>(self_ptr);
        self->headers_done_ = true;
        self->last_data_ = Clock::now();
        const std::size_t n = size * count;
        // Nothing is taken here: libcurl keeps the refused bytes and delivers them again after the
        // resume. As the test comes before the append, the buffer can pass the limit by one
        // delivery at most.
        if (self->pending() >= kMaxBufferedBytes) {
            self->paused_ = true;
            return CURL_WRITEFUNC_PAUSE;
        }
        // Drops the part already read, so that the buffer does not grow with the length of the
        // body.
        if (self->consumed_ > 0) {
            self->buffered_.erase(0, self->consumed_);
            self->consumed_ = 0;
        }
        self->buffered_.append(data, n);
        return n;
    }

    std::unique_ptr<CURL, EasyDeleter> easy_;
    std::unique_ptr<CURLM, MultiDeleter> multi_;
    std::unique_ptr<curl_slist, SlistDeleter> headers_;
    bool added_ = false;
    // Set by the first body byte, not by the end of the headers; an answer without a body ends
    // through done_ alone.
    bool headers_done_ = false;
    bool paused_ = false;
    bool done_ = false;
    // Meaningful once done_ is set.
    CURLcode result_ = CURLE_OK;
    long status_ = 0;
    std::optional<std::string> content_length_;
    std::optional<std::string> content_range_;
    std::string buffered_;
    // Bytes of buffered_ already handed out; never more than its size, or pending() would wrap.
    std::size_t consumed_ = 0;
    std::chrono::milliseconds read_timeout_;
    GiveUp give_up_;
    // Moved on by both callbacks, by the start of each read and, until the connection stands, by
    // pump.
    Clock::time_point last_data_ = Clock::now();
};

// The members are not changed after construction and each request gets its own transfer, which is
// what lets several threads share one fetcher.
class CurlFetcher final : public HttpFetcher {
  public:
    CurlFetcher(bool allow_local_http, FetcherTimeouts timeouts, std::string trusted_certificates)
        : allow_local_http_(allow_local_http),
          timeouts_(timeouts),
          trusted_certificates_(std::move(trusted_certificates)) {}

    std::expected<RangeBody, FetchError> download_range(const std::string& url,
                                                        std::uint64_t offset,
                                                        GiveUp give_up) override {
        if (!check_download_url(url, allow_local_http_))
            return std::unexpected(FetchError{});
        return ranged_get(url, true, offset, give_up);
    }

    // Runs without a give-up test, so a silent server holds the caller until a time-out. A body
    // that breaks off is a failure; no partial text is returned.
    std::expected<std::string, FetchError> fetch_text(const std::string& url,
                                                      std::uint64_t max_bytes) override {
        if (!check_download_url(url, allow_local_http_))
            return std::unexpected(FetchError{});
        auto t = Transfer::open(url, std::nullopt, allow_local_http_, timeouts_,
                                trusted_certificates_, {});
        if (!t)
            return std::unexpected(t.error());
        std::string text;
        char block[16 * 1024];
        while (text.size() < max_bytes) {
            // With max_bytes at 20000 the first read asks for at most 16384 bytes, and after a
            // full block the next asks for at most 3616.
            const std::size_t want = static_cast<std::size_t>(
                std::min<std::uint64_t>(sizeof block, max_bytes - text.size()));
            auto n = (*t)->read(std::span<char>(block, want));
            if (!n)
                return std::unexpected(FetchError{});
            if (*n == 0)
                break;
            text.append(block, *n);
        }
        if (!base::is_valid_utf8(text))
            return std::unexpected(FetchError{});
        return text;
    }

  private:
    std::expected<RangeBody, FetchError> ranged_get(const std::string& url, bool ranged,
                                                    std::uint64_t offset, const GiveUp& give_up) {
        // From offset 0 no range is needed, and the plain request below is the only one.
        if (ranged && offset > 0) {
            auto t = Transfer::open(url, offset, allow_local_http_, timeouts_,
                                    trusted_certificates_, give_up);
            if (!t) {
                // Other failures end the call here. 416 means the server has no such range, for
                // instance when the offset lies at the file's end, so the whole file is asked for
                // instead.
                if (t.error().is_status && t.error().status != 416)
                    return std::unexpected(t.error());
                if (!t.error().is_status)
                    return std::unexpected(t.error());
                // 416: the plain request below.
            } else if ((*t)->status() == 200) {
                // The server ignored the range and is already sending the whole file, so this body
                // is used and start tells the caller that it begins at 0.
                return open_body(std::move(*t), 0);
            } else if ((*t)->status() == 206) {
                const auto& range = (*t)->header("Content-Range");
                // For offset 1000, "bytes 1000-4999/5000" is accepted. "bytes 0-4999/5000", or a
                // missing or unreadable header, is not: those bytes would land at the wrong place
                // in the file, so the plain request follows.
                if (range && parse_content_range_start(*range) == offset)
                    return open_body(std::move(*t), offset);
            }
        }
        auto t = Transfer::open(url, std::nullopt, allow_local_http_, timeouts_,
                                trusted_certificates_, give_up);
        if (!t)
            return std::unexpected(t.error());
        return open_body(std::move(*t), 0);
    }

    static RangeBody open_body(std::unique_ptr<Transfer> t, std::uint64_t start) {
        RangeBody body;
        // Read before t is moved away, since length refers into it. For a 206 answer this is the
        // length of the remaining part, not of the file. An unreadable value leaves it empty and
        // the body is still delivered.
        if (const auto& length = t->header("Content-Length"))
            body.content_length = parse_content_length(*length);
        body.start = start;
        body.body = std::move(t);
        return body;
    }

    bool allow_local_http_;
    FetcherTimeouts timeouts_;
    std::string trusted_certificates_;
};

}  // namespace

std::shared_ptr<HttpFetcher> make_http_fetcher(bool allow_local_http, FetcherTimeouts timeouts,
                                               std::string trusted_certificates) {
    return std::make_shared<CurlFetcher>(allow_local_http, timeouts,
                                         std::move(trusted_certificates));
}

std::optional<std::uint64_t> parse_content_length(std::string_view value) {
    return parse_decimal(value);
}

std::optional<std::uint64_t> parse_content_range_start(std::string_view value) {
    std::string_view rest = trim(value);
    if (!rest.starts_with("bytes"))
        return std::nullopt;
    rest.remove_prefix(5);
    while (!rest.empty() && is_blank(rest.front()))
        rest.remove_prefix(1);
    const std::size_t dash = rest.find('-');
    return parse_decimal(trim(rest.substr(0, dash)));
}

}  // namespace sorvenda::ai_parts
