/*
 * Exercises the files behind an import, on real temporary folders. An ImportTempFile is created in
 * the meetings folder, takes a WAV header and then samples through write_import_samples, and gets
 * its true sizes from finish. It is then moved into a meeting's new folder as own_voice.wav,
 * beside an empty remote_voice.wav. Folders are passed as open descriptors, and neither voice file
 * may replace something already there.
 */
#include "audio_import/import_files.h"

#include <fcntl.h>
#include <unistd.h>

#include <optional>
#include <span>
#include <string_view>

#include <gtest/gtest.h>

#include "base/unique_fd.h"
#include "recording_files/recording_files.h"
#include "testing/temp_dir.h"

namespace sorvenda::audio_import {
namespace {

using sorvenda::testing::read_file_bytes;
using sorvenda::testing::write_file_bytes;

// wav_header takes the size of the audio data in bytes, and a sample is 16 bits, so 3 samples ask
// for a header announcing 6 bytes.
std::string header_bytes(std::uint64_t samples) {
    const auto h = recording_files::wav_header(samples * 2);
    return std::string(reinterpret_cast<const char*>(h.data()), h.size());
}

// A folder held open, as the import holds the meetings folder and a meeting's new folder.
sorvenda::base::UniqueFd held_folder(const std::filesystem::path& folder) {
    // O_DIRECTORY makes the open fail on anything but a folder. A failure is recorded by the
    // expectation and yields an empty UniqueFd, because a helper that returns a value cannot use
    // ASSERT.
    auto fd = sorvenda::base::open_fd(folder, O_RDONLY | O_DIRECTORY);
    EXPECT_TRUE(fd);
    return fd ? std::move(*fd) : sorvenda::base::UniqueFd();
}

TEST(ImportTempFile, EachImportGetsItsOwnFileThatGoesAwayWithIt) {
    sorvenda::testing::TempDir dir;
    // Kept outside the block because the name must still be known after the object that owned the
    // file is destroyed.
    std::filesystem::path first_path;
    {
        const auto meetings = held_folder(dir.path());
        // A null second argument leaves the ordinary writing in place; the full disk test passes a
        // function there instead.
        auto first = ImportTempFile::create(meetings.get(), nullptr);
        auto second = ImportTempFile::create(meetings.get(), nullptr);
        ASSERT_TRUE(first && second);
        first_path = dir / first->name();
        const std::string prefix = ".importing-" + std::to_string(::getpid()) + "-";
        EXPECT_TRUE(first->name().starts_with(prefix));
        EXPECT_NE(first->name(), second->name());
        EXPECT_TRUE(std::filesystem::exists(first_path));
    }
    EXPECT_FALSE(std::filesystem::exists(first_path));
    // An empty folder proves that the second file went away too, as only the first one's path was
    // saved.
    EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
    EXPECT_EQ(import_temp_file_name(4242, 7), ".importing-4242-7.wav");
}

TEST(WriteImportSamples, AppendsCountsAndStopsPastTheLimit) {
    sorvenda::testing::TempDir dir;
    // The folder's descriptor is a temporary that closes at the end of this statement, so the
    // appends below run without the caller's copy.
    auto file = ImportTempFile::create(held_folder(dir.path()).get(), nullptr);
    ASSERT_TRUE(file);
    std::vector<std::int16_t> samples = {1, -2, 0x1234};
    // The running total starts just below the limit, so the edge is reached with five samples
    // instead of hours of audio. Three samples bring it to the limit minus 1, one more lands
    // exactly on the limit and is accepted, and the next is refused.
    std::uint64_t total = kImportSampleLimit - 4;
    ASSERT_TRUE(write_import_samples(samples, total, kImportSampleLimit, *file));
    EXPECT_EQ(total, kImportSampleLimit - 1);
    // A successful write empties the buffer, so the caller can fill it again without writing the
    // same samples twice.
    EXPECT_TRUE(samples.empty());

    samples = {5};
    ASSERT_TRUE(write_import_samples(samples, total, kImportSampleLimit, *file));
    EXPECT_EQ(total, kImportSampleLimit);

    samples = {6};
    // The refusal does not undo the write: sample 6 is in the file afterwards, so a caller that
    // gets too_long must not treat the file as a finished import.
    auto over = write_import_samples(samples, total, kImportSampleLimit, *file);
    ASSERT_FALSE(over);
    EXPECT_EQ(over.error(), ImportError::too_long());
    // Little-endian, in order, the one past the limit included.
    EXPECT_EQ(read_file_bytes(dir / file->name()),
              std::string("\x01\x00\xfe\xff\x34\x12\x05\x00\x06\x00", 10));
}

TEST(WriteImportSamples, AFullDiskIsDiskFull) {
    sorvenda::testing::TempDir dir;
    auto file =
        ImportTempFile::create(held_folder(dir.path()).get(), [](int, std::span<const std::byte>) {
            return std::expected<void, base::IoError>(std::unexpect,
                                                      base::IoError::from_errno(ENOSPC));
        });
    ASSERT_TRUE(file);
    std::vector<std::int16_t> samples = {1};
    std::uint64_t total = 0;
    auto result = write_import_samples(samples, total, kImportSampleLimit, *file);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), ImportError::disk_full());
    // Samples that could not be written are not counted.
    EXPECT_EQ(total, 0u);
}

