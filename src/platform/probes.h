#pragma once
// Free disk space and installed memory, and the test hooks that stand in for them. Stateless;
// safe from any thread.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string_view>

#include "base/env.h"
#include "base/errors.h"
#include "ports/system.h"
#include "ports/work_error.h"

namespace sorvenda::platform {

inline constexpr std::string_view kFakeFreeBytesVar = "SORVENDA_FAKE_FREE_BYTES";
inline constexpr std::string_view kFakeMemoryBytesVar = "SORVENDA_FAKE_MEMORY_BYTES";

// Bytes available to this user on the volume of `folder` (f_bavail × f_frsize of statvfs, the
// path passed as given); Failed with "空き容量を読めません: {}" and the system error otherwise.
std::expected<std::uint64_t, ports::WorkError> free_bytes(const std::filesystem::path& folder);

// A byte count from a test-hook variable: the value trimmed of white space, then one optional
// "+" and decimal digits that fit in 64 bits. Unset, empty, "+", "-", a sign "-", any other
// character or an overflow give none.
std::optional<std::uint64_t> read_byte_override(const base::Environment& env,
                                                std::string_view name);
// The parse alone, for a text already read.
std::optional<std::uint64_t> parse_byte_override(std::string_view text);

// `SORVENDA_FAKE_FREE_BYTES` when usable, else the real free space of `folder`.
std::expected<std::uint64_t, ports::WorkError> free_bytes_with_override(
    const base::Environment& env, const std::filesystem::path& folder);

// Total physical memory: `MemTotal` of /proc/meminfo (kB) in bytes.
std::expected<std::uint64_t, base::IoError> installed_memory_bytes(
    const std::filesystem::path& meminfo = "/proc/meminfo");
// The `MemTotal:` line of a meminfo text, in bytes; none when there is no readable one.
std::optional<std::uint64_t> parse_mem_total(std::string_view meminfo);

// `SORVENDA_FAKE_MEMORY_BYTES` when usable, else installed_memory_bytes.
std::expected<std::uint64_t, base::IoError> memory_bytes_with_override(
    const base::Environment& env);

class StatvfsDiskSpace final : public ports::DiskSpace {
  public:
    std::expected<std::uint64_t, ports::WorkError> free_bytes(
        const std::filesystem::path& folder) override;
};

class FreeSpaceWithOverride final : public ports::FreeSpaceProbe {
  public:
    explicit FreeSpaceWithOverride(base::Environment env) : env_(std::move(env)) {}
    std::expected<std::uint64_t, ports::WorkError> free_bytes(
        const std::filesystem::path& folder) override;

  private:
    base::Environment env_;
};

class MemoryWithOverride final : public ports::MemoryProbe {
  public:
    explicit MemoryWithOverride(base::Environment env) : env_(std::move(env)) {}
    std::expected<std::uint64_t, base::IoError> memory_bytes() override;

  private:
    base::Environment env_;
};

}  // namespace sorvenda::platform
