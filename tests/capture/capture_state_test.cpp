/*
 * Runs the recording state against real files in a temporary folder and compares the bytes on
 * disk. Chunks go through write_capture_chunk into two buffered voice writers, so what a test sees
 * on disk depends on whether a flush, a full buffer or finish_capture has pushed the data out. The
 * tests read shared fields such as write_error and the heard clocks through the guard from
 * lock_capture_state. Once finish_capture has run, the state has no content left and the folder
 * holds the result. A remote writer on /dev/full provides the failing disk.
 */
#include "capture/capture_state.h"

#include <fcntl.h>

#include <filesystem>
#include <memory>
#include <stdexcept>

#include <gtest/gtest.h>

#include "recording_files/file_bytes.h"
#include "recording_files/recording_files.h"
#include "testing/temp_dir.h"

namespace sorvenda::capture {
namespace {

using recording_files::test::expected_header;
using recording_files::test::timing_bytes;
using sorvenda::testing::read_file_bytes;
using sorvenda::testing::TempDir;

// The folder must not hold any voice files yet, because create_voice_writer refuses names that
// exist. Both writers are moved into the state, which owns the open files from then on.
std::unique_ptr<CaptureState> open_state(const std::filesystem::path& folder) {
    auto own = create_voice_writer(folder, ports::Voice::Own);
    auto remote = create_voice_writer(folder, ports::Voice::Remote);
    EXPECT_TRUE(own && remote);
    return std::make_unique<CaptureState>(std::move(*own), std::move(*remote));
}

// Takes the arguments in the order voice, clock, samples, which is not the field order of
// CaptureChunk.
CaptureChunk chunk(ports::Voice voice, std::uint64_t clock_us, std::vector<std::int16_t> samples) {
    return CaptureChunk{std::move(samples), clock_us, voice};
}

// Builds the data bytes that a WAV file should hold. The cast to unsigned keeps the bit pattern,
// so -2 becomes 0xFFFE and is stored low byte first as FE FF.
std::string le_samples(const std::vector<std::int16_t>& samples) {
    std::string out;
    for (const auto s : samples)
        recording_files::test::put_le(out, static_cast<std::uint16_t>(s), 2);
    return out;
}

std::uint64_t size_on_disk(const std::filesystem::path& path) {
    return std::filesystem::file_size(path);
}

// A new WAV file is a 44-byte header with no samples. Its RIFF size is 36, the header without its
// first 8 bytes, and its data size is 0.
TEST(CreateVoiceWriter, MakesABareHeaderAndAnEmptyTimingFile) {
    TempDir dir;
    for (const ports::Voice voice : {ports::Voice::Own, ports::Voice::Remote}) {
        auto writer = create_voice_writer(dir.path(), voice);
        ASSERT_TRUE(writer);
        EXPECT_EQ(writer->samples_written, 0u);
        EXPECT_EQ(writer->level_peak, 0u);
        // On disk before anything is closed or flushed.
        EXPECT_EQ(read_file_bytes(recording_files::voice_wav_path(dir.path(), voice)),
                  expected_header(36, 0));
        // A timing file has no header, so without records it is zero bytes long.
        EXPECT_EQ(size_on_disk(recording_files::timing_file_path(dir.path(), voice)), 0u);
    }
}

// The files are new in the meeting's new folder: one already there is another's and stays.
TEST(CreateVoiceWriter, LeavesAnOldFileAsItWasAndReportsFailures) {
    TempDir dir;
    sorvenda::testing::write_file_bytes(dir / "own_voice.wav", std::string(1000, 'x'));
    // The creation is exclusive: it fails with EEXIST instead of truncating, and the 1,000 old
    // bytes must survive.
    auto taken = create_voice_writer(dir.path(), ports::Voice::Own);
    ASSERT_FALSE(taken);
    EXPECT_EQ(taken.error().os_code, EEXIST);
    EXPECT_EQ(read_file_bytes(dir / "own_voice.wav"), std::string(1000, 'x'));

    // A missing folder is an error; the writer does not create it.
    EXPECT_FALSE(create_voice_writer(dir / "missing", ports::Voice::Own));

    // The timing file cannot be made: the WAV file stays with its header.
    std::filesystem::create_directory(dir / "remote_voice.timing");
    // A directory that has the timing file's name makes the exclusive creation fail with EEXIST.
    // The WAV file is made first, so it already exists by then.
    auto failed = create_voice_writer(dir.path(), ports::Voice::Remote);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().os_code, EEXIST);
    EXPECT_EQ(read_file_bytes(dir / "remote_voice.wav"), expected_header(36, 0));
}

// Pins the border by magnitude: a peak of 164 is silence and 165 is heard, with either sign.
// -32768 is included because its magnitude does not fit in a 16-bit signed sample.
TEST(WriteCaptureChunk, HeardAboveThresholdOnly) {
    struct Case {
        std::int16_t loudest;
        bool heard;
    } cases[] = {{0, false},   {164, false},   {-164, false}, {165, true},
                 {-165, true}, {-32768, true}, {32767, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.loudest);
        TempDir dir;
        auto state = open_state(dir.path());
        // The loud sample sits between two quiet ones, so looking only at the first or last sample
        // would fail. In the 0 case the peak is 3, from the -3.
        write_capture_chunk(*state, chunk(ports::Voice::Remote, 7'000, {1, c.loudest, -3}));
        auto guard = lock_capture_state(*state);
        EXPECT_EQ(guard.content()->remote_heard_us.has_value(), c.heard);
        EXPECT_FALSE(guard.content()->own_heard_us.has_value());
    }
}

// The loud chunk at 4,000 arrives after the one at 5,000 and must not move the clock back. The
// chunk at 9,000 peaks at 10, which is too quiet to count, so 5,000 stays.
TEST(WriteCaptureChunk, HeardKeepsTheLatestClock) {
    TempDir dir;
    auto state = open_state(dir.path());
    write_capture_chunk(*state, chunk(ports::Voice::Own, 5'000, {1000}));
    write_capture_chunk(*state, chunk(ports::Voice::Own, 4'000, {1000}));
    write_capture_chunk(*state, chunk(ports::Voice::Own, 9'000, {10}));
    auto guard = lock_capture_state(*state);
    EXPECT_EQ(guard.content()->own_heard_us, 5'000u);
}

// The level is the square root of peak / 32768. A peak of 8192 gives sqrt(0.25) = 0.5, and -32768
// gives exactly 1. 32767 stays just below 1.
TEST(TakeVoiceLevels, SquareRootOfThePeakSinceTheLastCall) {
    struct Case {
        std::int16_t loudest;
        float level;
    } cases[] = {{0, 0.0f}, {8192, 0.5f}, {-8192, 0.5f}, {-32768, 1.0f}, {32767, 0.99998474f}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.loudest);
        TempDir dir;
        auto state = open_state(dir.path());
        // The peak comes first in one voice and last in the other, so both ends of a chunk are
        // covered.
        write_capture_chunk(*state, chunk(ports::Voice::Own, 0, {c.loudest, 0}));
        write_capture_chunk(*state, chunk(ports::Voice::Remote, 0, {0, c.loudest}));
        const auto first = take_voice_levels(*state);
        EXPECT_FLOAT_EQ(first.own, c.level);
        EXPECT_FLOAT_EQ(first.remote, c.level);
        // Reading the levels resets both peaks; with no chunk in between, the second call returns
        // zero.
        const auto second = take_voice_levels(*state);
        EXPECT_EQ(second.own, 0.0f);
        EXPECT_EQ(second.remote, 0.0f);
    }
}

// Exactly 2,000,000 microseconds since the last flush is enough for a new one, while 1,999,999 is
// not. The interval counts from the last flush, which starts at 0.
TEST(WriteCaptureChunk, FlushesWhenTheClockMovesMoreThanTwoSecondsPastTheLastFlush) {
    TempDir dir;
    auto state = open_state(dir.path());
    const auto own_wav = dir / "own_voice.wav";
    const auto remote_timing = dir / "remote_voice.timing";
    const std::vector<std::int16_t> samples(160, 1);
    // The guard is a temporary that ends with the return statement, so no lock is held when the
    // next chunk is written.
    auto last_flush = [&] { return lock_capture_state(*state).content()->last_flush_clock_us; };

    for (const std::uint64_t clock : {0u, 1'000'000u, 1'999'999u}) {
        write_capture_chunk(*state, chunk(ports::Voice::Own, clock, samples));
        write_capture_chunk(*state, chunk(ports::Voice::Remote, clock, samples));
    }
    EXPECT_EQ(last_flush(), 0u);
    // Six chunks are buffered by now, yet the disk shows only the bare 44-byte header and an empty
    // timing file.
    EXPECT_EQ(size_on_disk(own_wav), 44u);
    EXPECT_EQ(size_on_disk(remote_timing), 0u);

    write_capture_chunk(*state, chunk(ports::Voice::Own, 2'000'000, samples));
    EXPECT_EQ(last_flush(), 2'000'000u);
    // Four own chunks of 160 samples make 4 * 320 bytes. The chunk that triggers the flush is
    // among them, so it is added before the flush runs.
    EXPECT_EQ(size_on_disk(own_wav), 44u + 4 * 320);
    // An own chunk caused the flush, yet the remote voice's three 16-byte timing records are on
    // disk too: one flush covers both voices.
    EXPECT_EQ(size_on_disk(remote_timing), 3u * 16);

    // 3,999,999 - 2,000,000 = 1,999,999, one microsecond short, so this record stays in the
    // buffer.
    write_capture_chunk(*state, chunk(ports::Voice::Remote, 3'999'999, samples));
    EXPECT_EQ(last_flush(), 2'000'000u);
    EXPECT_EQ(size_on_disk(remote_timing), 3u * 16);

    write_capture_chunk(*state, chunk(ports::Voice::Remote, 4'000'000, samples));
    EXPECT_EQ(last_flush(), 4'000'000u);
    // The three earlier records plus those at 3,999,999 and 4,000,000 make five.
    EXPECT_EQ(size_on_disk(remote_timing), 5u * 16);
}

TEST(WriteCaptureChunk, AFullBufferReachesTheDiskWithoutAFlush) {
    TempDir dir;
    auto state = open_state(dir.path());
    // 1 MiB of WAV buffer holds 524,288 samples: the 44th chunk of 12,000 no longer fits.
    const std::vector<std::int16_t> samples(12'000, 3);
    // 43 * 12,000 = 516,000 samples still fit in 524,288; one more chunk would make 528,000. The
    // clock stays at 1,000, so no flush by time can interfere.
    for (int i = 0; i < 43; ++i)
        write_capture_chunk(*state, chunk(ports::Voice::Own, 1'000, samples));
    EXPECT_EQ(size_on_disk(dir / "own_voice.wav"), 44u);
    write_capture_chunk(*state, chunk(ports::Voice::Own, 1'000, samples));
    // Only the 43 chunks that were buffered reach the disk, 1,032,000 bytes. The 44th waits in the
    // emptied buffer.
    EXPECT_EQ(size_on_disk(dir / "own_voice.wav"), 44u + 43 * 24'000);
    // Emptying a full buffer does not count as a flush by time, so the flush clock does not move.
    EXPECT_EQ(lock_capture_state(*state).content()->last_flush_clock_us, 0u);
}

TEST(FinishCapture, WritesTheRealSizesAndConsistentTimingFiles) {
    TempDir dir;
    auto state = open_state(dir.path());
    const std::vector<std::int16_t> a = {1, -2, 32767, -32768};
    // 600,000 samples are 1,200,000 bytes, more than the 1,048,576 bytes of the buffer, so one
    // chunk alone exceeds it.
    const std::vector<std::int16_t> big(600'000, -5);  // larger than a write buffer
    write_capture_chunk(*state, chunk(ports::Voice::Own, 10, a));
    write_capture_chunk(*state, chunk(ports::Voice::Remote, 15, {7}));
    write_capture_chunk(*state, chunk(ports::Voice::Own, 20, big));
    write_capture_chunk(*state, chunk(ports::Voice::Own, 30, a));

    auto samples = finish_capture(*state, dir.path());
    ASSERT_TRUE(samples) << samples.error().text();
    EXPECT_EQ(samples->own, 600'008u);
    EXPECT_EQ(samples->remote, 1u);

    // 600,008 samples of 2 bytes give a data size of 1,200,016, and the RIFF size is 36 more. Both
    // replace the sizes of the bare header.
    EXPECT_EQ(read_file_bytes(dir / "own_voice.wav"), expected_header(1'200'016 + 36, 1'200'016) +
                                                          le_samples(a) + le_samples(big) +
                                                          le_samples(a));
    EXPECT_EQ(read_file_bytes(dir / "remote_voice.wav"), expected_header(38, 2) + le_samples({7}));
    // Each record pairs a chunk's clock with the voice's sample total after that chunk: 4, then
    // 600,004, then 600,008.
    EXPECT_EQ(read_file_bytes(dir / "own_voice.timing"),
              timing_bytes({{10, 4}, {20, 600'004}, {30, 600'008}}));
    EXPECT_EQ(read_file_bytes(dir / "remote_voice.timing"), timing_bytes({{15, 1}}));

    // Finished: later chunks are dropped, levels read zero, finishing again repairs again.
    write_capture_chunk(*state, chunk(ports::Voice::Remote, 40, {9000}));
    // Still 44 header bytes plus the one 2-byte sample, so the late chunk has left no trace.
    EXPECT_EQ(size_on_disk(dir / "remote_voice.wav"), 46u);
    EXPECT_FALSE(lock_capture_state(*state).content().has_value());
    const auto levels = take_voice_levels(*state);
    EXPECT_EQ(levels.own, 0.0f);
    EXPECT_EQ(levels.remote, 0.0f);
    auto again = finish_capture(*state, dir.path());
    ASSERT_TRUE(again);
    EXPECT_EQ(again->own, 600'008u);
    EXPECT_EQ(again->remote, 1u);
}

TEST(FinishCapture, ReturnsTheOwnRepairFailureBeforeTouchingTheRemoteVoice) {
    TempDir dir;
    auto state = open_state(dir.path());
    write_capture_chunk(*state, chunk(ports::Voice::Remote, 0, {1, 2}));
    // The writer keeps the removed file open, so its own writes still succeed. Only a later open
    // by path meets the directory and fails with EISDIR.
    std::filesystem::remove(dir / "own_voice.timing");
    std::filesystem::create_directory(dir / "own_voice.timing");
    auto samples = finish_capture(*state, dir.path());
    ASSERT_FALSE(samples);
    EXPECT_EQ(samples.error().os_code, EISDIR);
    // The remote header was not repaired.
    EXPECT_EQ(read_file_bytes(dir / "remote_voice.wav").substr(0, 44), expected_header(36, 0));
}

// A writer whose remote WAV file is /dev/full: the first flush fails with ENOSPC.
std::unique_ptr<CaptureState> state_with_full_disk(const std::filesystem::path& folder) {
    auto own = create_voice_writer(folder, ports::Voice::Own);
    // Only the timing file is real here; the folder gets no remote WAV file.
    auto remote_timing =
        recording_files::BufferedFile::create_new(folder / "remote_voice.timing", 1024);
    // Opening /dev/full succeeds and writing to it fails, so the error appears only when the
    // buffer is written out.
    auto full = base::open_fd("/dev/full", O_WRONLY);
    EXPECT_TRUE(own && remote_timing && full);
    VoiceWriter remote{
        .wav = recording_files::BufferedFile(std::move(*full), kRecordingWriteBufferBytes),
        .timing = std::move(*remote_timing),
        .samples_written = 0,
        .level_peak = 0};
    return std::make_unique<CaptureState>(std::move(*own), std::move(remote));
}

TEST(WriteCaptureChunk, AfterAWriteFailureOnlyTheHeardFieldsMove) {
    TempDir dir;
    auto state = state_with_full_disk(dir.path());
    // At clock 0 no flush is due, so this remote chunk is only buffered. The own chunk at
    // 2,000,000 then triggers the flush that fails on the remote WAV file.
    write_capture_chunk(*state, chunk(ports::Voice::Remote, 0, {1, 2}));
    write_capture_chunk(*state, chunk(ports::Voice::Own, 2'000'000, {3, 4}));
    const std::string error =
        "録音をファイルへ書き込めません: No space left on device (os error 28)";
    std::uint64_t own_samples;
    std::size_t own_buffered;
    {
        auto guard = lock_capture_state(*state);
        auto& content = *guard.content();
        EXPECT_EQ(content.write_error, error);
        // A failed flush does not move the flush clock.
        EXPECT_EQ(content.last_flush_clock_us, 0u);
        own_samples = content.own_writer.samples_written;
        own_buffered = content.own_writer.wav.buffered_bytes();
    }
    const auto own_wav_size = size_on_disk(dir / "own_voice.wav");

    // Its clock would make a flush due and its peak of 5,000 is well above the heard threshold, so
    // only the heard clock may react.
    write_capture_chunk(*state, chunk(ports::Voice::Own, 9'000'000, {5000, 1}));
    write_capture_chunk(*state, chunk(ports::Voice::Remote, 9'500'000, {-5000}));
    {
        auto guard = lock_capture_state(*state);
        auto& content = *guard.content();
        EXPECT_EQ(content.own_heard_us, 9'000'000u);
        EXPECT_EQ(content.remote_heard_us, 9'500'000u);
        EXPECT_EQ(content.own_writer.samples_written, own_samples);
        EXPECT_EQ(content.own_writer.wav.buffered_bytes(), own_buffered);
        // The peak is still 4, from the chunk {3, 4}; the later 5,000 did not reach it.
        EXPECT_EQ(content.own_writer.level_peak, 4u);
        EXPECT_EQ(content.latest_clock_us, 2'000'000u);
        EXPECT_EQ(content.write_error, error);
    }
    EXPECT_EQ(size_on_disk(dir / "own_voice.wav"), own_wav_size);
}

TEST(LockCaptureState, AHolderLeftByAnExceptionStopsTheWriting) {
    TempDir dir;
    auto state = open_state(dir.path());
    try {
        // The exception unwinds through this guard while the state is locked. That is what marks
        // the recording as interrupted.
        auto guard = lock_capture_state(*state);
        throw std::runtime_error("unexpected");
    } catch (const std::runtime_error&) {
    }
    {
        auto guard = lock_capture_state(*state);
        EXPECT_EQ(guard.content()->write_error, "録音の書き込みが途中で中断されました");
    }
    write_capture_chunk(*state, chunk(ports::Voice::Own, 0, {500}));
    auto guard = lock_capture_state(*state);
    EXPECT_EQ(guard.content()->own_writer.samples_written, 0u);
    // The optional holds clock 0, which differs from being empty: the peak of 500 was heard
    // although nothing was written.
    EXPECT_EQ(guard.content()->own_heard_us, 0u);
}

TEST(LockCaptureState, AnInterruptionKeepsAnEarlierWriteError) {
    TempDir dir;
    auto state = state_with_full_disk(dir.path());
    // The flush clock starts at 0, so this first chunk is already due for a flush and fails at
    // once. The interruption that follows must not replace that first error.
    write_capture_chunk(*state, chunk(ports::Voice::Remote, 2'000'000, {1}));
    try {
        auto guard = lock_capture_state(*state);
        throw std::runtime_error("unexpected");
    } catch (const std::runtime_error&) {
    }
    auto guard = lock_capture_state(*state);
    EXPECT_EQ(guard.content()->write_error,
              "録音をファイルへ書き込めません: No space left on device (os error 28)");
}

TEST(CaptureState, IsTheCaptureThreadsChunkSink) {
    TempDir dir;
    auto state = open_state(dir.path());
    // Goes through the interface, the way the capture thread delivers its chunks.
    ChunkSink& sink = *state;
    sink.write_chunk(chunk(ports::Voice::Own, 1, {1, 2, 3}));
    auto samples = finish_capture(*state, dir.path());
    ASSERT_TRUE(samples);
    EXPECT_EQ(samples->own, 3u);
}

}  // namespace
}  // namespace sorvenda::capture
