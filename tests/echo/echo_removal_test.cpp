/*
 * Runs remove_echo on WAV files in a temporary folder and compares the output file, the reported
 * progress and the leftover files with what each case expects. The fixture holds the paths, one
 * canceller state and a scripted reporter, so a test writes its inputs, sets the script, calls
 * run() and then reads back both the files and the reporter's records. Synthetic echoes give
 * measurable cleaning ratios, and a second, in-memory way of cleaning gives exact samples to
 * compare with. The last group of tests calls the sample, shift, far-frame and error conversions
 * directly, with values at their limits.
 */
#include "echo/echo_removal.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "echo/synthetic_echo.h"
#include "recording_files/recording_files.h"
#include "testing/temp_dir.h"

namespace sorvenda::echo {
namespace {

using recording_files::TimingRecord;
using sorvenda::testing::read_file_bytes;
using sorvenda::testing::TempDir;
using sorvenda::testing::write_file_bytes;

using synthetic::wav_bytes;

// Skips the 44 header bytes without parsing them. Anything shorter than a header gives no samples,
// since subspan(44) on it would be out of range.
std::vector<std::int16_t> wav_samples(const std::string& bytes) {
    const auto raw = std::as_bytes(std::span(bytes.data(), bytes.size()));
    return samples_from_le_bytes(raw.size() < 44 ? raw.first(0) : raw.subspan(44));
}

// Expected headers come from the same wav_header that recording_files offers, so these tests
// compare against it and do not check its fields.
std::string header_of(std::uint64_t data_bytes) {
    const auto h = recording_files::wav_header(data_bytes);
    return std::string(reinterpret_cast<const char*>(h.data()), h.size());
}

// Short enough that a scripted pause costs no real time, and a known value that the recorded waits
// can be compared with.
constexpr std::chrono::milliseconds kPoll(1);

// Stands in for the user interface: its answers depend only on how often it has been called, never
// on time, so a pause or a cancel falls at the same point in every run.
class ScriptedReporter : public ports::StageReporter {
  public:
    // paused() answers true this many times, then false.
    int paused_answers = 0;
    // cancel_requested() turns true once paused() has been asked this many times (never when < 0),
    // or once report() has been called this many times.
    int cancel_after_paused_calls = -1;
    // Negative turns this trigger off. The two triggers are independent, and either one is enough
    // to cancel.
    int cancel_after_reports = -1;

    std::vector<float> reports;
    int paused_calls = 0;
    // Stays -1 until the first report, then keeps the number of paused() calls made before it.
    // This shows whether a pause was waited out before any work was reported.
    int paused_calls_at_first_report = -1;
    std::vector<std::chrono::milliseconds> waits;

    void report(float fraction) override {
        if (reports.empty())
            paused_calls_at_first_report = paused_calls;
        reports.push_back(fraction);
    }
    // Uses >= so that a cancel, once reached, stays on for every later question. Asking has no
    // side effect; only paused() and report() move the script forward.
    bool cancel_requested() override {
        return (cancel_after_paused_calls >= 0 && paused_calls >= cancel_after_paused_calls) ||
               (cancel_after_reports >= 0 &&
                static_cast<int>(reports.size()) >= cancel_after_reports);
    }
    // Counts before comparing, so with paused_answers = 5 calls 1 to 5 answer true and call 6
    // answers false.
    bool paused() override {
        ++paused_calls;
        return paused_calls <= paused_answers;
    }
    // Returns at once and only notes the requested time, so a test can check both how many waits
    // there were and how long each was.
    void wait_for_cancel(std::chrono::milliseconds at_most) override { waits.push_back(at_most); }
};

// GoogleTest builds a new fixture for each test, so every test starts with an empty folder, a
// fresh state and a reporter with no script. Within one test, repeated run() calls share all
// three.
class EchoRemoval : public ::testing::Test {
  protected:
    // Must stay the first member: the paths below are initialized from it, and members are
    // initialized in declaration order.
    TempDir dir;
    std::filesystem::path own = dir / "own_voice.wav";
    std::filesystem::path remote = dir / "remote_voice.wav";
    std::filesystem::path output = dir / "own_voice.clean.wav";
    // Never passed to remove_echo, which picks its temporary file itself. This has to match the
    // name it uses beside the output, or the checks that no temporary file remains would pass
    // without testing anything.
    std::filesystem::path part = dir / "own_voice.clean.part";
    EchoCancellerState state;
    ScriptedReporter reporter;

