/*
 * Performs a blocking download with libcurl, passing the body on block by block instead of
 * collecting it. http_get first puts the address through url_allowed, then configures a fresh
 * handle and runs it. During the transfer libcurl calls on_body and on_progress, which share a
 * Transfer on the caller's stack: one enforces the size limit, the other watches the stop flag.
 * Afterwards the result is sorted into errors, starting with the causes these callbacks recorded
 * or triggered.
 */
#include "update/http_get.h"

#include <curl/curl.h>

#include <memory>
#include <mutex>

#include <fmt/format.h>

namespace sorvenda::update {
namespace {

struct CurlDeleter {
    void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
struct CurlUrlDeleter {
    void operator()(CURLU* url) const { curl_url_cleanup(url); }
};
// Text returned by curl_url_get belongs to the caller and must be released with curl_free, not
// with delete.
struct CurlTextDeleter {
    void operator()(char* text) const { curl_free(text); }
};

// Global initialisation has to precede the first easy handle; call_once also makes concurrent
// first downloads wait until it is done.
void ensure_curl() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// Gives nullopt for a part the URL does not have as well as for any other failure, so callers
// treat both alike.
std::optional<std::string> url_part(CURLU* url, CURLUPart part) {
    char* text = nullptr;
    if (curl_url_get(url, part, &text, 0) != CURLUE_OK)
        return std::nullopt;
    std::unique_ptr<char, CurlTextDeleter> owned(text);
    return std::string(text);
}

// Both callbacks run inside curl_easy_perform on the calling thread, so these plain fields need no
// lock; only stop is shared with other threads. http_get fills the first three by position, so
// their order matters.
struct Transfer {
    const std::function<void(std::string_view)>* sink = nullptr;
    const std::atomic<bool>* stop = nullptr;
    std::uint64_t max_bytes = 0;
    std::uint64_t received = 0;
    bool too_large = false;
};

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
    auto& transfer = *static_cast<Transfer*>(user);
    const std::size_t bytes = size * count;
    transfer.received += bytes;
    // The block is counted before it is judged, and a limit of 0 means none. With a limit of 100
    // and blocks of 60 and 50 bytes, the total reaches 110: the sink has seen the first 60 bytes,
    // but not the second block. A caller must therefore discard what it collected when http_get
    // fails.
    if (transfer.max_bytes != 0 && transfer.received > transfer.max_bytes) {
        transfer.too_large = true;
        return 0;  // ends the transfer with a write error
    }
    (*transfer.sink)(std::string_view(data, bytes));
    // Anything other than the full block size would make libcurl abort with a write error.
    return bytes;
}

int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    auto& transfer = *static_cast<Transfer*>(user);
    // A nonzero return makes libcurl end the transfer with CURLE_ABORTED_BY_CALLBACK, which
    // http_get reports as stopped.
    return transfer.stop != nullptr && transfer.stop->load() ? 1 : 0;
}

}  // namespace

bool url_allowed(std::string_view url_text, bool loopback_http) {
    std::unique_ptr<CURLU, CurlUrlDeleter> url(curl_url());
    // No default scheme is requested, so text such as "example.com/feed" fails to parse and is
    // refused.
    if (!url ||
        curl_url_set(url.get(), CURLUPART_URL, std::string(url_text).c_str(), 0) != CURLUE_OK)
        return false;
    const auto scheme = url_part(url.get(), CURLUPART_SCHEME);
    const auto host = url_part(url.get(), CURLUPART_HOST);
    if (!scheme || !host || host->empty())
        return false;
    if (url_part(url.get(), CURLUPART_USER))
        return false;  // no credentials in a feed or package address
    if (*scheme == "https")
        return true;
    // The host is compared as text without any lookup, so "localhost" is refused even when
    // loopback_http is set.
    return loopback_http && *scheme == "http" && *host == "127.0.0.1";
}

std::expected<void, UpdateError> http_get(std::string_view url, const HttpRules& rules,
                                          const std::function<void(std::string_view)>& sink,
                                          const std::atomic<bool>* stop) {
    if (!url_allowed(url, rules.loopback_http))
        return std::unexpected(UpdateError::other(fmt::format("refused URL: {}", url)));
    ensure_curl();
    std::unique_ptr<CURL, CurlDeleter> handle(curl_easy_init());
    if (!handle)
        return std::unexpected(UpdateError::network("the HTTP request cannot be formed"));
    CURL* h = handle.get();
    Transfer transfer{&sink, stop, rules.max_body_bytes};
    // libcurl writes into this buffer during the transfer, so it must outlive the perform call. It
    // starts empty so that the last error branch can tell whether a detail was written.
    char error[CURL_ERROR_SIZE] = {};
    // A string_view need not end in a null character, which the C interface requires.
    const std::string url_text(url);
    curl_easy_setopt(h, CURLOPT_URL, url_text.c_str());
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, error);
    // Keeps libcurl from using signals for timeouts, which would be unsuitable in a program with
    // several threads.
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_PROXY, "");
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, rules.loopback_http ? "http,https" : "https");
    // url_allowed sees only the first address, so redirects need their own rule: none in loopback
    // mode, otherwise https alone.
    if (rules.loopback_http) {
        curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
    } else {
        curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
        curl_easy_setopt(h, CURLOPT_MAXREDIRS, 5L);
        curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "https");
    }
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT, static_cast<long>(rules.connect_timeout.count()));
    // Without a total timeout libcurl's default applies, which sets no limit on the whole
    // transfer; the connect timeout still holds.
    if (rules.total_timeout)
        curl_easy_setopt(h, CURLOPT_TIMEOUT, static_cast<long>(rules.total_timeout->count()));
    curl_easy_setopt(h, CURLOPT_USERAGENT, "sorvenda-updater");
    // An error status ends the transfer before its body reaches the sink.
    curl_easy_setopt(h, CURLOPT_FAILONERROR, 1L);
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, on_body);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &transfer);
    // The progress callback is off by default; without this line the stop flag would not be looked
    // at.
    curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, on_progress);
    curl_easy_setopt(h, CURLOPT_XFERINFODATA, &transfer);

    const CURLcode code = curl_easy_perform(h);
    // Checked before the result code, because libcurl reports the refused block only as a general
    // write error.
    if (transfer.too_large)
        return std::unexpected(UpdateError::other(
            fmt::format("the body is larger than {} bytes", rules.max_body_bytes)));
    if (code == CURLE_ABORTED_BY_CALLBACK)
        return std::unexpected(UpdateError::network("stopped"));
    long status = 0;
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
    // CURLOPT_FAILONERROR acts on statuses from 400 up. The range check catches the rest: a 302
    // with redirects off finishes as CURLE_OK but is still a failure here.
    if (code == CURLE_HTTP_RETURNED_ERROR || (code == CURLE_OK && (status < 200 || status > 299)))
        return std::unexpected(
            UpdateError::network(fmt::format("Download request failed with status: {}", status)));
    if (code != CURLE_OK)
        return std::unexpected(UpdateError::network(
            fmt::format("{}: {}", curl_easy_strerror(code), error[0] != '\0' ? error : "")));
    return {};
}

}  // namespace sorvenda::update
