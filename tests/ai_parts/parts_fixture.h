#pragma once
// A data folder, a folder of files to serve and the manager over them, with probes that answer
// what the test sets.

#include <atomic>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "ai_parts/manager.h"
#include "base/env.h"
#include "testing/temp_dir.h"

namespace sorvenda::ai_parts::test {

std::string sha256_hex(std::string_view bytes);

// Bytes that differ from position to position, so that a shifted or cut body shows.
std::string pattern_bytes(std::size_t n, unsigned seed = 1);

class FixedFreeSpace final : public ports::FreeSpaceProbe {
  public:
    std::atomic<std::uint64_t> bytes{1ULL << 50};
    std::atomic<bool> fails{false};
    std::expected<std::uint64_t, ports::WorkError> free_bytes(
        const std::filesystem::path&) override {
        if (fails)
            return std::unexpected(ports::WorkError::failed("空き容量を読めません: test"));
        return bytes.load();
    }
};

class FixedMemory final : public ports::MemoryProbe {
  public:
    std::optional<std::uint64_t> bytes = 32ULL << 30;
    std::expected<std::uint64_t, base::IoError> memory_bytes() override {
        if (!bytes)
            return std::unexpected(base::IoError::other("no meminfo"));
        return *bytes;
    }
};

// One served file: its path in the manifest and its bytes; chunks split it at the given sizes.
struct ServedFile {
    std::string path;
    std::string bytes;
    std::vector<std::size_t> chunk_sizes;  // empty: unchunked
};

struct PartsFixture {
    testing::TempDir dir;
    std::filesystem::path data = dir / "data";
    std::filesystem::path served = dir / "served";
    std::shared_ptr<FixedFreeSpace> free_space = std::make_shared<FixedFreeSpace>();
    std::shared_ptr<FixedMemory> memory = std::make_shared<FixedMemory>();
    std::shared_ptr<std::atomic<bool>> recording = std::make_shared<std::atomic<bool>>(false);
    std::map<std::string, std::string> env;

    PartsFixture() {
        std::filesystem::create_directories(data);
        std::filesystem::create_directories(served);
    }

    std::filesystem::path ai() const { return data / "ai"; }

    // Writes the files (and their chunks) below the served folder and lists them.
    Manifest manifest_for(const std::vector<ServedFile>& files, const std::string& base_url,
                          std::uint32_t version = 1, const std::string& latest_url = "");

    std::shared_ptr<PartsManager> manager(Manifest manifest, std::shared_ptr<HttpFetcher> fetcher);
};

}  // namespace sorvenda::ai_parts::test
