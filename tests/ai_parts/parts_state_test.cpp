/*
 * Checks how the state of the AI parts is worked out from a manifest and the files on disk: size
 * labels, the memory and space check, readiness, byte counts and the state shown to the user. The
 * tests lay out small files below the fixture's "ai" folder, build a manager over a handwritten
 * manifest and ask the free functions for their answer. No test here downloads, so the fetcher is
 * null throughout. Many tests change files between calls on one manager, which also shows that the
 * answers follow the disk.
 */
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>

#include "ai_parts/download.h"
#include "ai_parts/parts_fixture.h"
#include "ai_parts/parts_state.h"
#include "ai_parts/readiness.h"

namespace sorvenda::ai_parts {
namespace {

namespace fs = std::filesystem;
using test::PartsFixture;

TEST(SizeLabels, RoundingAtTheUnits) {
    struct Case {
        std::uint64_t bytes;
        std::string up, down;
    };
    // Units are binary and the unit is chosen before rounding: one byte below 1 GiB rounds up to
    // "1024MB", not "1.0GB". 2,500,000,000 bytes are about 2.33 GiB, hence 2.4 up and 2.3 down.
    // The largest 64-bit value catches rounding that adds before it divides and wraps around.
    const std::vector<Case> cases = {
        {0, "0MB", "0MB"},
        {1, "1MB", "0MB"},
        {1'048'577, "2MB", "1MB"},
        {1'073'741'823, "1024MB", "1023MB"},
        {1'073'741'824, "1.0GB", "1.0GB"},
        {1'073'741'825, "1.1GB", "1.0GB"},
        {2'500'000'000, "2.4GB", "2.3GB"},
        {2'147'483'647, "2.0GB", "1.9GB"},
        {18'446'744'073'709'551'615ULL, "17179869184.0GB", "17179869183.9GB"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(size_text_up(c.bytes), c.up) << c.bytes;
        EXPECT_EQ(size_text_down(c.bytes), c.down) << c.bytes;
    }
    EXPECT_EQ(approx_size_label_up(1'073'741'823), "約 1024MB");
    EXPECT_EQ(approx_size_label_down(0), "約 0MB");
    EXPECT_EQ(done_size_label(5, 0), "0MB");
    // Unfinished progress rounds down, so it does not look further along than it is. Once done
    // equals the total, the label takes the total's rounded-up text, and both read "1.1GB" below.
    EXPECT_EQ(done_size_label(1'073'741'823, 1'073'741'825), "1023MB");
    EXPECT_EQ(done_size_label(1'073'741'825, 1'073'741'825), "1.1GB");
}

TEST(SystemCheck, MemorySpaceAndShortage) {
    const std::uint64_t remaining = 5 * kGiB;
    const std::uint64_t chunk = 2 * kGiB;
    // The space needed is what remains to download, plus the largest chunk, plus a 3 GiB reserve:
    // 5 + 2 + 3 = 10 GiB.
    const std::uint64_t required = remaining + chunk + 3 * kGiB;

    // 16,000,000,000 bytes are about 14.9 GiB, which is labelled 15GB and falls below the minimum.
    // The case further down uses exactly 15.5 GiB, which is labelled 16GB and passes.
    auto c = build_system_check(16'000'000'000ULL, required, remaining, 6 * kGiB, chunk);
    EXPECT_TRUE(c.memory_below_minimum);
    EXPECT_EQ(c.memory_label, "約 15GB");
    EXPECT_EQ(c.required_free_bytes, required);
    EXPECT_EQ(c.space_shortage_bytes, 0u);  // equal is enough
    EXPECT_EQ(c.shortage_message, "");
    EXPECT_EQ(c.shortage_label, "約 0MB");
    EXPECT_EQ(c.parts_label, "約 6.0GB");

    // One byte too few is already a shortage. The message rounds it up to 1MB, since rounding down
    // would ask the user to free 0MB.
    c = build_system_check(16'642'998'272ULL, required - 1, remaining, 6 * kGiB, chunk);
    EXPECT_FALSE(c.memory_below_minimum);
    EXPECT_EQ(c.memory_label, "約 16GB");
    EXPECT_EQ(c.space_shortage_bytes, 1u);
    EXPECT_EQ(c.shortage_message,
              "空き容量が足りないので、AI モデルのダウンロードは始められません。あと 約 1MB "
              "の空きを作ってください。");

    // With nothing left to download, neither the chunk nor the reserve is required, so even zero
    // free bytes are no shortage. Unknown memory has no label and does not count as too little.
    c = build_system_check(std::nullopt, 0, 0, 6 * kGiB, chunk);
    EXPECT_EQ(c.required_free_bytes, 0u);
    EXPECT_EQ(c.space_shortage_bytes, 0u);
    EXPECT_EQ(c.memory_label, std::nullopt);
    EXPECT_FALSE(c.memory_below_minimum);

    // Unknown free space is not reported as a shortage, although 10 GiB are still required.
    c = build_system_check(1, std::nullopt, remaining, 6 * kGiB, chunk);
    EXPECT_EQ(c.space_shortage_bytes, 0u);
    EXPECT_EQ(c.free_label, std::nullopt);
    const auto j = to_json(c);
    // Comparing the dumped text pins the key names, their order and the nulls for unknown values,
    // which a comparison field by field would miss.
    EXPECT_EQ(
        j.dump(),
        R"({"memory_bytes":1,"memory_below_minimum":true,"free_bytes":null,"required_free_bytes":10737418240,"space_shortage_bytes":0,"parts_total_bytes":6442450944,"memory_label":"約 0GB","free_label":null,"required_label":"約 10.0GB","shortage_label":"約 0MB","shortage_message":"","parts_label":"約 6.0GB"})");
}

// Creates the parent folders first, so tests can place files in any order. The mode is set only
// for programs, because readiness also looks at the execute permission.
void put(const fs::path& path, std::string_view bytes, bool executable = false) {
    fs::create_directories(path.parent_path());
    testing::write_file_bytes(path, bytes);
    if (executable)
        ::chmod(path.c_str(), 0755);
}

struct ReadinessFixture : PartsFixture {
    fs::path asr() const { return ai() / "transcriber/sorvenda-asr/sorvenda-asr"; }
    fs::path model_bin() const { return ai() / "transcriber/model/model.bin"; }
    fs::path llama() const { return ai() / "minutes/llama/llama-server"; }
    fs::path gguf() const { return ai() / "minutes/model.gguf"; }
    Manifest manifest() {
        Manifest m;
        m.baseUrl = "https://dl.example.jp/p";
        // The sizes match the strings put_all() writes: "asr" is 3 bytes, "bin!" 4, "vocab" 5. The
        // hashes do not belong to those strings, so a readiness check that hashed content would
        // fail these tests.
        m.files = {{"transcriber/sorvenda-asr/sorvenda-asr", std::string(64, 'a'), 3, {}},
                   {"transcriber/model/model.bin", std::string(64, 'a'), 4, {}},
                   {"transcriber/model/vocab.txt", std::string(64, 'a'), 5, {}},
                   {"minutes/llama/llama-server", std::string(64, 'a'), 3, {}},
                   {"minutes/model.gguf", std::string(64, 'a'), 6, {}}};
        return m;
    }
    void put_all() {
        put(asr(), "asr", true);
        put(model_bin(), "bin!");
        put(ai() / "transcriber/model/vocab.txt", "vocab");
        put(llama(), "srv", true);
        put(gguf(), "gguf!!");
    }
};

TEST(Readiness, DefaultPathsFollowTheManifest) {
    ReadinessFixture f;
    f.put_all();
    auto m = f.manager(f.manifest(), nullptr);
    EXPECT_TRUE(transcriber_parts_ready(*m));
    EXPECT_TRUE(minutes_parts_ready(*m));

    // One byte short, then missing, then a folder in a listed file's place.
    put(f.ai() / "transcriber/model/vocab.txt", "voca");
    // "voca" has 4 of the 5 listed bytes. The file is not one of the paths the programs are
    // started with, so only the comparison with the manifest can notice it.
    EXPECT_FALSE(transcriber_parts_ready(*m));
    fs::remove(f.ai() / "transcriber/model/vocab.txt");
    EXPECT_FALSE(transcriber_parts_ready(*m));
    fs::create_directories(f.ai() / "transcriber/model/vocab.txt");
    EXPECT_FALSE(transcriber_parts_ready(*m));
    EXPECT_TRUE(minutes_parts_ready(*m));

    // Right size, wrong content is still complete here.
    put(f.gguf(), "GGUF!!");
    EXPECT_TRUE(minutes_parts_ready(*m));
}

TEST(Readiness, ProgramsMustBeExecutableRegularFiles) {
    ReadinessFixture f;
    f.put_all();
    auto m = f.manager(f.manifest(), nullptr);
    ::chmod(f.llama().c_str(), 0644);
    EXPECT_FALSE(minutes_parts_ready(*m));
    ::chmod(f.llama().c_str(), 0755);
    EXPECT_TRUE(minutes_parts_ready(*m));
    fs::remove(f.model_bin());
    fs::create_directories(f.model_bin());
    // A folder named model.bin exists but is not a regular file, so existence alone is not enough.
    EXPECT_FALSE(transcriber_parts_ready(*m));
}

TEST(Readiness, EnvironmentPathsSkipTheManifest) {
    ReadinessFixture f;
    const fs::path elsewhere = f.dir / "elsewhere";
    put(elsewhere / "asr", "asr", true);
    put(elsewhere / "model" / "model.bin", "b");
    put(elsewhere / "llama", "l", true);
    put(elsewhere / "m.gguf", "g");
    // One path of each pair is overridden and the other stays at its default. vocab.txt is never
    // written, so the transcriber could not be ready if the manifest were still consulted.
    f.env = {{"SORVENDA_ASR_EXE", (elsewhere / "asr").string()},
             {"SORVENDA_LLAMA_MODEL", (elsewhere / "m.gguf").string()}};
    put(f.model_bin(), "bin!");
    put(f.llama(), "srv", true);
    auto m = f.manager(f.manifest(), nullptr);
    EXPECT_TRUE(transcriber_parts_ready(*m));  // whatever the manifest lists
    EXPECT_TRUE(minutes_parts_ready(*m));

    // The reverse mix: default program, overridden model. This variable names the model's folder,
    // while the llama one names the file itself. The folder belongs to f, which therefore has to
    // outlive these checks.
    ReadinessFixture g;
    g.env = {{"SORVENDA_ASR_MODEL", (elsewhere / "model").string()}};
    put(g.asr(), "asr", true);
    EXPECT_TRUE(transcriber_parts_ready(*g.manager(g.manifest(), nullptr)));
}

TEST(Readiness, EmptyManifestWithDefaultsPresent) {
    ReadinessFixture f;
    f.put_all();
    // With no files listed there is nothing to compare sizes with, so readiness rests on the
    // default paths alone. The last check asks the same question through the object made by
    // parts_readiness().
    auto m = f.manager(empty_manifest(), nullptr);
    EXPECT_TRUE(transcriber_parts_ready(*m));
    EXPECT_TRUE(minutes_parts_ready(*m));
    EXPECT_TRUE(parts_readiness(m)->transcriber_parts_ready());
}

TEST(DiskMeasures, ChunksPartFilesAndLinks) {
    PartsFixture f;
    Manifest m;
    m.baseUrl = "https://dl.example.jp/p";
    m.files = {{"minutes/big",
                std::string(64, 'a'),
                30,
                {{"minutes/big.0", std::string(64, 'a'), 10},
                 {"minutes/big.1", std::string(64, 'a'), 10},
                 {"minutes/big.2", std::string(64, 'a'), 10}}},
               {"transcriber/whole", std::string(64, 'a'), 8, {}},
               {"transcriber/done", std::string(64, 'a'), 2, {}}};
    auto manager = f.manager(m, nullptr);
    EXPECT_EQ(largest_pending_chunk(*manager), 10u);
    // The chunks end at 10, 20 and 30, so 25 bytes hold two whole chunks. The 5 bytes beyond them
    // are not counted.
    put(f.ai() / "minutes/big.part", std::string(25, 'p'));  // 2½ chunks
    put(f.ai() / "minutes/big.2.part", std::string(4, 'q'));
    put(f.ai() / "transcriber/whole.part",
        std::string(8, 'w'));  // as long as its file: not counted
    put(f.ai() / "transcriber/done", "dd");
    const auto ends = chunk_ends(m.files[0]);
    EXPECT_EQ(joined_chunk_count(*manager, m.files[0], ends), 2u);
    auto count = count_done_bytes(*manager);
    EXPECT_EQ(count.files_done, 1u);
    EXPECT_EQ(count.complete_bytes, 2u);
    // The two joined chunks give 20 bytes and the third chunk's own part file gives 4. The
    // finished 2-byte file is counted apart, as complete.
    EXPECT_EQ(count.partial_bytes, 20u + 4u);

    put(f.ai() / "minutes/big.part", std::string(31, 'p'));  // longer than its file
    // A joined file of 31 bytes cannot be a prefix of a 30-byte one, so none of its chunks count,
    // rather than all three.
    EXPECT_EQ(joined_chunk_count(*manager, m.files[0], ends), 0u);

    // A link or a folder in a target's place is neither regular nor complete.
    fs::remove(f.ai() / "transcriber/done");
    put(f.dir / "real", "dd");
    // The link leads to a file of the right size, so a check that followed links would count it as
    // done.
    fs::create_symlink(f.dir / "real", f.ai() / "transcriber/done");
    EXPECT_EQ(count_done_bytes(*manager).files_done, 0u);
    put(f.ai() / "minutes/big", std::string(30, 'b'));
    // The only chunked file is now complete. The two others are still pending but have no chunks,
    // and an unchunked file adds nothing to this measure.
    EXPECT_EQ(largest_pending_chunk(*manager), 0u);
    EXPECT_EQ(largest_pending_chunk(*f.manager(empty_manifest(), nullptr)), 0u);
}

TEST(PartsStateSnapshot, EmptyManifestAndUnconfiguredStart) {
    PartsFixture f;
    auto m = f.manager(empty_manifest(), nullptr);
    // Without a manifest the start does not throw; it returns a Failed state whose failure says
    // why. shortage_bytes is null because this failure has nothing to do with space.
    const auto state = start_ai_parts(m);
    EXPECT_FALSE(state.configured);
    EXPECT_EQ(state.state, DownloadStatus::Failed);
    ASSERT_TRUE(state.failure.has_value());
    EXPECT_EQ(
        to_json(state)["failure"].dump(),
        R"({"kind":"unconfigured","message":"ダウンロード元の設定が、このバージョンのソルベダにありません。ソルベダを新しいバージョンへ更新してから、もう一度試してください。","shortage_bytes":null})");
    EXPECT_EQ(state.total_label, "0MB");
    const auto check = get_system_check(*m);
    EXPECT_EQ(check.required_free_bytes, 0u);
    EXPECT_EQ(check.space_shortage_bytes, 0u);
}

TEST(PartsStateSnapshot, ShortageRefusesTheStartWithoutAThread) {
    PartsFixture f;
    Manifest m;
    m.baseUrl = "https://dl.example.jp/p";
    m.files = {{"minutes/x", std::string(64, 'a'), kGiB, {}}};
    auto manager = f.manager(m, nullptr);
    // An unchunked 1 GiB file needs itself plus the 3 GiB reserve, with no extra for a chunk. One
    // byte less than 4 GiB is refused. The probe is shared, so setting it after the manager was
    // made still works.
    f.free_space->bytes = kGiB + 3 * kGiB - 1;
    const auto state = start_ai_parts(manager);
    EXPECT_EQ(state.state, DownloadStatus::Failed);
    ASSERT_TRUE(state.failure.has_value());
    EXPECT_EQ(state.failure->kind, DownloadFailureKind::NoSpace);
    EXPECT_EQ(state.failure->shortage_bytes, 1u);
    EXPECT_EQ(state.failure->message,
              "空き容量が足りないので、AI モデルのダウンロードは始められません。あと 約 1MB "
              "の空きを作ってください。");
    // The worker is read under its mutex. Not joinable means that no thread was ever started, so
    // the refusal came before any download work.
    std::scoped_lock lock(manager->worker_mutex);
    EXPECT_FALSE(manager->worker.joinable());
}

TEST(PartsStateSnapshot, OutdatedOnlyWhenEverythingIsInPlace) {
    PartsFixture f;
    Manifest m;
    m.version = 4;
    m.baseUrl = "https://dl.example.jp/p";
    m.files = {{"minutes/a", std::string(64, 'a'), 2, {}},
               {"minutes/b", std::string(64, 'a'), 3, {}}};
    auto manager = f.manager(m, nullptr);
    put(f.ai() / "parts-version.json", R"({"version":3})");
    put(f.ai() / "minutes/a", "aa");
    auto s = get_ai_parts(*manager);
    // Version 3 is older than the manifest's 4, but minutes/b is missing. An incomplete set is a
    // download to finish, not an update to offer.
    EXPECT_FALSE(s.outdated);
    EXPECT_EQ(s.installed_version, 3u);
    EXPECT_EQ(s.installed_bytes, 2u);
    EXPECT_EQ(s.installed_label, "約 0MB");
    put(f.ai() / "minutes/b", "bbb");
    s = get_ai_parts(*manager);
    EXPECT_TRUE(s.outdated);
    EXPECT_EQ(s.files_done, 2u);
    EXPECT_EQ(s.done_label, "1MB");  // all there: the total's text
    EXPECT_EQ(s.remaining_seconds, std::nullopt);
}

}  // namespace
}  // namespace sorvenda::ai_parts
