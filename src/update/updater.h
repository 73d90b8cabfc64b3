#pragma once
// The updater: checks the feed, downloads and verifies the package (the new executable itself,
// signed with minisign), and installs it by an atomic rename over the install target.
//
// Its settings are fixed when the program is built (the application context's endpoint and key,
// the running version, the running executable); nothing is read from the environment. Plain http
// is spoken only when a test asks for it, and only to 127.0.0.1.
//
// Thread-safety: an Updater is immutable after build; its calls may run on any thread, each
// blocking until it is done.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "update/update_error.h"
#include "update/version.h"

namespace sorvenda::update {

struct UpdaterSettings {
    std::string endpoint;  // the feed; empty: no endpoint configured, every check fails
    std::string pubkey;    // base64 of the minisign public-key file
    std::string current_version;
    std::filesystem::path install_target;  // the executable the package replaces
    std::string platform = "linux-x86_64";
    // Test servers only: plain http to 127.0.0.1, without redirects.
    bool loopback_http_for_tests = false;
    std::uint64_t max_feed_bytes = 1u << 20;
    std::uint64_t max_package_bytes = std::uint64_t{512} << 20;
};

// A release newer than the running version, with what its download needs.
struct Update {
    std::string version;  // the feed's version text
    std::string url;
    std::string signature;  // base64 of the signature file
};

// Package bytes whose signature was checked; only a download makes one.
class VerifiedPackage {
  public:
    const std::string& version() const { return version_; }
    std::string_view bytes() const { return bytes_; }

  private:
    friend class Updater;
    VerifiedPackage(std::string version, std::string bytes)
        : version_(std::move(version)), bytes_(std::move(bytes)) {}
    std::string version_;
    std::string bytes_;
};

class Updater {
  public:
    // Other for no endpoint, an endpoint that is not https (or loopback http in tests) and an
    // unreadable running version.
    static std::expected<Updater, UpdateError> build(UpdaterSettings settings,
                                                     std::chrono::seconds timeout);

    // None when the feed's version is not greater than the running one. Network for a transfer
    // failure or an error status; Other for an unreadable record or version, a newer release
    // without a package for this platform, or a package address the rules refuse.
    std::expected<std::optional<Update>, UpdateError> check() const;

    // The package, verified against the key and the update's version. `on_chunk` runs on this
    // thread for every block that arrives; a set `stop` ends the download. Signature for every
    // refusal of the signature; Network or Other as check() says.
    std::expected<VerifiedPackage, UpdateError> download(
        const Update& update, const std::function<void(std::size_t bytes)>& on_chunk,
        const std::atomic<bool>& stop) const;

    // Writes the package beside the install target (mode 0755, synced) and renames it over the
    // target. Io when any step fails; the target is then untouched and no temporary is left.
    std::expected<void, UpdateError> install(const VerifiedPackage& package) const;

    const UpdaterSettings& settings() const { return settings_; }

  private:
    Updater(UpdaterSettings settings, Version current, std::chrono::seconds timeout)
        : settings_(std::move(settings)), current_(std::move(current)), timeout_(timeout) {}
    UpdaterSettings settings_;
    Version current_;
    std::chrono::seconds timeout_;
};

}  // namespace sorvenda::update
