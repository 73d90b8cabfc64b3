// Downloading and verifying one large file from the loopback download server, as the "ai-parts"
// thread does it: ranged request, blocks of 1 MiB hashed as they pass, written to the part file,
// synced and put in place.
// BM_DownloadAndVerify/<MiB>: bytes per second, and the peak resident memory of the process, which
// must not grow with the file's size.

#include <benchmark/benchmark.h>
#include <openssl/evp.h>
#include <sys/resource.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include <fmt/format.h>

#include "ai_parts/download.h"
#include "ai_parts/fetcher.h"
#include "ai_parts/manager.h"
#include "base/env.h"
#include "fakes/download_server.h"

namespace {

namespace fs = std::filesystem;
using namespace sorvenda;

// Answers 1 PiB for whatever path it is asked about, so the result does not depend on how full the
// machine's disk is.
class NoLimitSpace final : public ports::FreeSpaceProbe {
  public:
    std::expected<std::uint64_t, ports::WorkError> free_bytes(const fs::path&) override {
        return 1ULL << 50;
    }
};

// Reports a fixed 32 GiB, which keeps the machine's real memory out of the run.
class NoMemoryProbe final : public ports::MemoryProbe {
  public:
    std::expected<std::uint64_t, base::IoError> memory_bytes() override { return 32ULL << 30; }
};

// Owns a temporary folder for one benchmark run. Declared before the server there, it is destroyed
// after it, so the served file outlives the server.
class BenchDir {
  public:
    BenchDir() {
        std::string pattern = (fs::temp_directory_path() / "sorvenda-bench-XXXXXX").string();
        // mkdtemp fills in the X's in place. On failure path_ stays empty, which ok() reports and
        // the destructor checks.
        if (::mkdtemp(pattern.data()) != nullptr)
            path_ = pattern;
    }
    ~BenchDir() {
        // With an error code, a failed removal does not throw out of the destructor.
        std::error_code ignored;
        if (!path_.empty())
            fs::remove_all(path_, ignored);
    }
    bool ok() const { return !path_.empty(); }
    const fs::path& path() const { return path_; }

  private:
    fs::path path_;
};

// Writes `bytes` of varying content and answers their SHA-256 digest.
std::string write_served_file(const fs::path& path, std::uint64_t bytes) {
    fs::create_directories(path.parent_path());
    std::FILE* f = std::fopen(path.c_str(), "wb");
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    EVP_DigestInit_ex(ctx, EVP_sha256(), nullptr);
    std::string block(1 << 20, '\0');
    // The fixed start value gives the same content and digest on every run. The unsigned
    // arithmetic wraps at 32 bits by definition.
    std::uint32_t x = 7;
    for (std::uint64_t done = 0; done < bytes;) {
        for (char& c : block) {
            x = x * 1664525u + 1013904223u;
            // The top byte is taken because the low bits of such a generator repeat after short
            // periods.
            c = static_cast<char>(x >> 24);
        }
        // Cuts the last block: 1.5 MiB would be written as 1,048,576 and then 524,288 bytes. The
        // file and the digest get the same n bytes.
        const std::size_t n =
            static_cast<std::size_t>(std::min<std::uint64_t>(block.size(), bytes - done));
        std::fwrite(block.data(), 1, n, f);
        EVP_DigestUpdate(ctx, block.data(), n);
        done += n;
    }
    std::fclose(f);
    unsigned char out[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    EVP_DigestFinal_ex(ctx, out, &len);
    EVP_MD_CTX_free(ctx);
    std::string hex;
    for (unsigned int i = 0; i < len; ++i)
        hex += fmt::format("{:02x}", out[i]);
    return hex;
}

double peak_rss_mb() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    // This is the high-water mark of the whole process and never falls, so it also covers writing
    // the served file, which holds one 1 MiB block at a time.
    return static_cast<double>(usage.ru_maxrss) / 1024.0;  // kB on Linux
}

void BM_DownloadAndVerify(benchmark::State& state) {
    const std::uint64_t bytes = static_cast<std::uint64_t>(state.range(0)) << 20;
    BenchDir dir;
    if (!dir.ok()) {
        state.SkipWithError("no temporary folder");
        return;
    }
    const fs::path served = dir.path() / "served";
    const std::string sha = write_served_file(served / "minutes/model.gguf", bytes);
    fakes::DownloadServer server(served);
    if (!server.ok()) {
        state.SkipWithError("the loopback server did not start");
        return;
    }
    fakes::DownloadFaults big_blocks;
    big_blocks.block_bytes = 1 << 20;
    server.set_faults(big_blocks);
    ai_parts::Manifest manifest;
    manifest.baseUrl = server.base_url();
    manifest.files = {{"minutes/model.gguf", sha, bytes, {}}};
    const fs::path data = dir.path() / "data";
    const auto env = base::Environment::from_map({});
    bool complete = true;
    for (auto _ : state) {
        state.PauseTiming();
        // Each iteration starts from an empty data folder, so nothing left by the one before can
        // shorten the download.
        fs::remove_all(data);
        auto manager = ai_parts::new_parts_manager(
            data, manifest, ai_parts::make_http_fetcher(true), std::make_shared<NoLimitSpace>(),
            std::make_shared<NoMemoryProbe>(), [] { return false; },
            recognition::PathSettings(data, env), recognition::PathSettings(data, env));
        {
            // The inner scope releases the mutex before the download starts.
            std::scoped_lock lock(manager->state_mutex);
            manager->state.status = ai_parts::DownloadStatus::Downloading;
        }
        state.ResumeTiming();
        ai_parts::download_all_parts(*manager);
        // Declared after the manager, the lock is released before the manager is destroyed.
        std::scoped_lock lock(manager->state_mutex);
        // One iteration that ends in another status marks the whole run as failed.
        complete = complete && manager->state.status == ai_parts::DownloadStatus::Complete;
    }
    if (!complete)
        state.SkipWithError("the download did not complete");
    // Two iterations of 256 MiB give 536,870,912 bytes, divided by wall time because of
    // UseRealTime.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
    state.counters["peak_rss_mb"] = peak_rss_mb();
}
// The smaller size first, so that the peak after the larger shows any growth with the size.
BENCHMARK(BM_DownloadAndVerify)
    ->Arg(256)
    ->Arg(1024)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(2)
    ->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