TEST(ImportTempFile, FinishWritesTheTrueSizes) {
    sorvenda::testing::TempDir dir;
    auto file = ImportTempFile::create(held_folder(dir.path()).get(), nullptr);
    ASSERT_TRUE(file);
    // The length is unknown while samples arrive, so a header for zero bytes holds the place at
    // the front. finish is given the sample count, here 3, and rewrites that header without
    // disturbing the samples behind it.
    ASSERT_TRUE(file->append(recording_files::wav_header(0)));
    std::vector<std::int16_t> samples(3, 7);
    std::uint64_t total = 0;
    ASSERT_TRUE(write_import_samples(samples, total, kImportSampleLimit, *file));
    ASSERT_TRUE(file->finish(total));
    EXPECT_EQ(read_file_bytes(dir / file->name()),
              header_bytes(3) + std::string("\x07\x00\x07\x00\x07\x00", 6));
}

// An import's temporary file in the held folder, holding `bytes`, as the decoder leaves it.
std::optional<ImportTempFile> import_holding(int meetings_fd, std::string_view bytes) {
    auto temp = ImportTempFile::create(meetings_fd, nullptr);
    EXPECT_TRUE(temp);
    // Dereferencing a failed result would be undefined, and EXPECT does not stop the function, so
    // the failure is checked again here.
    if (!temp)
        return std::nullopt;
    EXPECT_TRUE(temp->append(std::as_bytes(std::span(bytes.data(), bytes.size()))));
    return std::move(*temp);
}

TEST(MeetingVoiceFiles, RemoteIsAnEmptyWavAndTheImportBecomesOwnVoice) {
    sorvenda::testing::TempDir dir;
    const auto folder = dir / "7";
    std::filesystem::create_directories(folder);
    const auto fd = held_folder(folder);
    ASSERT_TRUE(write_new_empty_remote_voice_at(fd.get()));
    EXPECT_EQ(read_file_bytes(folder / "remote_voice.wav"), header_bytes(0));

    const auto meetings = held_folder(dir.path());
    auto temp = import_holding(meetings.get(), "new audio");
    // The move does not take over the object, so after it succeeds the caller reports it with
    // moved_away. name() still gives the old name then, which is how the check below finds it gone
    // from the meetings folder.
    ASSERT_TRUE(move_import_to_new_own_voice_at(*temp, fd.get()));
    temp->moved_away();
    EXPECT_EQ(read_file_bytes(folder / "own_voice.wav"), "new audio");
    EXPECT_FALSE(std::filesystem::exists(dir / temp->name()));

    auto gone = import_holding(meetings.get(), "");
    // Removing the file behind the object's back makes the move fail, and the system's ENOENT has
    // to reach the caller unchanged.
    std::filesystem::remove(dir / gone->name());
    auto missing = move_import_to_new_own_voice_at(*gone, fd.get());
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
    const auto meetings = held_folder(dir.path());
    // The first pass puts ordinary files in the way and the second symbolic links. Creating
    // through a link would write into the target, hence the separate case.
    for (const bool link : {false, true}) {
        // remove reports a missing file without throwing, so the first pass needs no special case.
        // On a link it deletes the link, not the target.
        std::filesystem::remove(folder / "remote_voice.wav");
        std::filesystem::remove(folder / "own_voice.wav");
        if (link) {
            std::filesystem::create_symlink(dir / "target", folder / "remote_voice.wav");
            std::filesystem::create_symlink(dir / "target", folder / "own_voice.wav");
        } else {
            // 500 identical bytes would reveal both a truncated file and one whose start was
            // overwritten by a header.
            write_file_bytes(folder / "remote_voice.wav", std::string(500, 'x'));
            write_file_bytes(folder / "own_voice.wav", "old");
        }
        auto remote = write_new_empty_remote_voice_at(fd.get());
        ASSERT_FALSE(remote) << link;
        EXPECT_EQ(remote.error().os_code, EEXIST) << link;
        auto temp = import_holding(meetings.get(), "new audio");
        auto own = move_import_to_new_own_voice_at(*temp, fd.get());
        ASSERT_FALSE(own) << link;
        EXPECT_EQ(own.error().os_code, EEXIST) << link;
        // A refused move leaves the import's own file whole under its temporary name, so the audio
        // is not lost by the failure.
        EXPECT_EQ(read_file_bytes(dir / temp->name()), "new audio");
        if (link) {
            EXPECT_TRUE(std::filesystem::is_symlink(folder / "own_voice.wav"));
        } else {
            EXPECT_EQ(read_file_bytes(folder / "remote_voice.wav"), std::string(500, 'x'));
            EXPECT_EQ(read_file_bytes(folder / "own_voice.wav"), "old");
        }
    }
    // Checked once after both passes, as the target is written only at the start; it would differ
    // if either call had followed a link.
    EXPECT_EQ(read_file_bytes(dir / "target"), "keep");
}

}  // namespace
}  // namespace sorvenda::audio_import
