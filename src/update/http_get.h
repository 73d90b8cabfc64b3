#pragma once
// One blocking GET over libcurl, streamed to a sink. Proxies are off, TLS is verified, only https
// is spoken (redirects only to https, at most 5), except that `loopback_http` lets a test speak
// plain http to 127.0.0.1 without following redirects.
//
// Safe from any thread; each call has its own handle.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "update/update_error.h"

namespace sorvenda::update {

struct HttpRules {
    bool loopback_http = false;
    std::chrono::seconds connect_timeout{15};
    std::optional<std::chrono::seconds> total_timeout;  // none: as long as data keeps coming
    std::uint64_t max_body_bytes = 0;                   // a longer body is refused
};

// Whether the URL may be fetched under these rules: https, or http to 127.0.0.1 when allowed.
bool url_allowed(std::string_view url, bool loopback_http);

// Each block of the body goes to `sink` as it arrives. Network for a transfer error or a status
// other than 2xx ("Download request failed with status: N"); Other for a URL the rules refuse
// and for a body over the limit. A set `stop` ends the transfer (Network, "stopped").
std::expected<void, UpdateError> http_get(std::string_view url, const HttpRules& rules,
                                          const std::function<void(std::string_view)>& sink,
                                          const std::atomic<bool>* stop = nullptr);

}  // namespace sorvenda::update
