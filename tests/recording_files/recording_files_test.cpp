/*
 * Checks the files of a meeting folder: their paths, the WAV header, the repair of a recording
 * that was cut off, the timing files, the stop title and the clock lookup built on timing records.
 * Repair opens the folder, then corrects the WAV file, then cuts the timing file to the samples
 * that are left, so an error in a later step leaves the earlier ones done. The file tests work on
 * bytes written by hand and compare whole files afterwards. Links get their own cases, which check
 * both the error code and that the target kept its bytes. The lookup tests need no files and use
 * records whose offsets can be worked out by hand.
 */
#include "recording_files/recording_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <limits>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "recording_files/buffered_file.h"
#include "recording_files/file_bytes.h"
#include "testing/temp_dir.h"

namespace sorvenda::recording_files {
namespace {

using sorvenda::testing::read_file_bytes;
using sorvenda::testing::TempDir;
using sorvenda::testing::write_file_bytes;
using test::expected_header;
using test::le_u32_at;
using test::timing_bytes;

constexpr std::uint64_t kU64Max = std::numeric_limits<std::uint64_t>::max();

// Only path text is built, so /data need not exist. The number is written in plain decimal, with a
// minus sign where needed and no padding. The file names are fixed here, and other tests write
// them out by hand.
TEST(RecordingPaths, NamesTheMeetingFolderAndItsFourFiles) {
    const std::filesystem::path data = "/data";
    EXPECT_EQ(meeting_folder(data, 12), "/data/meetings/12");
    EXPECT_EQ(meeting_folder(data, -7), "/data/meetings/-7");
    EXPECT_EQ(meeting_folder(data, 0), "/data/meetings/0");

    const auto paths = recording_file_paths(data, 12);
    EXPECT_EQ(paths.own_voice, "/data/meetings/12/own_voice.wav");
    EXPECT_EQ(paths.remote_voice, "/data/meetings/12/remote_voice.wav");
    EXPECT_EQ(paths.own_timing, "/data/meetings/12/own_voice.timing");
    EXPECT_EQ(paths.remote_timing, "/data/meetings/12/remote_voice.timing");
}

// The arguments of expected_header are the two size fields: data bytes plus 36, then data bytes.
// Both are 32 bits wide and stop at 0xFFFFFFFF.
TEST(WavHeader, IsTheFixedHeaderWithSaturatingSizes) {
    EXPECT_EQ(test::as_string(wav_header(0)), expected_header(36, 0));
    EXPECT_EQ(test::as_string(wav_header(100'000)), expected_header(100'036, 100'000));
    // The largest data size whose first field is still exact: 0xFFFFFFDB + 36 is 0xFFFFFFFF.
    EXPECT_EQ(test::as_string(wav_header(0xFFFF'FFDB)), expected_header(0xFFFF'FFFF, 0xFFFF'FFDB));
    // One more byte would wrap the first field to 0 in 32 bits, so it stays at its limit while the
    // second field is still exact.
    EXPECT_EQ(test::as_string(wav_header(0xFFFF'FFDC)), expected_header(0xFFFF'FFFF, 0xFFFF'FFDC));
    EXPECT_EQ(test::as_string(wav_header(kU64Max)), expected_header(0xFFFF'FFFF, 0xFFFF'FFFF));
}

TEST(WavHeader, RewriteLandsOnBufferedDataAndKeepsThePosition) {
    TempDir dir;
    const auto path = dir / "import.wav";
    // The 64-byte buffer has room for the header and the four sample bytes (48 in all), so the
    // rewrite has to deal with data that need not have reached the file yet.
    auto file = BufferedFile::create_new(path, 64);
    ASSERT_TRUE(file);
    ASSERT_TRUE(file->write(wav_header(0)));
    const std::string samples = "\x01\x02\x03\x04";
    ASSERT_TRUE(file->write(std::as_bytes(std::span(samples.data(), samples.size()))));
    // The count is in samples of two bytes: 2 samples give a data size of 4 and a first field of
    // 40.
    ASSERT_TRUE(rewrite_wav_header(*file, 2));
    // These two bytes must land after the earlier samples. If the rewrite left the position behind
    // the header, they would overwrite the first sample.
    ASSERT_TRUE(file->write(std::as_bytes(std::span(samples.data(), 2))));
    ASSERT_TRUE(file->close());
    // The header still says 4 data bytes although 6 follow it, because write does not update the
    // sizes; a further rewrite would be needed for that.
    EXPECT_EQ(read_file_bytes(path), expected_header(40, 4) + samples + samples.substr(0, 2));
}

TEST(WavHeader, RewriteSaturatesHugeSampleCounts) {
    TempDir dir;
    const auto path = dir / "big.wav";
    // Exactly one header long, so the final comparison also shows that the rewrite adds nothing to
    // the file. This overload takes a plain descriptor instead of a BufferedFile.
    write_file_bytes(path, std::string(44, '\0'));
    auto fd = base::open_fd(path, O_RDWR);
    ASSERT_TRUE(fd);
    // Two bytes per sample makes the byte count overflow 64 bits. Doubling wraps to 2^64 - 2, and
    // adding 36 to that wraps again to 34, so the limit has to hold through both steps.
    ASSERT_TRUE(rewrite_wav_header(fd->get(), kU64Max));
    EXPECT_EQ(read_file_bytes(path), expected_header(0xFFFF'FFFF, 0xFFFF'FFFF));
}

// data_size is what the header must say after the repair, and samples is half of it. length_after
// is data_size plus the 44-byte header.
struct RepairCase {
    std::uint64_t length_before;
    std::uint64_t length_after;
    std::uint32_t data_size;
    std::uint64_t samples;
};

TEST(RepairVoiceFile, CutsToWholeSamplesAndWritesTheRealSizes) {
    // 100,045 bytes are a header and 100,001 data bytes; the odd one is cut, which leaves 100,000
    // bytes or 50,000 samples. With 45 bytes the single data byte goes. Files shorter than 44
    // bytes grow to a bare header.
    const RepairCase cases[] = {
        {100'045, 100'044, 100'000, 50'000},
        {100'044, 100'044, 100'000, 50'000},
        {45, 44, 0, 0},
        {44, 44, 0, 0},
        {20, 44, 0, 0},
        {0, 44, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.length_before);
        TempDir dir;
        // A recording left running: placeholder header, then whatever reached the disk.
        std::string before = test::as_string(wav_header(0));
        before.resize(c.length_before, '\x5a');
        // A short file is filled with bytes that are no header at all, so the result is right only
        // if the repair writes the header in full and does not just complete or patch it.
        if (c.length_before < 44)
            before = std::string(c.length_before, '\x7f');
        write_file_bytes(dir / "own_voice.wav", before);

        auto samples = repair_voice_file(dir.path(), Voice::Own);
        ASSERT_TRUE(samples) << samples.error().text();
        EXPECT_EQ(*samples, c.samples);
        const std::string after = read_file_bytes(dir / "own_voice.wav");
        // ASSERT, not EXPECT, because substr(44) below throws if the file is shorter than 44
        // bytes.
        ASSERT_EQ(after.size(), c.length_after);
        EXPECT_EQ(after.substr(0, 44), expected_header(c.data_size + 36, c.data_size));
        EXPECT_EQ(after.substr(44), std::string(c.data_size, '\x5a'));
        // No timing file existed before, and after the repair there are no records in it.
        EXPECT_EQ(read_file_bytes(dir / "own_voice.timing"), "");
    }
}

// A missing WAV file is not an error: repair creates both files of the voice, so that later
// readers find a valid header and an empty timing list.
TEST(RepairVoiceFile, MissingWavBecomesABareHeader) {
    TempDir dir;
    auto samples = repair_voice_file(dir.path(), Voice::Remote);
    ASSERT_TRUE(samples);
    EXPECT_EQ(*samples, 0u);
    EXPECT_EQ(read_file_bytes(dir / "remote_voice.wav"), expected_header(36, 0));
    EXPECT_TRUE(std::filesystem::exists(dir / "remote_voice.timing"));
    EXPECT_EQ(std::filesystem::file_size(dir / "remote_voice.timing"), 0u);
}

TEST(RepairVoiceFile, DropsTimingRecordsPastTheWavEnd) {
    TempDir dir;
    write_file_bytes(dir / "own_voice.wav", std::string(44 + 100'000, '\0'));  // S = 50,000
    // With 50,000 samples in the WAV file the records at 16,000, 32,000 and 48,000 fit, and the
    // one at 64,000 points past the end and is dropped.
    write_file_bytes(
        dir / "own_voice.timing",
        timing_bytes(
            {{1'000'000, 16'000}, {2'000'000, 32'000}, {3'000'000, 48'000}, {4'000'000, 64'000}}));
    ASSERT_TRUE(repair_voice_file(dir.path(), Voice::Own));
    EXPECT_EQ(read_file_bytes(dir / "own_voice.timing"),
              timing_bytes({{1'000'000, 16'000}, {2'000'000, 32'000}, {3'000'000, 48'000}}));
}

TEST(RepairVoiceFile, CutsATornLastTimingRecord) {
    TempDir dir;
    write_file_bytes(dir / "remote_voice.wav", std::string(44 + 100'000, '\0'));
    // Three records of 16 bytes are 48 bytes, so the 10 extra bytes are the start of a fourth that
    // was never finished. All three lie within the 50,000 samples of the WAV file, so only the
    // torn tail may go.
    const std::string whole =
        timing_bytes({{1'000'000, 16'000}, {2'000'000, 32'000}, {3'000'000, 48'000}});
    write_file_bytes(dir / "remote_voice.timing", whole + std::string(10, '\x11'));  // 58 bytes
    ASSERT_TRUE(repair_voice_file(dir.path(), Voice::Remote));
    EXPECT_EQ(read_file_bytes(dir / "remote_voice.timing"), whole);
}

// A missing file is made, but a missing folder is reported.
TEST(RepairVoiceFile, ReportsAMissingFolder) {
    TempDir dir;
    auto samples = repair_voice_file(dir / "gone", Voice::Own);
    ASSERT_FALSE(samples);
    EXPECT_EQ(samples.error().os_code, ENOENT);
}

TEST(RepairVoiceFile, LeavesTheTargetOfALinkUntouched) {
    TempDir dir;
    const auto folder = dir / "7";
    std::filesystem::create_directories(folder);
    // Three data bytes, one more than a whole sample. A repair that followed the link would cut a
    // byte and change the header, so any write to the target shows up.
    const std::string torn = test::as_string(wav_header(0)) + std::string(3, '\x5a');
    const std::string records = timing_bytes({{1'000'000, 16'000}, {2'000'000, 32'000}});
    write_file_bytes(dir / "wav-target", torn);
    // The odd byte at the end would be cut by a repair that reached this file, as would both
    // records, which lie past the single sample that is left.
    write_file_bytes(dir / "timing-target", records + "\x01");

    // The WAV file is a link: nothing is written, nothing made.
    std::filesystem::create_symlink(dir / "wav-target", folder / "own_voice.wav");
    auto linked_wav = repair_voice_file(folder, Voice::Own);
    ASSERT_FALSE(linked_wav);
    // ELOOP is the error of an open with O_NOFOLLOW that meets a link.
    EXPECT_EQ(linked_wav.error().os_code, ELOOP);
    EXPECT_EQ(read_file_bytes(dir / "wav-target"), torn);
    // The WAV file comes first, and its failure ends the repair before a timing file is made.
    EXPECT_FALSE(std::filesystem::exists(folder / "own_voice.timing"));

    // A dangling link: its target is not created.
    std::filesystem::create_symlink(dir / "made", folder / "remote_voice.wav");
    auto dangling = repair_voice_file(folder, Voice::Remote);
    ASSERT_FALSE(dangling);
    EXPECT_EQ(dangling.error().os_code, ELOOP);
    // symlink_status looks at the name itself, so nothing at all may have appeared there, not even
    // a link.
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(dir / "made")));

    // The timing file is a link: the WAV file is repaired, the link's target is neither read for
    // nor cut to the records that fit.
    std::filesystem::remove(folder / "own_voice.wav");
    write_file_bytes(folder / "own_voice.wav", torn);
    std::filesystem::create_symlink(dir / "timing-target", folder / "own_voice.timing");
    auto linked_timing = repair_voice_file(folder, Voice::Own);
    ASSERT_FALSE(linked_timing);
    EXPECT_EQ(linked_timing.error().os_code, ELOOP);
    // Although the call returned an error, the WAV file is already repaired: three data bytes
    // became two, with sizes 38 and 2. A caller must not take an error to mean that nothing
    // changed.
    EXPECT_EQ(read_file_bytes(folder / "own_voice.wav"), expected_header(38, 2) + "\x5a\x5a");
    EXPECT_EQ(read_file_bytes(dir / "timing-target"), records + "\x01");
}

TEST(RepairVoiceFile, AMeetingFolderThatIsALinkIsMissing) {
    TempDir dir;
    const auto elsewhere = dir / "elsewhere";
    std::filesystem::create_directories(elsewhere);
    const std::string torn = test::as_string(wav_header(0)) + std::string(3, '\x5a');
    write_file_bytes(elsewhere / "own_voice.wav", torn);
    std::filesystem::create_directory_symlink(elsewhere, dir / "7");
    std::filesystem::create_directory_symlink(dir / "nowhere", dir / "8");

    // The error for a folder that really is missing serves as the reference. Whole errors are
    // compared below, so a linked folder must not be distinguishable from it.
    const auto missing = repair_voice_file(dir / "gone", Voice::Own);
    ASSERT_FALSE(missing);
    // 7 links to a real folder and 8 to nothing.
    for (const char* name : {"7", "8"}) {
        for (const Voice voice : {Voice::Own, Voice::Remote}) {
            auto samples = repair_voice_file(dir / name, voice);
            ASSERT_FALSE(samples) << name;
            EXPECT_EQ(samples.error(), missing.error()) << name;
        }
    }
    EXPECT_EQ(read_file_bytes(elsewhere / "own_voice.wav"), torn);
    // The folder behind the link still holds only own_voice.wav. A repair that followed the link
    // would have added a timing file, and a remote voice as well.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(elsewhere),
                            std::filesystem::directory_iterator()),
              1);
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(dir / "nowhere")));

    auto folder = open_meeting_folder(dir / "7");
    ASSERT_FALSE(folder);
    EXPECT_EQ(folder.error().os_code, ENOENT);
    // A plain file in the folder's place is still not a folder.
    write_file_bytes(dir / "9", "x");
    // Only a link is reported as missing. A plain file gives ENOTDIR, so the two cases stay apart.
    auto file = open_meeting_folder(dir / "9");
    ASSERT_FALSE(file);
    EXPECT_EQ(file.error().os_code, ENOTDIR);
}

// Covers both readers, the one that takes a path and the one that takes an open folder and a
// voice. A link is an error in both, while a missing file is a success with an empty list.
TEST(TimingFile, ALinkIsNotFollowed) {
    TempDir dir;
    write_file_bytes(dir / "target", timing_bytes({{1, 2}}));
    std::filesystem::create_symlink(dir / "target", dir / "own_voice.timing");
    auto read = read_timing_file(dir / "own_voice.timing");
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error().os_code, ELOOP);
    auto folder = open_meeting_folder(dir.path());
    ASSERT_TRUE(folder);
    auto at = read_timing_file_at(folder->get(), Voice::Own);
    ASSERT_FALSE(at);
    EXPECT_EQ(at.error().os_code, ELOOP);
    auto missing = read_timing_file_at(folder->get(), Voice::Remote);
    ASSERT_TRUE(missing);
    EXPECT_TRUE(missing->empty());
}

// A name that is one of several links to a file (a copy of the data folder made with `cp -al`, or
// a link put in its place): the stop writes nothing through it and a start reads nothing from it,
// so a file outside the folder keeps its bytes and its text never becomes a title.
TEST(StopTitle, AFileWithAnotherNameIsNeitherWrittenNorRead) {
    TempDir dir;
    const auto folder = dir / "7";
    std::filesystem::create_directories(folder);
    {
        // The inner scope closes the folder again before the title is written, so write_stop_title
        // has to find the reserved file by its path.
        auto held = open_meeting_folder(folder);
        ASSERT_TRUE(held);
        ASSERT_TRUE(reserve_stop_title(held->get()));
    }
    ASSERT_TRUE(write_stop_title(folder, "週次"));
    EXPECT_EQ(read_stop_title(folder), "週次");

    const std::string outside = "an outside file the user keeps";
    struct Case {
        const char* what;
        bool copy_of_the_room;  // the reserved file itself gets a second name
    };
    for (const Case& c : {Case{"a copy of the folder by links", true},
                          Case{"a link to an outside file in its place", false}}) {
        SCOPED_TRACE(c.what);
        const auto other = dir / "other";
        // In the second round this removes the extra name from the first, so the reserved file has
        // one name again. In the first round there is nothing to remove, which is not an error.
        std::filesystem::remove(other);
        if (c.copy_of_the_room) {
            // Both names now lead to the same file, whose link count is 2. Neither is a symbolic
            // link, so refusing to follow links would not catch this case; the count has to be
            // checked.
            std::filesystem::create_hard_link(folder / stop_title_file_name(), other);
        } else {
            write_file_bytes(other, outside);
            std::filesystem::remove(folder / stop_title_file_name());
            std::filesystem::create_hard_link(other, folder / stop_title_file_name());
        }
        // In the first case this is the file that holds the first title, in the second the outside
        // text.
        const std::string before = read_file_bytes(other);
        auto written = write_stop_title(folder, "月次");
        ASSERT_FALSE(written);
        // EMLINK is how the refusal is reported here, which sets it apart from the ELOOP of a
        // symbolic link.
        EXPECT_EQ(written.error().os_code, EMLINK);
        EXPECT_EQ(read_file_bytes(other), before);
        // In the first case the file still holds the title written above, yet it is not returned:
        // the second name alone is enough to refuse it.
        EXPECT_EQ(read_stop_title(folder), std::nullopt);
    }
}

// A link, an old file and a FIFO all give EEXIST. For the link this matters most, since creating
// through it would empty or extend its target. The FIFO must be refused without waiting for a
// reader.
TEST(BufferedFile, ANewFileNeverTakesTheEntryInItsPlace) {
    TempDir dir;
    write_file_bytes(dir / "target", "keep");
    std::filesystem::create_symlink(dir / "target", dir / "own_voice.wav");
    write_file_bytes(dir / "own_voice.timing", "old");
    ASSERT_EQ(::mkfifo((dir / "remote_voice.wav").c_str(), 0600), 0);
    for (const char* name : {"own_voice.wav", "own_voice.timing", "remote_voice.wav"}) {
        auto file = BufferedFile::create_new(dir / name, 64);
        ASSERT_FALSE(file) << name;
        EXPECT_EQ(file.error().os_code, EEXIST) << name;
    }
    EXPECT_EQ(read_file_bytes(dir / "target"), "keep");
    EXPECT_EQ(read_file_bytes(dir / "own_voice.timing"), "old");
    // A free name in the same folder works, so the refusals come from the existing entries.
    EXPECT_TRUE(BufferedFile::create_new(dir / "remote_voice.timing", 64));
}

// The mirror of the linked timing file: a directory cannot be read as one, so the call fails with
// EISDIR, but the lone data byte has already been cut and the header written.
TEST(RepairVoiceFile, ReportsAnUnreadableTimingFileAfterFixingTheWav) {
    TempDir dir;
    write_file_bytes(dir / "own_voice.wav", std::string(45, '\0'));
    std::filesystem::create_directory(dir / "own_voice.timing");
    auto samples = repair_voice_file(dir.path(), Voice::Own);
    ASSERT_FALSE(samples);
    EXPECT_EQ(samples.error().os_code, EISDIR);
    EXPECT_EQ(read_file_bytes(dir / "own_voice.wav"), expected_header(36, 0));
}

TEST(TimingFile, ReadsWholeRecordsOnly) {
    TempDir dir;
    // The first clock has a different value in each byte, so a swapped byte order or a shifted
    // field cannot produce an equal record.
    const std::vector<TimingRecord> records = {{0x0102'0304'0506'0708, 160},
                                               {kU64Max, 0x1122'3344'5566'7788}};
    write_file_bytes(dir / "t", timing_bytes(records) + "\x01\x02\x03");
    auto read = read_timing_file(dir / "t");
    ASSERT_TRUE(read);
    EXPECT_EQ(*read, records);

    const std::string bytes = timing_bytes(records);
    EXPECT_EQ(timing_records_from_bytes(std::as_bytes(std::span(bytes.data(), bytes.size()))),
              records);
    EXPECT_TRUE(timing_records_from_bytes({}).empty());
    // One byte short of a 16-byte record gives an empty list, not an error or a partly filled
    // record.
    EXPECT_TRUE(timing_records_from_bytes(std::as_bytes(std::span(bytes.data(), 15))).empty());
}

// Having no timing file is a normal state, so it reads as no records. Other failures stay errors,
// which lets a caller tell "nothing recorded" from "cannot be read".
TEST(TimingFile, MissingOrEmptyIsAnEmptyListAndOtherFailuresAreErrors) {
    TempDir dir;
    auto missing = read_timing_file(dir / "missing.timing");
    ASSERT_TRUE(missing);
    EXPECT_TRUE(missing->empty());

    write_file_bytes(dir / "empty.timing", "");
    auto empty = read_timing_file(dir / "empty.timing");
    ASSERT_TRUE(empty);
    EXPECT_TRUE(empty->empty());

    std::filesystem::create_directory(dir / "dir.timing");
    EXPECT_FALSE(read_timing_file(dir / "dir.timing"));
}

// 10,000 records are 160,000 bytes, and a stray byte follows. A reader that fetches the file in
// pieces must join them without losing or repeating a record.
TEST(TimingFile, ReadsMoreRecordsThanOneBlock) {
    TempDir dir;
    std::vector<TimingRecord> records;
    for (std::uint64_t i = 1; i <= 10'000; ++i)
        records.push_back({i * 10'000, i * 160});
    write_file_bytes(dir / "t", timing_bytes(records) + "\x09");
    auto read = read_timing_file(dir / "t");
    ASSERT_TRUE(read);
    EXPECT_EQ(*read, records);
}

TEST(ClockLookup, EmptyListGivesNothing) {
    EXPECT_EQ(clock_at_sample_zero({}, 0), std::nullopt);
    EXPECT_EQ(clock_at_sample_zero({}, 5'000'000), std::nullopt);
}

TEST(ClockLookup, TakesTheSmallestOffsetWithinTheWindow) {
    // A record's offset is its clock minus its sample time at 16,000 samples a second: 1,200,000 -
    // 1,000,000 = 200,000 and 2,150,000 - 2,000,000 = 150,000. The smaller one is added to the
    // position asked for, so 5,000,000 gives 5,150,000.
    const std::vector<TimingRecord> records = {{1'200'000, 16'000}, {2'150'000, 32'000}};
    EXPECT_EQ(clock_at_sample_zero(records, 0), 150'000u);
    EXPECT_EQ(clock_at_sample_zero(records, 5'000'000), 5'150'000u);
}

TEST(ClockLookup, UsesTheNearestRecordOutsideTheWindow) {
    // Records every second for the first 30 seconds, with offsets growing by 1 ms each.
    std::vector<TimingRecord> records;
    // Record s has the offset 100,000 + 1,000 * s. The window reaches 10 s to either side, so at
    // 25 s it starts with record 15, whose 115,000 is the smallest in it.
    for (std::uint64_t s = 1; s <= 30; ++s)
        records.push_back({s * 1'000'000 + 100'000 + s * 1'000, s * 16'000});
    // Past the end: only the last record (offset 130,000).
    EXPECT_EQ(clock_at_sample_zero(records, 60'000'000), 60'130'000u);
    // At 25 s the window holds records 15..30: the smallest offset is record 15's.
    EXPECT_EQ(clock_at_sample_zero(records, 25'000'000), 25'115'000u);

    // Before the start: the first record after the window.
    const std::vector<TimingRecord> late = {{40'500'000, 640'000}};
    // 640,000 samples are 40 s, far outside the window around 0, so this record is used as the
    // nearest one: 40,500,000 - 40,000,000 = 500,000.
    EXPECT_EQ(clock_at_sample_zero(late, 0), 500'000u);
}

TEST(ClockLookup, PrecomputedLookupAnswersAsTheScan) {
    // Three minutes of 20 ms records whose offsets wander up and down, a gap of a minute, and a
    // stretch out of order: every position gives the scan's answer.
    std::vector<TimingRecord> records;
    std::uint64_t samples = 0;
    for (std::uint64_t i = 0; i < 9'000; ++i) {
        // 320 samples are 20 ms. The single step of 960,000 samples is 60 s, wider than the whole
        // 20 s window, so positions in the middle of the gap have no record in reach and use the
        // nearest one.
        samples += i == 4'000 ? 960'000 : 320;
        // Gives offsets that jump about between 0 and 4,999 (0, 2,919, 838 and so on), so the
        // smallest one in the window keeps changing as the window moves.
        const std::uint64_t jitter = (i * 7'919) % 5'000;
        records.push_back({samples * 1'000'000 / 16'000 + 40'000 + jitter, samples});
    }
    // Puts two records 2 s out of place, so the lookup may not count on sorted sample numbers.
    std::swap(records[6'000], records[6'100]);
    const ClockLookup lookup(records);
    EXPECT_EQ(ClockLookup({}).at(0), std::nullopt);
    // The records end just short of 240 s, so the last positions lie beyond the window of the
    // final record. The odd step keeps the positions from falling in line with the 20 ms records.
    for (std::uint64_t t = 0; t < 260'000'000; t += 97'003)
        ASSERT_EQ(lookup.at(t), clock_at_sample_zero(records, t)) << t;
    // Near the top of the 64-bit range, adding the window or the offset to the position overflows,
    // and both ways must still agree.
    EXPECT_EQ(lookup.at(UINT64_MAX - 5), clock_at_sample_zero(records, UINT64_MAX - 5));
}

TEST(ClockLookup, WrapsNegativeOffsetsAndHugePositions) {
    // A clock smaller than the sample time: the offset is negative.
    const std::vector<TimingRecord> records = {{500'000, 16'000}};
    // The offset is 500,000 - 1,000,000 = -500,000, so 2,000,000 gives 1,500,000. At position 0
    // the result is -500,000 modulo 2^64, which is kU64Max - 499,999. Callers that subtract two
    // such clocks in unsigned arithmetic still get the right difference.
    EXPECT_EQ(clock_at_sample_zero(records, 2'000'000), 1'500'000u);
    EXPECT_EQ(clock_at_sample_zero(records, 0), kU64Max - 499'999);
    EXPECT_EQ(clock_at_sample_zero(records, kU64Max), kU64Max - 500'000);
}

TEST(ClockLookup, RecordsOutOfOrderGiveAnAnswerWithoutFault) {
    const std::vector<TimingRecord> records = {
        {9'000'000, 800'000}, {1'000'000, 16'000}, {kU64Max, kU64Max}, {0, 0}};
    // No particular value is expected for such records, only that a list that is not empty gives
    // an answer, even where the largest sample count overflows in the conversion to time.
    for (const std::uint64_t t : {std::uint64_t{0}, std::uint64_t{30'000'000}, kU64Max})
        EXPECT_TRUE(clock_at_sample_zero(records, t).has_value());
}

TEST(ClockLookup, EchoDifferenceIsRemoteMinusOwn) {
    const std::vector<TimingRecord> own = {{1'120'000, 16'000}};
    const std::vector<TimingRecord> remote = {{1'000'000, 16'000}};
    // Own has sample zero at 120,000 and remote at 0, so the result is -120,000, and swapping the
    // lists flips the sign. Playback shifts by the opposite difference, own minus remote.
    EXPECT_EQ(clock_at_sample_zero_for_echo(own, remote, 0), -120'000);
    EXPECT_EQ(clock_at_sample_zero_for_echo(remote, own, 3'000'000), 120'000);
    // Without records for one voice there is nothing to compare, and 0 stands for no difference;
    // it cannot be told from two clocks that agree.
    EXPECT_EQ(clock_at_sample_zero_for_echo({}, remote, 0), 0);
    EXPECT_EQ(clock_at_sample_zero_for_echo(own, {}, 0), 0);
}

}  // namespace
}  // namespace sorvenda::recording_files