    // Empty timing lists mean that no clock records are available, and the far voice is then read
    // at the near position.
    std::expected<void, ports::WorkError> run(
        std::span<const ports::TimingRecord> own_timing = {},
        std::span<const ports::TimingRecord> remote_timing = {}) {
        return remove_echo(state, own, remote, own_timing, remote_timing, output, reporter, kPoll);
    }
};

// Echo energy (everything but the tone) of the cleaned voice relative to the input's, and the
// tone's amplitude relative to the input's, after the canceller has had 4 seconds to adapt.
struct Cleaning {
    double echo_ratio;
    double tone_ratio;
};

// Both vectors need at least 64,000 samples, 4 seconds at 16 kHz, because subspan must not start
// past the end. The same stretch is cut from both, so the ratios compare like with like.
Cleaning measure(const std::vector<std::int16_t>& near, const std::vector<std::int16_t>& cleaned) {
    const auto in = synthetic::split_tone(std::span(near).subspan(4 * 16000));
    const auto out = synthetic::split_tone(std::span(cleaned).subspan(4 * 16000));
    return {out.residual_energy / in.residual_energy, out.tone_amplitude / in.tone_amplitude};
}

// Checks the whole result of a normal run: header, length, quality, untouched inputs, and progress
// that goes from 0 to 1 without stepping back.
TEST_F(EchoRemoval, RemovesASyntheticEchoAndKeepsTheNearVoice) {
    const auto s = synthetic::make_synthetic_echo({});
    write_file_bytes(remote, wav_bytes(s.far));
    write_file_bytes(own, wav_bytes(s.near));

    ASSERT_TRUE(run().has_value());

    const std::string bytes = read_file_bytes(output);
    // Each sample takes two bytes after the 44-byte header, so the cleaned voice is exactly as
    // long as the near voice.
    ASSERT_EQ(bytes.size(), 44 + 2 * s.near.size());
    EXPECT_EQ(bytes.substr(0, 44), header_of(2 * s.near.size()));
    const Cleaning c = measure(s.near, wav_samples(bytes));
    EXPECT_LT(c.echo_ratio, 0.1);  // at least 10 dB less echo
    EXPECT_GT(c.tone_ratio, 0.2);  // the near voice is still there, though both talk throughout
    EXPECT_FALSE(std::filesystem::exists(part));
    EXPECT_EQ(read_file_bytes(own), wav_bytes(s.near));
    EXPECT_EQ(read_file_bytes(remote), wav_bytes(s.far));

    ASSERT_FALSE(reporter.reports.empty());
    EXPECT_EQ(reporter.reports.front(), 0.0f);
    EXPECT_EQ(reporter.reports.back(), 1.0f);
    EXPECT_TRUE(std::is_sorted(reporter.reports.begin(), reporter.reports.end()));
    EXPECT_TRUE(state.holds_canceller());
}

TEST_F(EchoRemoval, TimingRecordsLineTheFarVoiceUp) {
    // The own clock runs 120 ms ahead of the remote clock: near sample s meets far sample s + 1920.
    const auto s = synthetic::make_synthetic_echo({});
    // 1,920 zeros in front move each far sample to s + 1920, the place where the timing records
    // say it belongs: 120 ms at 16 samples per ms.
    std::vector<std::int16_t> far(1920, 0);
    far.insert(far.end(), s.far.begin(), s.far.end());
    write_file_bytes(remote, wav_bytes(far));
    write_file_bytes(own, wav_bytes(s.near));
    // Both lists name the same sample positions with clocks 120,000 microseconds apart. Remote
    // minus own is -120,000, which far_shift_samples turns into a shift of +1920.
    const std::vector<ports::TimingRecord> own_timing = {{1'120'000, 16'000}, {2'120'000, 32'000}};
    const std::vector<ports::TimingRecord> remote_timing = {{1'000'000, 16'000},
                                                            {2'000'000, 32'000}};

    ASSERT_TRUE(run(own_timing, remote_timing).has_value());
    const Cleaning aligned = measure(s.near, wav_samples(read_file_bytes(output)));
    EXPECT_LT(aligned.echo_ratio, 0.1);

    // Without the records the far voice is read at the near position, 120 ms early: the echo
    // would come before its source, and the canceller cannot remove it.
    EchoCancellerState fresh;
    ASSERT_TRUE(
        remove_echo(fresh, own, remote, {}, {}, output, reporter, std::chrono::milliseconds(1))
            .has_value());
    const Cleaning unaligned = measure(s.near, wav_samples(read_file_bytes(output)));
    EXPECT_GT(unaligned.echo_ratio, 0.3);
}

// The far voice as one block in memory, cleaned frame by frame: what remove_echo must give,
// however it reads the far file.
std::vector<std::int16_t> clean_from_memory(std::span<const std::int16_t> near,
                                            std::span<const std::int16_t> far,
                                            std::span<const TimingRecord> own_timing,
                                            std::span<const TimingRecord> remote_timing) {
    // Starts from a new canceller, as a run on an unused state does. A canceller adapts to what it
    // has heard, so samples can only match exactly if both start alike.
    auto canceller = EchoCanceller::create();
    EXPECT_TRUE(canceller.has_value());
    std::vector<std::int16_t> out;
    std::int64_t shift = 0;
    Frame near_frame{};
    Frame far_frame{};
    Frame cleaned{};
    // A frame is 160 samples, or 10 ms. The condition also admits a last, partly filled frame: 170
    // near samples give frame 0 with 160 samples and frame 1 with 10.
    for (std::uint64_t a = 0; 160 * a < near.size(); ++a) {
        // The shift is looked up once per 100 frames, which is one second, and held in between.
        // Looking it up at other frames would move the far voice at different places and break the
        // exact comparison.
        if (a % 100 == 0)
            shift = far_shift_samples(recording_files::clock_at_sample_zero_for_echo(
                own_timing, remote_timing, a * 10'000));
        const std::size_t n = std::min<std::size_t>(160, near.size() - 160 * a);
        // The canceller takes whole frames only, so a short last frame is filled up with silence.
        // Dividing by 32768 brings the samples into the range -1 to just below 1.
        for (std::size_t k = 0; k < 160; ++k)
            near_frame[k] = k < n ? static_cast<float>(near[160 * a + k]) / 32768.0f : 0.0f;
        fill_far_frame(far, a, shift, far_frame);
        EXPECT_TRUE((*canceller)->process(far_frame, near_frame, cleaned).has_value());
        // Only the n real samples are kept, so the padding of the last frame never lengthens the
        // output.
        for (std::size_t k = 0; k < n; ++k)
            out.push_back(pcm16_from_cleaned(cleaned[k]));
    }
    return out;
}

// Compares every sample with clean_from_memory instead of measuring quality, so one far sample
// read from a wrong place is enough to fail.
TEST_F(EchoRemoval, FarVoiceIsReadWhereverTheClocksPointAsIfHeldInMemory) {
    // Own records every second with a clock that drifts back 2 ms a second; remote records far
    // apart whose offsets jump: the far voice is read from before its start, 3 s ahead, a minute
    // back, and past its end, with slow steps backwards in between.
    const auto s = synthetic::make_synthetic_echo({.samples = 16000 * 100});
    // The far voice ends at 80 s while the near voice goes on to 100 s, so the last part must be
    // cleaned against silence.
    const std::vector<std::int16_t> far(s.far.begin(), s.far.begin() + 16000 * 80);
    write_file_bytes(remote, wav_bytes(far));
    write_file_bytes(own, wav_bytes(s.near));
    constexpr std::uint64_t kBase = 1'000'000'000;
    std::vector<TimingRecord> own_timing;
    // Each own record falls another 2 ms behind. Remote minus own grows by that much, so the shift
    // drops by 32 samples from one record to the next.
    for (std::uint64_t sec = 1; sec <= 100; ++sec)
        own_timing.push_back({kBase + sec * 1'000'000 - sec * 2'000, sec * 16'000});
    std::vector<TimingRecord> remote_timing;
    // Seconds paired with how far the remote clock is ahead. A positive offset moves reading back
    // and a negative one moves it forward: +1.5 s points before the start, -3 s points 3 s ahead.
    const std::pair<std::uint64_t, std::int64_t> remote_offsets_us[] = {
        {1, 1'500'000}, {26, -3'000'000}, {51, 60'000'000}, {76, -200'000}};
    // A negative offset becomes a huge unsigned number, but unsigned sums wrap around, so the
    // result is right: for second 26 it is kBase + 26,000,000 - 3,000,000.
    for (const auto& [sec, offset] : remote_offsets_us)
        remote_timing.push_back(
            {kBase + sec * 1'000'000 + static_cast<std::uint64_t>(offset), sec * 16'000});

    ASSERT_TRUE(run(own_timing, remote_timing).has_value());
    EXPECT_EQ(wav_samples(read_file_bytes(output)),
              clean_from_memory(s.near, far, own_timing, remote_timing));
}

// The own file's header claims zero data bytes in every case, so the expected sample counts can
// only come from the file's real size.
TEST_F(EchoRemoval, OutputHoldsExactlyTheNearSamples) {
    struct Case {
        std::size_t own_bytes;  // after the header; may be odd
        std::size_t samples;
    };
    // No samples, one frame and 10 samples, the same with a stray byte, exactly one frame, and a
    // single sample. With 341 data bytes the half sample at the end is dropped, leaving 170.
    const Case cases[] = {{0, 0}, {2 * 170, 170}, {2 * 170 + 1, 170}, {2 * 160, 160}, {2, 1}};
    write_file_bytes(remote, wav_bytes(std::vector<std::int16_t>(500, 1000)));
    for (const auto& c : cases) {
        std::string bytes = header_of(0) + std::string(c.own_bytes, '\x10');
        write_file_bytes(own, bytes);
        // The reporter lives through all cases, so old reports are cleared; otherwise the final
        // 1.0 of an earlier case could satisfy the check below.
        reporter.reports.clear();
        ASSERT_TRUE(run().has_value()) << c.own_bytes;
        const std::string out = read_file_bytes(output);
        EXPECT_EQ(out.size(), 44 + 2 * c.samples) << c.own_bytes;
        EXPECT_EQ(out.substr(0, 44), header_of(2 * c.samples)) << c.own_bytes;
        ASSERT_FALSE(reporter.reports.empty());
        EXPECT_EQ(reporter.reports.back(), 1.0f);
        EXPECT_FALSE(std::filesystem::exists(part));
    }
}

// 4 and 12 bytes are both less than a header. Such a voice is no error: the output is a header for
// zero bytes, and the only report is the final 1.0.
TEST_F(EchoRemoval, ShortFilesCountAsEmpty) {
    write_file_bytes(remote, "RIFF");
    write_file_bytes(own, "RIFF....WAVE");
    ASSERT_TRUE(run().has_value());
    EXPECT_EQ(read_file_bytes(output), header_of(0));
    EXPECT_EQ(reporter.reports, std::vector<float>{1.0f});
}

TEST_F(EchoRemoval, ReplacesAnOldOutputAndAStaleTemporaryFile) {
    write_file_bytes(remote, wav_bytes({}));
    write_file_bytes(own, wav_bytes({0, 0, 0}));
    write_file_bytes(output, "old output");
    // Much longer than the 50 bytes of the new result, so old content that was not cut off would
    // show in the output size.
    write_file_bytes(part, std::string(100000, 'x'));
    ASSERT_TRUE(run().has_value());
    EXPECT_EQ(read_file_bytes(output).size(), 44u + 6u);
    EXPECT_FALSE(std::filesystem::exists(part));
}

// Covers a missing far voice, a missing own voice and an output folder that does not exist. All
// three end in error 2, ENOENT, and the message must carry that detail.
TEST_F(EchoRemoval, FileFailuresLeaveNothingBehind) {
    write_file_bytes(remote, wav_bytes({1, 2, 3}));
    write_file_bytes(own, wav_bytes({1, 2, 3}));
    const std::filesystem::path missing = dir / "missing.wav";
    struct Case {
        std::filesystem::path own, remote, output;
    };
    const Case cases[] = {
        {own, missing, output},
        {missing, remote, output},
        {own, remote, dir / "no-folder" / "own_voice.clean.wav"},
    };
    for (const auto& c : cases) {
        const auto r = remove_echo(state, c.own, c.remote, {}, {}, c.output, reporter);
        ASSERT_FALSE(r.has_value());
        EXPECT_EQ(r.error().kind(), ports::WorkError::Kind::Failed);
        EXPECT_TRUE(r.error().message().starts_with("回り込みを除けませんでした（詳細: "))
            << r.error().message();
        EXPECT_TRUE(r.error().message().ends_with("(os error 2)）")) << r.error().message();
        EXPECT_FALSE(std::filesystem::exists(output));
        EXPECT_FALSE(std::filesystem::exists(part));
    }
}

// Links are treated differently by role: refused as the temporary file or as an input, but
// replaced when they stand in the output's place.
TEST_F(EchoRemoval, LinksAreNotFollowed) {
    write_file_bytes(remote, wav_bytes({1, 2, 3}));
    write_file_bytes(own, wav_bytes({1, 2, 3}));
    const std::filesystem::path target = dir / "target";
    write_file_bytes(target, "keep");

    // A link as the temporary output: refused, its target neither written nor removed.
    std::filesystem::create_symlink(target, part);
    const auto through_part = run();
    ASSERT_FALSE(through_part.has_value());
    EXPECT_EQ(
        through_part.error().message(),
        "回り込みを除けませんでした（詳細: Too many levels of symbolic links (os error 40)）");
    EXPECT_EQ(read_file_bytes(target), "keep");
    EXPECT_FALSE(std::filesystem::exists(output));
    // Removes the link itself, not its target. The next run needs this name free for its temporary
    // file.
    std::filesystem::remove(part);

    // A link as the output is replaced by the cleaned file, its target untouched.
    std::filesystem::create_symlink(target, output);
    ASSERT_TRUE(run().has_value());
    // is_symlink looks at the path itself, while exists would follow the link and could not tell a
    // new file from the old link.
    EXPECT_FALSE(std::filesystem::is_symlink(output));
    EXPECT_EQ(read_file_bytes(output).size(), 44u + 6u);
    EXPECT_EQ(read_file_bytes(target), "keep");

    // Inputs that are links are not read.
    for (const auto* input : {&own, &remote}) {
        // The real file is moved aside and a link put under its name, so the content is still
        // reachable and only the link can be the reason for the refusal. Both are put back for the
        // next input.
        const std::filesystem::path real = dir / "real.wav";
        std::filesystem::rename(*input, real);
        std::filesystem::create_symlink(real, *input);
        const auto r = run();
        ASSERT_FALSE(r.has_value());
        EXPECT_TRUE(r.error().message().ends_with("(os error 40)）")) << r.error().message();
        EXPECT_FALSE(std::filesystem::exists(part));
        std::filesystem::remove(*input);
        std::filesystem::rename(real, *input);
    }
}

// A FIFO is never opened for waiting: neither as a voice nor as the temporary output.
TEST_F(EchoRemoval, AFifoInAFilesPlaceIsRefusedAtOnce) {
    write_file_bytes(remote, wav_bytes({1, 2, 3}));
    write_file_bytes(own, wav_bytes({1, 2, 3}));
    // Opening a FIFO normally blocks until the other end is opened, which nobody does here, so a
    // wrong open would hang the test instead of failing it.
    for (const auto* fifo : {&own, &remote, &part}) {
        const std::filesystem::path kept = dir / "kept.wav";
        // The two voices exist and are kept for the next round. The temporary file does not exist,
        // so nothing is moved, and mkfifo finds the name free in all three cases.
        if (std::filesystem::exists(*fifo))
            std::filesystem::rename(*fifo, kept);
        ASSERT_EQ(::mkfifo(fifo->c_str(), 0600), 0);
        const auto r = run();
        ASSERT_FALSE(r.has_value()) << *fifo;
        EXPECT_EQ(r.error().kind(), ports::WorkError::Kind::Failed);
        EXPECT_FALSE(std::filesystem::exists(output));
        std::filesystem::remove(*fifo);
        if (std::filesystem::exists(kept))
            std::filesystem::rename(kept, *fifo);
    }
}

TEST_F(EchoRemoval, CancelDuringAPauseEndsTheRunAndLeavesNoFile) {
    const auto s = synthetic::make_synthetic_echo({.samples = 16000 * 12});
    write_file_bytes(remote, wav_bytes(s.far));
    write_file_bytes(own, wav_bytes(s.near));
    // The pause never ends by itself, so only the cancel can end this run.
    reporter.paused_answers = std::numeric_limits<int>::max();
    reporter.cancel_after_paused_calls = 3;

    const auto r = run();
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error(), ports::WorkError::cancelled());
    // Pause answers 1 and 2 are each followed by a wait; after the third the cancel is seen and no
    // further wait happens. That gives three calls but two waits.
    EXPECT_EQ(reporter.paused_calls, 3);
    // The pause is waited out in the reporter's steps, which a cancel would cut short.
    EXPECT_EQ(reporter.waits, (std::vector<std::chrono::milliseconds>(2, kPoll)));
    EXPECT_TRUE(reporter.reports.empty());
    EXPECT_FALSE(std::filesystem::exists(output));
    EXPECT_FALSE(std::filesystem::exists(part));
    // A cancelled run must hand the canceller back to the state, so that a later run can take it
    // again.
    EXPECT_TRUE(state.holds_canceller());
}

TEST_F(EchoRemoval, CancelAtALaterCheckRemovesThePartialOutput) {
    // 12 seconds are 1,200 frames, long enough for the check at frame 1,000 to fall inside the
    // run, when output has already been started.
    const auto s = synthetic::make_synthetic_echo({.samples = 16000 * 12});
    write_file_bytes(remote, wav_bytes(s.far));
    write_file_bytes(own, wav_bytes(s.near));
    reporter.cancel_after_reports = 2;  // at the third check, frame 1,000

    const auto r = run();
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error(), ports::WorkError::cancelled());
    EXPECT_EQ(reporter.reports.size(), 2u);
    EXPECT_FALSE(std::filesystem::exists(output));
    EXPECT_FALSE(std::filesystem::exists(part));
}

TEST_F(EchoRemoval, APausedRunWaitsBeforeItsFirstCheckUntilThePauseEnds) {
    write_file_bytes(remote, wav_bytes(std::vector<std::int16_t>(1600, 100)));
    write_file_bytes(own, wav_bytes(std::vector<std::int16_t>(1600, 100)));
    // Five paused answers and the sixth call that ends the pause make the 6 expected below; a
    // report sent during the pause would record a smaller number.
    reporter.paused_answers = 5;

    ASSERT_TRUE(run().has_value());
    EXPECT_EQ(reporter.paused_calls_at_first_report, 6);
    EXPECT_TRUE(std::filesystem::exists(output));
}

TEST(EchoRemovalParts, SamplesFromLittleEndianBytes) {
    // Nine bytes make four samples, low byte first: 01 02 is 0x0201 and 00 80 is -32768. The ninth
    // byte has no partner and is dropped.
    const unsigned char raw[] = {0x01, 0x02, 0xFF, 0x7F, 0x00, 0x80, 0xFF, 0xFF, 0x05};
    const auto samples = samples_from_le_bytes(std::as_bytes(std::span(raw)));
    EXPECT_EQ(samples, (std::vector<std::int16_t>{0x0201, 32767, -32768, -1}));
    EXPECT_TRUE(samples_from_le_bytes({}).empty());
}

TEST(EchoRemovalParts, CleanedValuesAreTruncated) {
    const std::pair<float, std::int16_t> cases[] = {
        {1.2f, 32767},
        {-1.0f, -32767},
        {-3.0f, -32767},
        {0.99999f, 32766},
        {-0.5f, -16383},
        {0.0f, 0},
        {std::numeric_limits<float>::quiet_NaN(), 0},
    };
    for (const auto& [in, want] : cases)
        EXPECT_EQ(pcm16_from_cleaned(in), want) << in;
}

// Microseconds become samples at 16 per 1,000, with the sign turned. Fractions are cut toward
// zero: -62 is 0.992 samples and gives 0, while -63 is 1.008 and gives 1.
TEST(EchoRemovalParts, FarShiftFromClockDifference) {
    constexpr auto kMax = std::numeric_limits<std::int64_t>::max();
    constexpr auto kMin = std::numeric_limits<std::int64_t>::min();
    const std::pair<std::int64_t, std::int64_t> cases[] = {
        {-120'000, 1920}, {120'000, -1920}, {0, 0}, {-62, 0}, {-63, 1}, {63, -1},
    };
    for (const auto& [offset, shift] : cases)
        EXPECT_EQ(far_shift_samples(offset), shift) << offset;
    // Offsets from corrupt records must not overflow.
    EXPECT_LT(far_shift_samples(kMax), 0);
    // The smallest value is the hardest case, because its negation does not fit in 64 bits. Only
    // the sign of the result is fixed here.
    EXPECT_GT(far_shift_samples(kMin), 0);
}

TEST(EchoRemovalParts, FarFrameIsSilentOutsideTheFarVoice) {
    std::vector<std::int16_t> far(400);
    // Values start at 1, so no far sample is zero and silence cannot be mistaken for a sample that
    // was read.
    for (std::size_t i = 0; i < far.size(); ++i)
        far[i] = static_cast<std::int16_t>(i + 1);
    Frame frame{};
    struct Case {
        std::uint64_t frame_index;
        std::int64_t shift;
        std::int64_t first_index;  // far index of frame[0]
    };
    // first_index is 160 * frame_index + shift. Frame 2 without a shift covers 320 to 479, so 80
    // samples sound and 80 are silent; a shift of -100 makes the first 100 silent.
    const Case cases[] = {{0, 0, 0},   {1, 0, 160},     {0, -100, -100},
                          {2, 0, 320}, {1, 1920, 2080}, {0, -1'000'000, -1'000'000},
                          {1, 30, 190}};
    for (const auto& c : cases) {
        fill_far_frame(far, c.frame_index, c.shift, frame);
        for (std::size_t k = 0; k < kFrameSamples; ++k) {
            const std::int64_t index = c.first_index + static_cast<std::int64_t>(k);
            const float want =
                index >= 0 && index < 400 ? static_cast<float>(index + 1) / 32768.0f : 0.0f;
            ASSERT_EQ(frame[k], want) << c.frame_index << " " << c.shift << " k " << k;
        }
    }
}

// A full disk and an exhausted quota give the same disk_full error, whether known by errno or by
// kind. Other errors keep their text inside the general sentence.
TEST(EchoRemovalParts, IoErrorsAndCancellerErrors) {
    EXPECT_EQ(echo_io_error(base::IoError::from_errno(ENOSPC)), ports::WorkError::disk_full());
    EXPECT_EQ(echo_io_error(base::IoError::from_errno(EDQUOT)), ports::WorkError::disk_full());
    EXPECT_EQ(echo_io_error(base::IoError::storage_full_kind("full")),
              ports::WorkError::disk_full());
    const auto denied = base::IoError::from_errno(EACCES);
    EXPECT_EQ(
        echo_io_error(denied),
        ports::WorkError::failed("回り込みを除けませんでした（詳細: " + denied.text() + "）"));

    // The numeric code must survive into the text, since the sentence around it is the same for
    // every canceller error.
    const CancellerError error{"ProcessStream", -11};
    EXPECT_EQ(with_echo_detail(kEchoFailedSentence, error),
              "回り込みを除けませんでした（詳細: " + error.text() + "）");
    EXPECT_NE(error.text().find("-11"), std::string::npos);
}

}  // namespace
}  // namespace sorvenda::echo
