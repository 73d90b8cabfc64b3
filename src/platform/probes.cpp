/*
 * Measures free disk space and installed memory in bytes, and lets an environment variable replace
 * either figure. Overrides and the MemTotal line both go through parse_digits, which gives none
 * rather than a partial or wrapped number. An override that does not parse counts as unset, so the
 * real measurement is made. The class methods at the end only forward to the free functions.
 */
#include "platform/probes.h"

#include <sys/statvfs.h>

#include <cerrno>
#include <cstdio>
#include <limits>
#include <memory>
#include <string>

#include <fmt/format.h>

#include "base/unicode.h"

namespace sorvenda::platform {
namespace {

constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();

// Stops at the largest value instead of wrapping round, so a huge volume cannot look nearly full.
// The division tests for overflow before multiplying, and a zero `a` is kept out of it.
std::uint64_t saturating_mul(std::uint64_t a, std::uint64_t b) {
    if (a != 0 && b > kMax / a)
        return kMax;
    return a * b;
}

// Decimal digits only, at least one; none on overflow.
std::optional<std::uint64_t> parse_digits(std::string_view digits) {
    if (digits.empty())
        return std::nullopt;
    std::uint64_t value = 0;
    for (char c : digits) {
        if (c < '0' || c > '9')
            return std::nullopt;
        const auto digit = static_cast<std::uint64_t>(c - '0');
        // Tests before multiplying: with 1844674407370955161 read so far, a next digit 5 gives
        // exactly kMax and passes, while 6 lowers the bound to 1844674407370955160 and is refused.
        if (value > (kMax - digit) / 10)
            return std::nullopt;
        value = value * 10 + digit;
    }
    return value;
}

struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};

}  // namespace

std::expected<std::uint64_t, ports::WorkError> free_bytes(const std::filesystem::path& folder) {
    struct statvfs info {};
    if (::statvfs(folder.c_str(), &info) != 0) {
        const auto error = base::IoError::from_errno(errno);
        return std::unexpected(
            ports::WorkError::failed(fmt::format("空き容量を読めません: {}", error.text())));
    }
    // f_bavail counts the blocks open to unprivileged users, without those reserved for root, in
    // units of f_frsize.
    return saturating_mul(info.f_bavail, info.f_frsize);
}

std::optional<std::uint64_t> parse_byte_override(std::string_view text) {
    std::string_view value = base::trim_unicode(text);
    // One plus sign is allowed: " +42 " gives 42, while "++42", "+ 42" and "-1" give none.
    if (value.starts_with('+'))
        value.remove_prefix(1);
    return parse_digits(value);
}

std::optional<std::uint64_t> read_byte_override(const base::Environment& env,
                                                std::string_view name) {
    const auto text = env.get(std::string(name));
    if (!text)
        return std::nullopt;
    return parse_byte_override(*text);
}

std::expected<std::uint64_t, ports::WorkError> free_bytes_with_override(
    const base::Environment& env, const std::filesystem::path& folder) {
    // Tests whether a value is there, not whether it is nonzero: an override of "0" reports a full
    // disk.
    if (auto fake = read_byte_override(env, kFakeFreeBytesVar))
        return *fake;
    return free_bytes(folder);
}

std::optional<std::uint64_t> parse_mem_total(std::string_view meminfo) {
    constexpr std::string_view kKey = "MemTotal:";
    std::size_t pos = 0;
    while (pos < meminfo.size()) {
        std::size_t end = meminfo.find('\n', pos);
        if (end == std::string_view::npos)
            end = meminfo.size();
        std::string_view line = meminfo.substr(pos, end - pos);
        // Moved on before the line is examined, so that `continue` cannot loop on the same line.
        pos = end + 1;
        if (!line.starts_with(kKey))
            continue;
        line.remove_prefix(kKey.size());
        const std::size_t first = line.find_first_not_of(" \t");
        if (first == std::string_view::npos)
            return std::nullopt;
        line.remove_prefix(first);
        const std::size_t digits_end = line.find_first_not_of("0123456789");
        // "MemTotal:  16384 kB" leaves "16384" here and " kB" for the unit, and gives 16384 * 1024
        // = 16777216. With no digit in front the part is empty and parse_digits refuses it.
        const auto kib = parse_digits(line.substr(0, digits_end));
        if (!kib)
            return std::nullopt;
        std::string_view unit =
            digits_end == std::string_view::npos ? std::string_view{} : line.substr(digits_end);
        unit = base::trim_unicode(unit);
        // A missing or different unit gives none, as the factor 1024 below holds for "kB" alone.
        if (unit != "kB")
            return std::nullopt;
        if (*kib > kMax / 1024)
            return std::nullopt;
        return *kib * 1024;
    }
    return std::nullopt;
}

std::expected<std::uint64_t, base::IoError> installed_memory_bytes(
    const std::filesystem::path& meminfo) {
    std::unique_ptr<std::FILE, FileCloser> file(std::fopen(meminfo.c_str(), "rb"));
    if (!file)
        return std::unexpected(base::IoError::from_errno(errno));
    // Files under /proc report no size: read until the end.
    std::string text;
    char buffer[4096];
    for (;;) {
        const std::size_t got = std::fread(buffer, 1, sizeof buffer, file.get());
        text.append(buffer, got);
        // A short read means end of file or an error, and only ferror tells which. A text of
        // exactly 4096 bytes takes one more round, which reads 0.
        if (got < sizeof buffer) {
            if (std::ferror(file.get()))
                return std::unexpected(base::IoError::from_errno(errno != 0 ? errno : EIO));
            break;
        }
    }
    if (auto bytes = parse_mem_total(text))
        return *bytes;
    // A MemTotal line that is malformed or too large ends here too, since parse_mem_total gives
    // none for each case.
    return std::unexpected(
        base::IoError::other(fmt::format("{} に MemTotal がありません", meminfo.string())));
}

std::expected<std::uint64_t, base::IoError> memory_bytes_with_override(
    const base::Environment& env) {
    if (auto fake = read_byte_override(env, kFakeMemoryBytesVar))
        return *fake;
    return installed_memory_bytes();
}

std::expected<std::uint64_t, ports::WorkError> StatvfsDiskSpace::free_bytes(
    const std::filesystem::path& folder) {
    // The qualifier is needed: a bare free_bytes would name this method and call itself without
    // end.
    return platform::free_bytes(folder);
}

std::expected<std::uint64_t, ports::WorkError> FreeSpaceWithOverride::free_bytes(
    const std::filesystem::path& folder) {
    return free_bytes_with_override(env_, folder);
}

std::expected<std::uint64_t, base::IoError> MemoryWithOverride::memory_bytes() {
    return memory_bytes_with_override(env_);
}

}  // namespace sorvenda::platform
