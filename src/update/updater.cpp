/*
 * Checks an update feed, downloads the package it names and puts that package in place of the
 * installed executable. Control runs check(), then download() with the Update it gave, then
 * install() with the VerifiedPackage; the private constructor of that type means install() cannot
 * be handed bytes that skipped the signature check. The calls share only the settings, the parsed
 * running version and the timeout, which build() sets once after refusing unusable ones. The
 * package stays in memory until install() writes it to a temporary file and renames that over the
 * target.
 */
#include "update/updater.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <fmt/format.h>

#include "base/atomic_file.h"
#include "base/errors.h"
#include "update/feed.h"
#include "update/http_get.h"
#include "update/minisign.h"

namespace sorvenda::update {
namespace {

// The error number is an argument rather than read from errno here, so callers can save it before
// cleanup calls overwrite errno.
UpdateError io_failure(std::string_view what, int err) {
    return UpdateError::io(fmt::format("{}: {}", what, base::IoError::from_errno(err).text()));
}

UpdateError refused(SignatureRefusal refusal) {
    return UpdateError::signature(std::string(refusal_text(refusal)));
}

// write() may take fewer bytes than offered, so the loop drops what was taken and offers the rest.
// On false, errno still holds the reason, which the caller reports.
bool write_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t written = ::write(fd, bytes.data(), bytes.size());
        if (written < 0) {
            // A signal interrupted the call before it wrote anything; the same bytes are offered
            // again.
            if (errno == EINTR)
                continue;
            return false;
        }
        bytes.remove_prefix(static_cast<std::size_t>(written));
    }
    return true;
}

}  // namespace

std::expected<Updater, UpdateError> Updater::build(UpdaterSettings settings,
                                                   std::chrono::seconds timeout) {
    if (settings.endpoint.empty())
        return std::unexpected(UpdateError::other("no update endpoint is configured"));
    if (!url_allowed(settings.endpoint, settings.loopback_http_for_tests))
        return std::unexpected(UpdateError::other("the update endpoint is not https"));
    auto current = parse_version(settings.current_version);
    if (!current)
        return std::unexpected(UpdateError::other("the running version is not a semantic version"));
    return Updater(std::move(settings), std::move(*current), timeout);
}

std::expected<std::optional<Update>, UpdateError> Updater::check() const {
    // The feed is small, so one timeout bounds both the connection and the whole transfer.
    HttpRules rules{.loopback_http = settings_.loopback_http_for_tests,
                    .connect_timeout = timeout_,
                    .total_timeout = timeout_,
                    .max_body_bytes = settings_.max_feed_bytes};
    std::string body;
    auto fetched = http_get(settings_.endpoint, rules,
                            [&body](std::string_view block) { body.append(block); });
    if (!fetched)
        return std::unexpected(fetched.error());
    auto feed = read_feed(body, settings_.platform);
    if (!feed)
        return std::unexpected(feed.error());
    // Equal precedence is no update either: 1.2.0+5 does not replace 1.2.0. This comes before the
    // package test, so a feed lacking this platform is an error only when its release is newer.
    if (!(feed->release.version > current_))
        return std::optional<Update>();
    if (!feed->package)
        return std::unexpected(
            UpdateError::other(fmt::format("the feed has no package for {}", settings_.platform)));
    // The address comes from the feed, so it has to pass the same rule as the configured endpoint.
    if (!url_allowed(feed->package->url, settings_.loopback_http_for_tests))
        return std::unexpected(UpdateError::other("the package address is not https"));
    return Update{feed->release.version_text, feed->package->url, feed->package->signature};
}

std::expected<VerifiedPackage, UpdateError> Updater::download(
    const Update& update, const std::function<void(std::size_t bytes)>& on_chunk,
    const std::atomic<bool>& stop) const {
    // Read before the transfer, so that a signature that can never verify costs no download.
    const auto key = read_public_key(settings_.pubkey);
    if (!key)
        return std::unexpected(refused(key.error()));
    const auto signature = read_signature(update.signature);
    if (!signature)
        return std::unexpected(refused(signature.error()));

    // Unlike check(), no total time is set, since a large package may take long on a slow line;
    // the size limit and `stop` still bound the transfer.
    HttpRules rules{.loopback_http = settings_.loopback_http_for_tests,
                    .connect_timeout = timeout_,
                    .total_timeout = std::nullopt,
                    .max_body_bytes = settings_.max_package_bytes};
    std::string bytes;
    PackageHasher hasher;
    auto fetched = http_get(
        update.url, rules,
        [&](std::string_view block) {
            // The kept bytes and the hash grow from the same blocks, so the digest covers exactly
            // what install() will write.
            bytes.append(block);
            hasher.update(block);
            // Calling an empty std::function would throw, so a caller may pass one when it wants
            // no progress.
            if (on_chunk)
                on_chunk(block.size());
        },
        &stop);
    if (!fetched)
        return std::unexpected(fetched.error());
    if (auto verified = verify_package(*key, *signature, hasher.finish(), update.version);
        !verified)
        return std::unexpected(refused(verified.error()));
    return VerifiedPackage(update.version, std::move(bytes));
}

std::expected<void, UpdateError> Updater::install(const VerifiedPackage& package) const {
    const auto& target = settings_.install_target;
    if (target.empty() || !target.has_filename())
        return std::unexpected(UpdateError::io("no install target"));
    // A bare file name has an empty parent path, which stands for the current folder. The
    // temporary must share the target's folder because rename() cannot cross file systems.
    const auto folder =
        target.parent_path().empty() ? std::filesystem::path(".") : target.parent_path();
    // For /opt/app/tool this gives /opt/app/.tool.update-XXXXXX. mkostemp() writes the chosen name
    // over the X's, so `temp` then names the real file.
    std::string temp = (folder / ("." + target.filename().string() + ".update-XXXXXX")).string();
    const int fd = ::mkostemp(temp.data(), O_CLOEXEC);
    if (fd < 0)
        return std::unexpected(io_failure("the temporary file cannot be made", errno));
    // For failures while fd is still open. errno is saved first because close() and unlink() may
    // change it.
    const auto fail = [&](std::string_view what) {
        const int err = errno;
        ::close(fd);
        ::unlink(temp.c_str());
        return std::unexpected(io_failure(what, err));
    };
    if (!write_all(fd, package.bytes()))
        return fail("the package cannot be written");
    // mkostemp() makes the file with mode 0600; fchmod() is not subject to the umask, so the
    // result is exactly 0755.
    if (::fchmod(fd, 0755) != 0)
        return fail("the package cannot be made executable");
    // The data must reach the disk before the rename; otherwise a crash could leave the target's
    // name on an incomplete file.
    if (::fsync(fd) != 0)
        return fail("the package cannot be synced");
    // `fail` is not used here: Linux releases the descriptor even when close() reports an error,
    // and a second close could hit a descriptor another thread just opened.
    if (::close(fd) != 0) {
        const int err = errno;
        ::unlink(temp.c_str());
        return std::unexpected(io_failure("the package cannot be closed", err));
    }
    // Anyone opening the target sees either the old file or the new one. A process running the old
    // executable keeps its old file.
    if (::rename(temp.c_str(), target.c_str()) != 0) {
        const int err = errno;
        ::unlink(temp.c_str());
        return std::unexpected(io_failure("the package cannot replace the executable", err));
    }
    (void)base::sync_folder(folder);
    return {};
}

}  // namespace sorvenda::update
