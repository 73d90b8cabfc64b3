/*
 * Pins down the arithmetic between raw device samples and the 16 kHz mono 16-bit samples that are
 * recorded. Integer formats are first turned into floats; the resampler then averages the
 * channels, interpolates between neighbouring frames and rounds to 16 bits. It keeps the
 * unfinished frames from call to call, so several tests feed one resampler in pieces and look at
 * what each piece releases. The last test covers the conversion of elapsed time to microseconds.
 */
#include "capture/capture_input.h"

#include <chrono>
#include <cmath>
#include <limits>

#include <gtest/gtest.h>

namespace sorvenda::capture {
namespace {

// For rates that make_resampler accepts: the result is dereferenced whatever the expectation says.
Resampler resampler(std::uint16_t channels, std::uint32_t rate_hz) {
    auto r = make_resampler(channels, rate_hz);
    EXPECT_TRUE(r);
    return *r;
}

// The output is new on each call while r carries its state over, so the result holds just the
// samples that this call released.
std::vector<std::int16_t> resample(Resampler& r, const std::vector<float>& in) {
    std::vector<std::int16_t> out;
    downmix_and_resample(r, in, out);
    return out;
}

TEST(SampleConversion, MapsEachFormatOntoMinusOneToOne) {
    std::vector<float> out;
    const std::int16_t i16[] = {-32768, 0, 16384, 32767};
    append_i16_as_f32(i16, out);
    const std::uint16_t u16[] = {0, 32768, 65535};
    append_u16_as_f32(u16, out);
    // Signed values are divided by 32,768, unsigned ones have 32,768 taken off first: 65,535 gives
    // 32,767 / 32,768. The second call appends behind the four values of the first.
    const std::vector<float> expected = {
        -1.0f, 0.0f, 0.5f, 32767.0f / 32768.0f, -1.0f, 0.0f, 32767.0f / 32768.0f};
    EXPECT_EQ(out, expected);
}

TEST(SampleConversion, QuantisesWithClampAndRoundingHalfAwayFromZero) {
    // The scale is 32,767 on both sides: 0.5 gives 16,383.5, which rounds away from zero to
    // 16,384. NaN becomes silence.
    struct Case {
        float in;
        std::int16_t out;
    } cases[] = {{1.5f, 32767},     {1.0f, 32767},      {-1.0f, -32767}, {-7.0f, -32767},
                 {0.5f, 16384},     {-0.5f, -16384},    {0.0f, 0},       {std::nanf(""), 0},
                 {INFINITY, 32767}, {-INFINITY, -32767}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.in);
        auto r = resampler(1, 16'000);
        // The trailing 0.0 is there only as the successor that lets c.in out; it stays behind in
        // the resampler.
        EXPECT_EQ(resample(r, {c.in, 0.0f}), std::vector<std::int16_t>{c.out});
    }
    // Through the integer formats: the most negative input is −32,767 in the file.
    std::vector<float> in;
    const std::int16_t i16[] = {-32768, 0};
    append_i16_as_f32(i16, in);
    // The second 0 only serves as a successor, so four samples go in and three come out.
    const std::uint16_t u16[] = {0, 0};
    append_u16_as_f32(u16, in);
    auto r = resampler(1, 16'000);
    EXPECT_EQ(resample(r, in), (std::vector<std::int16_t>{-32767, 0, -32767}));
}

TEST(Resampler, RefusesARateOfZeroAndReadsZeroChannelsAsOne) {
    auto refused = make_resampler(2, 0);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "音声の入力を開けません: 未対応のサンプルレート: 0 Hz");

    auto mono = make_resampler(0, 48'000);
    ASSERT_TRUE(mono);
    EXPECT_EQ(mono->channels, 1u);
    // The step is input frames per output sample: 48,000 / 16,000 = 3, and 44,100 / 16,000 =
    // 2.75625.
    EXPECT_EQ(mono->step, 3.0);
    EXPECT_EQ(resampler(2, 44'100).step, 2.75625);
}

TEST(Resampler, AStateThatCannotAdvanceProducesNothing) {
    for (const double step : {0.0, -1.0, std::numeric_limits<double>::quiet_NaN(),
                              std::numeric_limits<double>::infinity()}) {
        Resampler r;
        // Set directly, because such a step would otherwise never move the read position forward
        // by a usable amount.
        r.step = step;
        EXPECT_TRUE(resample(r, {0.1f, 0.2f, 0.3f}).empty());
    }
}

TEST(Resampler, FortyEightKilohertzStereoTakesEveryThirdFramesMean) {
    auto r = resampler(2, 48'000);
    std::vector<float> in;
    // Left is 0.01 f and right 0.03 f, so the mean is 0.02 f: frame 3 gives 0.06, which is written
    // as 1,966.
    for (int f = 0; f < 10; ++f) {
        in.push_back(0.01f * static_cast<float>(f));
        in.push_back(0.03f * static_cast<float>(f));
    }
    // Frames 0, 3, 6 have a successor; frame 9 waits for frame 10.
    const auto out = resample(r, in);
    ASSERT_EQ(out.size(), 3u);
    for (std::size_t k = 0; k < out.size(); ++k) {
        const auto f = static_cast<float>(3 * k);
        const float mean = (0.01f * f + 0.03f * f) / 2.0f;
        EXPECT_EQ(out[k], static_cast<std::int16_t>(std::round(mean * 32767.0f))) << k;
    }
    // This eleventh frame is the successor that frame 9 was waiting for, so exactly one more
    // sample comes out.
    EXPECT_EQ(resample(r, {0.0f, 0.0f}).size(), 1u);
}

TEST(Resampler, SixteenKilohertzMonoLagsByOneSample) {
    auto r = resampler(1, 16'000);
    EXPECT_TRUE(resample(r, {0.25f}).empty());  // one frame: nothing to interpolate yet
    EXPECT_EQ(resample(r, {0.5f}), std::vector<std::int16_t>{8192});
    // 0.5 was held back by the call before and comes out first, then -0.25; 0.75 now waits. That
    // leaves three frames consumed and one in the buffer.
    EXPECT_EQ(resample(r, {-0.25f, 0.75f}), (std::vector<std::int16_t>{16384, -8192}));
    EXPECT_EQ(r.buffer.size(), 1u);
    EXPECT_EQ(r.consumed, 3u);
}

TEST(Resampler, DropsAnIncompleteLastFrame) {
    auto r = resampler(2, 16'000);
    resample(r, {0.1f, 0.3f, 0.5f, 0.7f, 0.9f});
    // Five floats are two stereo frames and a half: the 0.9 without a partner is counted nowhere.
    EXPECT_EQ(r.consumed + r.buffer.size(), 2u);
}

TEST(Resampler, InterpolatesLinearlyAndGivesTheSameOutputForAnySplitOfTheInput) {
    std::vector<float> ramp;
    for (int i = 0; i < 4410; ++i)
        ramp.push_back(static_cast<float>(i % 200) / 200.0f - 0.5f);

    auto whole = resampler(1, 44'100);
    const auto expected = resample(whole, ramp);
    // floor((4410 − 1 − 1) / 2.75625) + 1 outputs have both neighbours.
    EXPECT_EQ(expected.size(), 1600u);
    // Output 1 sits at input 2.75625: between ramp[2] and ramp[3].
    const float frac = static_cast<float>(2.75625 - 2.0);
    EXPECT_EQ(expected[1], static_cast<std::int16_t>(
                               std::round((frac * ramp[3] + (1.0f - frac) * ramp[2]) * 32767.0f)));

    // Pieces of one frame are shorter than a step, so many calls release nothing and the
    // fractional position has to survive them.
    for (const std::size_t piece : {1u, 7u, 441u}) {
        auto split = resampler(1, 44'100);
        std::vector<std::int16_t> out;
        for (std::size_t at = 0; at < ramp.size(); at += piece) {
            const auto n = std::min(piece, ramp.size() - at);
            downmix_and_resample(split, std::span(ramp).subspan(at, n), out);
        }
        EXPECT_EQ(out, expected) << piece;
        // What is kept between calls must stay small however long the input runs.
        EXPECT_LE(split.buffer.size(), 3u);
    }
}

TEST(CaptureClock, WholeMicrosecondsSinceTheStart) {
    using namespace std::chrono;
    EXPECT_EQ(capture_clock_us(nanoseconds(0)), 0u);
    EXPECT_EQ(capture_clock_us(nanoseconds(999)), 0u);
    EXPECT_EQ(capture_clock_us(nanoseconds(1'500'000'999)), 1'500'000u);
    EXPECT_EQ(capture_clock_us(hours(5)), 18'000'000'000u);
    // A negative duration gives 0; cast straight to unsigned it would become a huge time.
    EXPECT_EQ(capture_clock_us(nanoseconds(-5)), 0u);
}

}  // namespace
}  // namespace sorvenda::capture
