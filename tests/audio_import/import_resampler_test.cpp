/*
 * Checks the conversion of float audio at many input rates to 16-bit samples at 16 kHz. Most tests
 * go through run, which builds a resampler with make, feeds it blocks and flushes it last, all
 * appending to one output vector. Its result is held against fixed numbers, against the same input
 * cut into other block sizes, or against reference_run. That reference takes the filter bank from
 * the resampler under test, so it proves the arithmetic and the block handling but not the
 * coefficients; the phase-sum, constant-input and impulse tests cover those.
 */
#include "audio_import/import_resampler.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <numeric>
#include <vector>

#include <gtest/gtest.h>

namespace sorvenda::audio_import {
namespace {

ImportResampler make(std::uint32_t rate) {
    auto r = new_import_resampler(rate);
    EXPECT_TRUE(r.has_value()) << rate;
    return std::move(*r);
}

// Feeds the input in blocks of `block` samples (all at once when 0) and flushes.
std::vector<std::int16_t> run(std::uint32_t rate, const std::vector<float>& input,
                              std::size_t block = 0) {
    ImportResampler r = make(rate);
    std::vector<std::int16_t> out;
    // With 20 samples and a block of 7 the calls get 7, 7 and 6 samples. Empty input makes no call
    // at all, so the output is then whatever the flush alone adds.
    const std::size_t step = block == 0 ? std::max<std::size_t>(input.size(), 1) : block;
    for (std::size_t at = 0; at < input.size(); at += step) {
        const std::size_t n = std::min(step, input.size() - at);
        resample_block(r, std::span(input).subspan(at, n), out);
    }
    flush_import_resampler(r, out);
    return out;
}

// The same seed gives the same samples, so a test can build its expected and actual outputs from
// one repeatable signal.
std::vector<float> noise(std::size_t n, std::uint32_t seed = 1) {
    std::vector<float> v(n);
    std::uint32_t s = seed;
    for (auto& x : v) {
        // The unsigned product wraps modulo 2^32. Read as signed and divided by 2^31 it lies in -1
        // to 1, and the factor 0.8 keeps the input itself inside full scale.
        s = s * 1664525u + 1013904223u;
        x = static_cast<float>(static_cast<std::int32_t>(s)) / 2147483648.0f * 0.8f;
    }
    return v;
}

// The first form of the resampler's loop, one output at a time with library rounding: every
// faster form must give the same samples, bit for bit.
std::int16_t reference_pcm16(float value) {
    // This must come before the clamp, which lets NaN through; casting NaN to an integer is
    // undefined.
    if (std::isnan(value))
        return 0;
    // std::round takes halves away from zero: 0.5 * 32767 = 16383.5 gives 16384, and -0.5 gives
    // -16384. The scale is symmetric, so -1.0 becomes -32767 and not -32768.
    const float scaled = std::round(std::clamp(value, -1.0f, 1.0f) * 32767.0f);
    return static_cast<std::int16_t>(std::clamp(scaled, -32768.0f, 32767.0f));
}

// Works on the whole input at once, so it has no block edges and no pending state that could go
// wrong. Each output is the dot product of one filter phase with 2W neighbouring inputs, where W
// is half_width.
std::vector<std::int16_t> reference_run(std::uint32_t rate, const std::vector<float>& input) {
    const ImportResampler r = make(rate);
    if (r.passthrough) {
        std::vector<std::int16_t> out;
        for (const float s : input)
            out.push_back(reference_pcm16(s));
        return out;
    }
    const std::size_t taps = 2 * r.half_width;
    std::vector<float> x(r.half_width - 1, 0.0f);
    x.insert(x.end(), input.begin(), input.end());
    // The zeros stand for silence around the input. One more follows than the W a plain window
    // needs, because a phase that rounds up moves the window on by one: with i equal to the input
    // size, the last read is x[size + 2W - 1], exactly the last element.
    x.insert(x.end(), r.half_width + 1, 0.0f);
    const auto end = static_cast<std::int64_t>(input.size());
    std::vector<std::int16_t> out;
    for (std::uint64_t n = 0;; ++n) {
        // The position is computed afresh from n instead of by adding the ratio repeatedly, so
        // rounding errors do not build up over a long input.
        const double t = static_cast<double>(n) * r.ratio;
        if (t >= static_cast<double>(end))
            break;
        const double whole = std::floor(t);
        auto i = static_cast<std::int64_t>(whole);
        // The fraction between two inputs picks the nearest of 512 phases. At 44100 Hz output 1
        // lies at t = 2.75625, so i = 2 and p = round(387.2) = 387.
        auto p = static_cast<std::uint32_t>(std::round((t - whole) * 512.0));
        // A fraction within half a phase of 1 rounds to 512, one past the last row of the bank. It
        // means phase 0 of the next input.
        if (p == kResamplerPhases) {
            p = 0;
            ++i;
        }
        const float* phase = r.filter_bank.data() + p * taps;
        // x[0] is input 1 − W, so the first input of output n, i − W + 1, is x[i].
        const float* from = x.data() + i;
        float y = 0.0f;
        // One accumulator, added in tap order, fixes the float rounding. Another order of the sum
        // could change the last bits, and with them a sample.
        for (std::size_t k = 0; k < taps; ++k)
            y += phase[k] * from[k];
        out.push_back(reference_pcm16(y));
    }
    return out;
}

TEST(ImportResampler, HalfWidthByRate) {
    // The widths fit ceil(max(rate, 16000) / 1200): 44100 gives 36.75 and so 37, while the rates
    // up to 16000 share 14.
    const std::pair<std::uint32_t, std::uint32_t> cases[] = {
        {8000, 14},  {11025, 14}, {16000, 14}, {22050, 19}, {24000, 20},
        {32000, 27}, {44100, 37}, {48000, 40}, {96000, 80},
    };
    for (const auto& [rate, w] : cases) {
        const ImportResampler r = make(rate);
        EXPECT_EQ(r.half_width, w) << rate;
        EXPECT_EQ(r.filter_bank.size(), 512u * 2 * w) << rate;
        EXPECT_EQ(r.pending.size(), w - 1) << rate;
        // A new resampler starts with W - 1 samples of history that end just before input 0. For W
        // = 37 they are inputs -36 to -1.
        EXPECT_EQ(r.pending_start, 1 - static_cast<std::int64_t>(w)) << rate;
    }
}

// A phase whose taps sum to 1 passes a constant level unchanged; a deviation in one phase would
// make the level ripple as the outputs step through the phases.
TEST(ImportResampler, EveryPhaseSumsToOne) {
    const ImportResampler r = make(44100);
    const std::size_t taps = 2 * r.half_width;
    for (std::size_t p = 0; p < 512; ++p) {
        const double sum = std::accumulate(
            r.filter_bank.begin() + static_cast<std::ptrdiff_t>(p * taps),
            r.filter_bank.begin() + static_cast<std::ptrdiff_t>((p + 1) * taps), 0.0);
        EXPECT_NEAR(sum, 1.0, 1e-5) << p;
    }
}

TEST(ImportResampler, RefusesRatesOutsideTheSupportedRange) {
    // Both sides of each limit are tried: 0 and 768001 are refused, 1 and 768000 accepted. The
    // error must carry the rate as a number and in its text.
    for (const std::uint32_t rate : {0u, 768001u, 1000000000u, 4294967295u}) {
        const auto r = new_import_resampler(rate);
        ASSERT_FALSE(r.has_value()) << rate;
        EXPECT_EQ(r.error().rate_hz, rate);
        EXPECT_NE(r.error().text().find(std::to_string(rate)), std::string::npos);
    }
    for (const std::uint32_t rate : {1u, 768000u})
        EXPECT_TRUE(new_import_resampler(rate).has_value()) << rate;
}

TEST(ImportResampler, OutputCountIsCeilOfInputTimesRatio) {
    struct Case {
        std::uint32_t rate;
        std::size_t inputs;
        std::size_t outputs;
    };
    // Output n exists while its position n * rate / 16000 lies before the end of the input. Five
    // inputs at 44100 Hz have outputs at 0 and 2.76, the next would be at 5.51, so there are two.
    const Case cases[] = {
        {48000, 48000, 16000}, {44100, 44100, 16000}, {8000, 8000, 16000}, {48000, 1, 1},
        {48000, 0, 0},         {16000, 0, 0},         {16000, 7, 7},       {44100, 5, 2},
        {1, 1, 16000},         {768000, 48001, 1001},
    };
    for (const auto& c : cases) {
        const auto out = run(c.rate, std::vector<float>(c.inputs, 0.1f));
        EXPECT_EQ(out.size(), c.outputs) << c.rate << " " << c.inputs;
    }
}

TEST(ImportResampler, PassThroughConvertsWithoutFilteringOrDelay) {
    // The eight samples arrive as blocks of 3, 3 and 2, and the last two values lie beyond full
    // scale, so clipping is checked on this path too.
    const std::vector<float> input = {0.0f, 1.0f, -1.0f, 0.5f, -0.5f, 0.25f, 1.5f, -2.0f};
    const auto out = run(16000, input, 3);
    ASSERT_EQ(out.size(), input.size());
    for (std::size_t i = 0; i < input.size(); ++i)
        EXPECT_EQ(out[i], pcm16_from_float(input[i])) << i;
}

TEST(ImportResampler, Conversion) {
    const std::pair<float, std::int16_t> cases[] = {
        {1.0f, 32767},
        {-1.0f, -32767},
        {1.5f, 32767},
        {-7.0f, -32767},
        {0.5f, 16384},
        {-0.5f, -16384},
        {0.0f, 0},
        {0.25f, 8192},
        {std::numeric_limits<float>::infinity(), 32767},
        {-std::numeric_limits<float>::infinity(), -32767},
        {std::numeric_limits<float>::quiet_NaN(), 0},
    };
    for (const auto& [in, want] : cases)
        EXPECT_EQ(pcm16_from_float(in), want) << in;
}

TEST(ImportResampler, ConstantInputStaysConstantAwayFromTheEnds) {
    for (const std::uint32_t rate : {48000u, 44100u, 8000u}) {
        const auto out = run(rate, std::vector<float>(rate, 0.25f), 1000);
        ASSERT_GT(out.size(), 400u);
        // The first and last outputs mix in the silence around the input. The widest reach here is
        // 14 inputs at 8000 Hz, or 28 outputs, so skipping 200 at each end is ample. Inside, 0.25
        // * 32767 = 8191.75 rounds to 8192.
        for (std::size_t n = 200; n + 200 < out.size(); ++n)
            ASSERT_EQ(out[n], 8192) << rate << " at " << n;
    }
}

TEST(ImportResampler, At32kHzOutputNCentresOnInput2N) {
    std::vector<float> input(1000, 0.0f);
    input[400] = 1.0f;
    const auto out = run(32000, input);
    ASSERT_EQ(out.size(), 500u);
    const ImportResampler r = make(32000);
    // Phase 0: the centre tap sits at k = W − 1.
    const float centre = r.filter_bank[r.half_width - 1];
    EXPECT_EQ(out[200], pcm16_from_float(centre));
    // Outputs 199 and 201 are centred on inputs 398 and 402, so the impulse meets taps W + 1 and W
    // - 3, two to each side of the centre. Equal samples show that phase 0 is symmetric there.
    EXPECT_EQ(out[199], out[201]);
    for (std::size_t n = 0; n < out.size(); ++n)
        EXPECT_LE(std::abs(out[n]), out[200]) << n;
}

TEST(ImportResampler, BlockSizesDoNotChangeTheOutput) {
    // The length is no multiple of 7, 160 or 4096, so those runs end with a short block.
    const auto input = noise(20011);
    for (const std::uint32_t rate : {48000u, 44100u, 22050u, 8000u, 11025u, 96000u}) {
        const auto whole = run(rate, input);
        for (const std::size_t block : {1u, 7u, 160u, 4096u})
            ASSERT_EQ(run(rate, input, block), whole) << rate << " block " << block;
    }
}

TEST(ImportResampler, SamplesEqualTheSingleAccumulatorForm) {
    std::vector<float> input = noise(30011, 5);
    // Loud stretches clip, and samples at exact half steps test the rounding.
    for (std::size_t n = 3000; n < 3400; ++n)
        input[n] *= 3.0f;
    for (std::size_t n = 5000; n < 5200; ++n)
        input[n] = static_cast<float>(n - 5100) / 32767.0f * 0.5f;
    for (const std::uint32_t rate :
         {3000u, 8000u, 11025u, 12345u, 16000u, 22050u, 24000u, 32000u, 37800u, 44100u, 48000u,
          88200u, 96000u, 7999u, 192000u, 767999u, 768000u}) {
        // Among the rates, 16000 takes the pass-through branch of both sides, and 767999 and
        // 768000 sit at the upper limit.
        const auto want = reference_run(rate, input);
        for (const std::size_t block : {0u, 13u, 15u, 16u, 17u, 160u, 1024u, 1152u, 4096u})
            ASSERT_EQ(run(rate, input, block), want) << rate << " block " << block;
        // Blocks of one or two samples start and end a group at nearly every output.
        const std::vector<float> start(input.begin(), input.begin() + 2003);
        const auto start_want = reference_run(rate, start);
        for (const std::size_t block : {1u, 2u})
            ASSERT_EQ(run(rate, start, block), start_want) << rate << " block " << block;
    }
}

TEST(ImportResampler, NonFiniteInputGivesTheSingleAccumulatorSamples) {
    std::vector<float> input = noise(9001, 3);
    // An output whose window covers the NaN sums to NaN and converts to 0. The two infinities lie
    // side by side so that windows also meet both signs at once.
    input[1000] = std::numeric_limits<float>::quiet_NaN();
    input[4000] = std::numeric_limits<float>::infinity();
    input[4001] = -std::numeric_limits<float>::infinity();
    for (const std::uint32_t rate : {44100u, 48000u, 8000u})
        for (const std::size_t block : {0u, 7u, 1024u})
            ASSERT_EQ(run(rate, input, block), reference_run(rate, input))
                << rate << " block " << block;
}

TEST(ImportResampler, ConversionEqualsLibraryRounding) {
    // The range reaches 35000 / 32767, about 1.07, past full scale on both sides. Even steps land
    // on whole sample values and odd ones on the halves where rounding switches.
    for (std::int32_t step = -70000; step <= 70000; ++step) {
        // Half steps and their neighbours in float, across and beyond the full scale.
        const float at = static_cast<float>(step) / 2.0f / 32767.0f;
        for (const float v : {at, std::nextafter(at, 2.0f), std::nextafter(at, -2.0f)})
            ASSERT_EQ(pcm16_from_float(v), reference_pcm16(v)) << v;
    }
}

TEST(ImportResampler, PendingStaysBoundedByOneBlock) {
    ImportResampler r = make(44100);
    const auto block = noise(1024);
    std::vector<std::int16_t> out;
    for (int i = 0; i < 2000; ++i) {
        resample_block(r, block, out);
        // The limit here is 1024 + 74 + 2 = 1100 samples. A resampler that kept its used inputs
        // would go past it within the first few of the 2000 blocks.
        ASSERT_LE(r.pending.size(), block.size() + 2 * r.half_width + 2);
        out.clear();
    }
}

TEST(ImportResampler, NonFiniteInputGivesSamplesNotACrash) {
    std::vector<float> input = noise(4800);
    input[1000] = std::numeric_limits<float>::quiet_NaN();
    input[2000] = std::numeric_limits<float>::infinity();
    const auto out = run(48000, input, 480);
    EXPECT_EQ(out.size(), 1600u);
}

}  // namespace
}  // namespace sorvenda::audio_import
