#include "audio_import/import_files.h"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "base/unique_fd.h"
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

// A meeting's new folder held open, as the import holds it.
sorvenda::base::UniqueFd held_folder(const std::filesystem::path& folder) {
    auto fd = sorvenda::base::open_fd(folder, O_RDONLY | O_DIRECTORY);
    EXPECT_TRUE(fd);
    return fd ? std::move(*fd) : sorvenda::base::UniqueFd();
}

TEST(MeetingVoiceFiles, RemoteIsAnEmptyWavAndTheImportBecomesOwnVoice) {
    sorvenda::testing::TempDir dir;
    const auto folder = dir / "7";
    std::filesystem::create_directories(folder);
    const auto fd = held_folder(folder);
    ASSERT_TRUE(write_new_empty_remote_voice_at(fd.get()));
    EXPECT_EQ(read_file_bytes(folder / "remote_voice.wav"), header_bytes(0));

    write_file_bytes(dir / ".importing-1-0.wav", "new audio");
    ASSERT_TRUE(move_import_to_new_own_voice_at(dir / ".importing-1-0.wav", fd.get()));
    EXPECT_EQ(read_file_bytes(folder / "own_voice.wav"), "new audio");
    EXPECT_FALSE(std::filesystem::exists(dir / ".importing-1-0.wav"));

    auto missing = move_import_to_new_own_voice_at(dir / ".importing-1-1.wav", fd.get());
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().os_code, ENOENT);
}

// Whatever is in either place already stays as it was, a link and its target too.
TEST(MeetingVoiceFiles, NothingInTheWayIsReplacedOrWrittenThrough) {
    sorvenda::testing::TempDir dir;
    write_file_bytes(dir / "target", "keep");
    const auto folder = dir / "7";
    std::filesystem::create_directories(folder);
    const auto fd = held_folder(folder);
    for (const bool link : {false, true}) {
        std::filesystem::remove(folder / "remote_voice.wav");
        std::filesystem::remove(folder / "own_voice.wav");
        if (link) {
            std::filesystem::create_symlink(dir / "target", folder / "remote_voice.wav");
            std::filesystem::create_symlink(dir / "target", folder / "own_voice.wav");
        } else {
            write_file_bytes(folder / "remote_voice.wav", std::string(500, 'x'));
            write_file_bytes(folder / "own_voice.wav", "old");
        }
        auto remote = write_new_empty_remote_voice_at(fd.get());
        ASSERT_FALSE(remote) << link;
        EXPECT_EQ(remote.error().os_code, EEXIST) << link;
        write_file_bytes(dir / ".importing-1-0.wav", "new audio");
        auto own = move_import_to_new_own_voice_at(dir / ".importing-1-0.wav", fd.get());
        ASSERT_FALSE(own) << link;
        EXPECT_EQ(own.error().os_code, EEXIST) << link;
        EXPECT_EQ(read_file_bytes(dir / ".importing-1-0.wav"), "new audio");
        if (link) {
            EXPECT_TRUE(std::filesystem::is_symlink(folder / "own_voice.wav"));
        } else {
            EXPECT_EQ(read_file_bytes(folder / "remote_voice.wav"), std::string(500, 'x'));
            EXPECT_EQ(read_file_bytes(folder / "own_voice.wav"), "old");
        }
    }
    EXPECT_EQ(read_file_bytes(dir / "target"), "keep");
}

}  // namespace
}  // namespace sorvenda::audio_import
