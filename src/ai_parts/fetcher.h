#pragma once
// The one door from the AI-parts code to the network: ranged downloads of the model files and the
// latest-version record. The implementation over libcurl uses no proxy (the environment's proxy
// settings are not read), keeps TLS verification on, follows at most five redirects and none at
// all for a local test manifest, and hands a body over as a stream that is read in blocks, never
// held whole. Every URL, a redirect's target too, passes the manifest's URL rule before a request
// is made.
//
// Thread-safety: the fetcher may be used from several threads at once; each call stands alone. A
// RangeBody and its stream belong to one thread at a time.

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace sorvenda::ai_parts {

struct FetchError {
    bool is_status = false;    // the server answered with a status of 400 or more
    std::uint16_t status = 0;  // meaningful only when is_status

    bool operator==(const FetchError&) const = default;
};

// A failed read of a body: a broken connection, a body cut short, or no data within the read
// time-out.
struct BodyReadError {
    std::string cause;
};

class BodyStream {
  public:
    virtual ~BodyStream() = default;
    // Up to `buffer.size()` bytes; 0 at the end of the body.
    virtual std::expected<std::size_t, BodyReadError> read(std::span<char> buffer) = 0;
};

struct RangeBody {
    std::optional<std::uint64_t> content_length;
    std::unique_ptr<BodyStream> body;
    std::uint64_t start = 0;  // the offset at which `body` begins: the asked one, or 0
};

// Asked at least every 200 ms while a request or a body read waits for the network; true gives
// the wait up at once (a failed request or read), so that a pause never waits for a time-out.
using GiveUp = std::function<bool()>;

class HttpFetcher {
  public:
    virtual ~HttpFetcher() = default;
    // The file from `offset` on ("Range: bytes={offset}-" when offset > 0), or from its start when
    // the server does not give that range; at most two requests. `give_up` also holds for every
    // read of the body.
    virtual std::expected<RangeBody, FetchError> download_range(const std::string& url,
                                                                std::uint64_t offset,
                                                                GiveUp give_up = {}) = 0;
    // The body as UTF-8 text, cut at `max_bytes`; a cut inside a character is a failure.
    virtual std::expected<std::string, FetchError> fetch_text(const std::string& url,
                                                              std::uint64_t max_bytes) = 0;
};

struct FetcherTimeouts {
    std::chrono::milliseconds connect{15'000};
    // No data for this long ends a request or a body read, however slowly data came before.
    std::chrono::milliseconds read{30'000};
};

// `allow_local_http`: plain http to 127.0.0.1 is allowed and redirects are not followed.
// `trusted_certificates`, for tests only: a PEM file of the certificates to trust in place of the
// system's roots.
std::shared_ptr<HttpFetcher> make_http_fetcher(bool allow_local_http, FetcherTimeouts timeouts = {},
                                               std::string trusted_certificates = {});

// "Content-Length" as a decimal number with an optional leading "+"; none otherwise or when it
// does not fit in 64 bits. Nothing is trimmed.
std::optional<std::uint64_t> parse_content_length(std::string_view value);

// The first number of a "Content-Range" of the unit "bytes" (exact case), white space trimmed
// where the header allows it; none when it is not such a number.
std::optional<std::uint64_t> parse_content_range_start(std::string_view value);

}  // namespace sorvenda::ai_parts
