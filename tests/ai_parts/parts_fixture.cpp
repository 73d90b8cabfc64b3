/*
 * Builds what the parts tests run against: predictable bytes, a folder of files to serve, the
 * manifest describing them, and a manager set up for short waits. Hashes and sizes in the manifest
 * come from the bytes handed in, so a served file altered later no longer matches its entry.
 */
#include "ai_parts/parts_fixture.h"

#include <openssl/evp.h>

namespace sorvenda::ai_parts::test {

namespace fs = std::filesystem;

std::string sha256_hex(std::string_view bytes) {
    unsigned char out[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    EVP_Digest(bytes.data(), bytes.size(), out, &len, EVP_sha256(), nullptr);
    std::string hex;
    for (unsigned int i = 0; i < len; ++i)
        hex += fmt::format("{:02x}", out[i]);
    return hex;
}

std::string pattern_bytes(std::size_t n, unsigned seed) {
    std::string s(n, '\0');
    std::uint32_t x = seed * 2654435761u + 1;
    for (std::size_t i = 0; i < n; ++i) {
        x = x * 1664525u + 1013904223u;
        // Takes the top byte because the low bits of such a generator cycle quickly: the lowest
        // byte repeats after at most 256 steps.
        s[i] = static_cast<char>(x >> 24);
    }
    return s;
}

Manifest PartsFixture::manifest_for(const std::vector<ServedFile>& files,
                                    const std::string& base_url, std::uint32_t version,
                                    const std::string& latest_url) {
    Manifest m;
    m.version = version;
    m.baseUrl = base_url;
    m.latestUrl = latest_url;
    for (const ServedFile& f : files) {
        PartFile entry{f.path, sha256_hex(f.bytes), f.bytes.size(), {}};
        fs::create_directories((served / f.path).parent_path());
        testing::write_file_bytes(served / f.path, f.bytes);
        std::size_t at = 0;
        // Chunk sizes should add up to the file's length. For 5 bytes, {2, 3} gives "x.000" and
        // "x.001"; {2} leaves the tail without a chunk.
        for (std::size_t i = 0; i < f.chunk_sizes.size(); ++i) {
            const std::string piece = f.bytes.substr(at, f.chunk_sizes[i]);
            const std::string chunk_path = fmt::format("{}.{:03}", f.path, i);
            testing::write_file_bytes(served / chunk_path, piece);
            entry.chunks.push_back(PartChunk{chunk_path, sha256_hex(piece), piece.size()});
            at += f.chunk_sizes[i];
        }
        m.files.push_back(std::move(entry));
    }
    return m;
}

std::shared_ptr<PartsManager> PartsFixture::manager(Manifest manifest,
                                                    std::shared_ptr<HttpFetcher> fetcher) {
    // The environment is built here, so a test fills env before asking for a manager. The probes
    // and the recording flag are shared and can change afterwards.
    const auto environment = base::Environment::from_map(env);
    auto m = new_parts_manager(
        data, std::move(manifest), std::move(fetcher), free_space, memory,
        [flag = recording] { return flag->load(); }, recognition::PathSettings(data, environment),
        recognition::PathSettings(data, environment));
    m->connection_wait_ms = 50;
    m->wait_steps = WaitSteps{std::chrono::milliseconds(10)};
    return m;
}

}  // namespace sorvenda::ai_parts::test
