#include "audio_import/import_files.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include "recording_files/recording_files.h"
#include "testing/temp_dir.h"

namespace sorvenda::audio_import {
namespace {

using sorvenda::testing::read_file_bytes;
using sorvenda::testing::write_file_bytes;

std::string header_bytes(std::uint64_t samples) {
    const auto h = recording_files::wav_header(samples * 2);
    return std::string(reinterpret_cast<const char*>(h.data()), h.size());
}

TEST(ImportTempFile, EachImportGetsItsOwnFileThatGoesAwayWithIt) {
    sorvenda::testing::TempDir dir;
    std::filesystem::path first_path;
    {
        auto first = ImportTempFile::create(dir.path(), nullptr);
        auto second = ImportTempFile::create(dir.path(), nullptr);
        ASSERT_TRUE(first && second);
        first_path = first->path();
        const std::string prefix = ".importing-" + std::to_string(::getpid()) + "-";
        EXPECT_TRUE(first->path().filename().string().starts_with(prefix));
        EXPECT_NE(first->path(), second->path());
        EXPECT_TRUE(std::filesystem::exists(first->path()));
    }
    EXPECT_FALSE(std::filesystem::exists(first_path));
    EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
    EXPECT_EQ(import_temp_file_name(4242, 7), ".importing-4242-7.wav");
}

TEST(WriteImportSamples, AppendsCountsAndStopsPastTheLimit) {
    sorvenda::testing::TempDir dir;
    auto file = ImportTempFile::create(dir.path(), nullptr);
    ASSERT_TRUE(file);
    std::vector<std::int16_t> samples = {1, -2, 0x1234};
    std::uint64_t total = kImportSampleLimit - 4;
    ASSERT_TRUE(write_import_samples(samples, total, kImportSampleLimit, *file));
    EXPECT_EQ(total, kImportSampleLimit - 1);
    EXPECT_TRUE(samples.empty());

    samples = {5};
    ASSERT_TRUE(write_import_samples(samples, total, kImportSampleLimit, *file));
    EXPECT_EQ(total, kImportSampleLimit);

    samples = {6};
    auto over = write_import_samples(samples, total, kImportSampleLimit, *file);
    ASSERT_FALSE(over);
    EXPECT_EQ(over.error(), ImportError::too_long());
    // Little-endian, in order, the one past the limit included.
    EXPECT_EQ(read_file_bytes(file->path()),
              std::string("\x01\x00\xfe\xff\x34\x12\x05\x00\x06\x00", 10));
}

TEST(WriteImportSamples, AFullDiskIsDiskFull) {
    sorvenda::testing::TempDir dir;
    auto file = ImportTempFile::create(dir.path(), [](int, std::span<const std::byte>) {
        return std::expected<void, base::IoError>(std::unexpect, base::IoError::from_errno(ENOSPC));
    });
    ASSERT_TRUE(file);
    std::vector<std::int16_t> samples = {1};
    std::uint64_t total = 0;
    auto result = write_import_samples(samples, total, kImportSampleLimit, *file);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), ImportError::disk_full());
    EXPECT_EQ(total, 0u);
}

TEST(ImportTempFile, FinishWritesTheTrueSizes) {
    sorvenda::testing::TempDir dir;
    auto file = ImportTempFile::create(dir.path(), nullptr);
    ASSERT_TRUE(file);
    ASSERT_TRUE(file->append(recording_files::wav_header(0)));
    std::vector<std::int16_t> samples(3, 7);
    std::uint64_t total = 0;
    ASSERT_TRUE(write_import_samples(samples, total, kImportSampleLimit, *file));
    ASSERT_TRUE(file->finish(total));
    EXPECT_EQ(read_file_bytes(file->path()),
              header_bytes(3) + std::string("\x07\x00\x07\x00\x07\x00", 6));
}

TEST(MeetingVoiceFiles, RemoteIsAnEmptyWavAndTheImportBecomesOwnVoice) {
    sorvenda::testing::TempDir dir;
    const auto folder = dir / "7";
    std::filesystem::create_directories(folder);
    write_file_bytes(folder / "remote_voice.wav", std::string(500, 'x'));
    write_file_bytes(folder / "own_voice.wav", "old");
    ASSERT_TRUE(write_empty_remote_voice(folder));
    EXPECT_EQ(read_file_bytes(folder / "remote_voice.wav"), header_bytes(0));

    write_file_bytes(dir / ".importing-1-0.wav", "new audio");
    ASSERT_TRUE(move_import_to_own_voice(dir / ".importing-1-0.wav", folder));
    EXPECT_EQ(read_file_bytes(folder / "own_voice.wav"), "new audio");
    EXPECT_FALSE(std::filesystem::exists(dir / ".importing-1-0.wav"));

    auto missing = move_import_to_own_voice(dir / ".importing-1-1.wav", folder);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().os_code, ENOENT);
    EXPECT_FALSE(write_empty_remote_voice(dir / "no such folder"));
}

TEST(MeetingVoiceFiles, LinksAreNotWrittenThrough) {
    sorvenda::testing::TempDir dir;
    write_file_bytes(dir / "target", "keep");

    // remote_voice.wav as a link: refused, its target untouched.
    const auto folder = dir / "7";
    std::filesystem::create_directories(folder);
    std::filesystem::create_symlink(dir / "target", folder / "remote_voice.wav");
    auto remote = write_empty_remote_voice(folder);
    ASSERT_FALSE(remote);
    EXPECT_EQ(remote.error().os_code, ELOOP);
    EXPECT_EQ(read_file_bytes(dir / "target"), "keep");

    // own_voice.wav as a link: the link itself is replaced by the import.
    std::filesystem::create_symlink(dir / "target", folder / "own_voice.wav");
    write_file_bytes(dir / ".importing-1-0.wav", "new audio");
    ASSERT_TRUE(move_import_to_own_voice(dir / ".importing-1-0.wav", folder));
    EXPECT_FALSE(std::filesystem::is_symlink(folder / "own_voice.wav"));
    EXPECT_EQ(read_file_bytes(folder / "own_voice.wav"), "new audio");
    EXPECT_EQ(read_file_bytes(dir / "target"), "keep");

    // A meeting folder that is a link is missing: nothing lands in its target.
    const auto elsewhere = dir / "elsewhere";
    std::filesystem::create_directories(elsewhere);
    std::filesystem::create_directory_symlink(elsewhere, dir / "8");
    auto linked_remote = write_empty_remote_voice(dir / "8");
    ASSERT_FALSE(linked_remote);
    EXPECT_EQ(linked_remote.error().os_code, ENOENT);
    write_file_bytes(dir / ".importing-1-1.wav", "more audio");
    auto linked_own = move_import_to_own_voice(dir / ".importing-1-1.wav", dir / "8");
    ASSERT_FALSE(linked_own);
    EXPECT_EQ(linked_own.error().os_code, ENOENT);
    EXPECT_TRUE(std::filesystem::is_empty(elsewhere));
    EXPECT_EQ(read_file_bytes(dir / ".importing-1-1.wav"), "more audio");
}

}  // namespace
}  // namespace sorvenda::audio_import
