#include "audio_import/import_resampler.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>
#include <numeric>

#include <fmt/format.h>

// The hot loops are built for AVX-512, AVX2 and the baseline, chosen at run time. ThreadSanitizer
// cannot start a program whose resolvers run before its runtime, so its build keeps the baseline.
#if defined(__SANITIZE_THREAD__)
#define SORVENDA_VECTOR_CLONES
#else
#define SORVENDA_VECTOR_CLONES __attribute__((target_clones("avx512f", "avx2", "default")))
#endif

namespace sorvenda::audio_import {

std::string UnsupportedSampleRate::text() const {
    return fmt::format("音の周波数 {} Hz には対応していません", rate_hz);
}

namespace {

double sinc(double y) {
    if (std::fabs(y) < 1e-12)
        return 1.0;
    const double py = std::numbers::pi * y;
    return std::sin(py) / py;
}

std::vector<float> make_filter_bank(double cutoff, std::uint32_t half_width) {
    const std::size_t taps = 2 * static_cast<std::size_t>(half_width);
    const double w = static_cast<double>(half_width);
    std::vector<float> bank(kResamplerPhases * taps);
    for (std::uint32_t p = 0; p < kResamplerPhases; ++p) {
        float* phase = bank.data() + p * taps;
        double sum = 0.0;
        for (std::size_t k = 0; k < taps; ++k) {
            const double x = static_cast<double>(k) - w + 1.0 - static_cast<double>(p) / 512.0;
            float tap = 0.0f;
            if (std::fabs(x) < w) {
                const double blackman = 0.42 + 0.5 * std::cos(std::numbers::pi * x / w) +
                                        0.08 * std::cos(2.0 * std::numbers::pi * x / w);
                tap = static_cast<float>(cutoff * sinc(cutoff * x) * blackman);
            }
            phase[k] = tap;
            sum += static_cast<double>(tap);
        }
        for (std::size_t k = 0; k < taps; ++k)
            phase[k] = static_cast<float>(static_cast<double>(phase[k]) / sum);
    }
    return bank;
}

// Output n stands for input time n × rate ÷ 16000. In whole numbers: its phase is the fraction's
// 512ths rounded (never a tie, as 512 ÷ 16000 = 4 ÷ 125) and its input is
// floor((n × rate + 15) ÷ 16000), which counts a fraction that rounds up to phase 512 as the next
// input. These equal the floating-point times of the output loop while n × ratio < kExactTimes:
// up to there the rounding error of the time is far smaller than its distance to a phase's edge.
constexpr double kExactTimes = 8589934592.0;  // 2^33

std::int64_t output_input(std::uint64_t n, std::uint32_t rate) {
    return static_cast<std::int64_t>((n * rate + 15) / kImportTargetRateHz);
}
std::uint32_t output_phase(std::uint64_t n, std::uint32_t rate) {
    const std::uint64_t fraction = n * rate % kImportTargetRateHz;
    const auto p = static_cast<std::uint32_t>((fraction * kResamplerPhases + 8000) / 16000);
    return p == kResamplerPhases ? 0 : p;
}

// Tables above this many floats are not made: the rate then runs the output loop alone.
constexpr std::size_t kMaxGroupTaps = std::size_t{1} << 20;

void make_group_tables(ImportResampler& r) {
    const std::uint32_t rate = r.rate_hz;
    const std::uint32_t cycle = kImportTargetRateHz / std::gcd(rate, kImportTargetRateHz);
    const std::uint32_t step = std::gcd(cycle, kGroupLanes);
    const std::uint32_t tables = cycle / step;
    const std::size_t taps = 2 * static_cast<std::size_t>(r.half_width);
    std::size_t span = 0;
    for (std::uint32_t q = 0; q < tables; ++q) {
        const std::uint64_t first = std::uint64_t{q} * step;
        span = std::max<std::size_t>(
            span, static_cast<std::size_t>(output_input(first + kGroupLanes - 1, rate) -
                                           output_input(first, rate)) +
                      taps);
    }
    if (static_cast<std::size_t>(tables) * span * kGroupLanes > kMaxGroupTaps)
        return;
    r.cycle_outputs = cycle;
    r.group_span = static_cast<std::uint32_t>(span);
    r.group_taps.assign(static_cast<std::size_t>(tables) * span * kGroupLanes, 0.0f);
    for (std::uint32_t q = 0; q < tables; ++q) {
        const std::uint64_t first = std::uint64_t{q} * step;
        float* table = r.group_taps.data() + static_cast<std::size_t>(q) * span * kGroupLanes;
        for (std::uint32_t j = 0; j < kGroupLanes; ++j) {
            const auto shift =
                static_cast<std::size_t>(output_input(first + j, rate) - output_input(first, rate));
            const float* phase = r.filter_bank.data() +
                                 static_cast<std::size_t>(output_phase(first + j, rate)) * taps;
            for (std::size_t k = 0; k < taps; ++k)
                table[(shift + k) * kGroupLanes + j] = phase[k];
        }
    }
}

// Clamps, scales and rounds half away from zero as std::round does, without its library call and
// without a branch on the sign of the fraction: |scaled| < 2^23, so the truncation and the
// fraction are exact.
inline std::int16_t to_pcm16(float value) {
    if (std::isnan(value))
        return 0;
    const float scaled = std::clamp(value, -1.0f, 1.0f) * 32767.0f;
    const auto whole = static_cast<std::int32_t>(scaled);
    const float fraction = scaled - static_cast<float>(whole);
    return static_cast<std::int16_t>(whole + static_cast<std::int32_t>(fraction >= 0.5f) -
                                     static_cast<std::int32_t>(fraction <= -0.5f));
}

}  // namespace

std::int16_t pcm16_from_float(float value) {
    return to_pcm16(value);
}

std::expected<ImportResampler, UnsupportedSampleRate> new_import_resampler(
    std::uint32_t source_rate_hz) {
    if (source_rate_hz < kMinSourceRateHz || source_rate_hz > kMaxSourceRateHz)
        return std::unexpected(UnsupportedSampleRate{source_rate_hz});

    ImportResampler r;
    r.ratio = static_cast<double>(source_rate_hz) / 16000.0;
    r.passthrough = source_rate_hz == kImportTargetRateHz;
    const double cutoff = std::min(1.0 / r.ratio, 1.0) * 0.5 * 0.9 * 2.0;
    r.half_width = static_cast<std::uint32_t>(std::ceil(12.0 / cutoff));
    r.filter_bank = make_filter_bank(cutoff, r.half_width);
    r.pending.assign(r.half_width - 1, 0.0f);
    r.pending_start = 1 - static_cast<std::int64_t>(r.half_width);
    r.produced = 0;
    r.rate_hz = source_rate_hz;
    if (!r.passthrough)
        make_group_tables(r);
    return r;
}

namespace {

// Outputs computed side by side. Each output's sum still runs over its taps in order, one float
// addition after another, so every sample is the same as with a single accumulator; the lanes only
// let the additions of different outputs overlap instead of each waiting for the one before.
constexpr std::size_t kLanes = 6;

template <std::size_t Lanes>
void dot_lanes(const float* const* phases, const float* const* inputs, std::size_t taps,
               float* sums) {
    float acc[Lanes] = {};
    for (std::size_t k = 0; k < taps; ++k) {
        // Unrolled, the sums stay in registers.
#pragma GCC unroll 6
        for (std::size_t j = 0; j < Lanes; ++j)
            acc[j] += phases[j][k] * inputs[j][k];
    }
    for (std::size_t j = 0; j < Lanes; ++j)
        sums[j] = acc[j];
}

// The same for outputs that share one phase (every output when the rate is a whole multiple of
// 16 kHz): each tap is loaded once for all of them.
template <std::size_t Lanes>
void dot_lanes_one_phase(const float* phase, const float* const* inputs, std::size_t taps,
                         float* sums) {
    float acc[Lanes] = {};
    for (std::size_t k = 0; k < taps; ++k) {
        const float tap = phase[k];
#pragma GCC unroll 6
        for (std::size_t j = 0; j < Lanes; ++j)
            acc[j] += tap * inputs[j][k];
    }
    for (std::size_t j = 0; j < Lanes; ++j)
        sums[j] = acc[j];
}

// One float per lane of a group: the vector both summing loops work in.
using LaneFloats = float __attribute__((vector_size(4 * kGroupLanes)));

// For a rate that is a whole multiple R of 16 kHz every output uses phase 0 and output o starts
// at input o × R − W + 1. With the input split into R streams (stream r holds inputs r, r + R,
// r + 2R, …), tap k of consecutive outputs lies side by side in one stream, so a vector of outputs
// takes each tap with one load. Each output's sum still runs over its taps in order.
constexpr std::size_t kStridedVectors = 4;  // independent sums keep the additions overlapping
constexpr std::size_t kStridedLanes = kGroupLanes * kStridedVectors;

// Sums `count` outputs, kStridedLanes at a time: tap k of output o is phase[k] × base[o + at[k]].
SORVENDA_VECTOR_CLONES void sum_strided(const float* base, const std::size_t* at,
                                        const float* phase, std::size_t taps, std::size_t count,
                                        float* sums) {
    for (std::size_t o = 0; o < count; o += kStridedLanes) {
        LaneFloats a0 = {};
        LaneFloats a1 = {};
        LaneFloats a2 = {};
        LaneFloats a3 = {};
        const float* from = base + o;
        for (std::size_t k = 0; k < taps; ++k) {
            const float* x = from + at[k];
            const float tap = phase[k];
            LaneFloats i0;
            LaneFloats i1;
            LaneFloats i2;
            LaneFloats i3;
            std::memcpy(&i0, x, sizeof i0);
            std::memcpy(&i1, x + kGroupLanes, sizeof i1);
            std::memcpy(&i2, x + 2 * kGroupLanes, sizeof i2);
            std::memcpy(&i3, x + 3 * kGroupLanes, sizeof i3);
            a0 += tap * i0;
            a1 += tap * i1;
            a2 += tap * i2;
            a3 += tap * i3;
        }
        float* to = sums + o;
        std::memcpy(to, &a0, sizeof a0);
        std::memcpy(to + kGroupLanes, &a1, sizeof a1);
        std::memcpy(to + 2 * kGroupLanes, &a2, sizeof a2);
        std::memcpy(to + 3 * kGroupLanes, &a3, sizeof a3);
    }
}

// Outputs `count` (a multiple of kStridedLanes) samples starting at output `first`, whose first
// input is pending[offset].
void emit_strided(const ImportResampler& r, std::size_t stride, std::size_t offset,
                  std::size_t count, std::vector<float>& streams, std::vector<std::size_t>& at,
                  std::vector<float>& sums, std::vector<std::int16_t>& out) {
    const std::size_t taps = 2 * static_cast<std::size_t>(r.half_width);
    const std::size_t used = offset + (count - 1) * stride + taps;
    const std::size_t per_stream = (used - offset) / stride + 1;
    streams.assign(stride * per_stream, 0.0f);
    for (std::size_t s = 0; s < stride; ++s) {
        float* stream = streams.data() + s * per_stream;
        for (std::size_t n = offset + s, m = 0; n < used; n += stride, ++m)
            stream[m] = r.pending[n];
    }
    // Where tap k of the first output of a group lies among the streams.
    at.resize(taps);
    for (std::size_t k = 0, s = 0, m = 0; k < taps; ++k) {
        at[k] = s * per_stream + m;
        if (++s == stride) {
            s = 0;
            ++m;
        }
    }
    sums.resize(count);
    sum_strided(streams.data(), at.data(), r.filter_bank.data(), taps, count, sums.data());
    for (const float y : sums)
        out.push_back(to_pcm16(y));
}

// Several groups at once keep the additions of independent sums overlapping. Each lane's sum runs
// over its own taps in order, one float multiply then one float add (the file is built without
// contraction); the zero taps around them add +0 or −0, which leaves a sum unchanged and cannot
// make −0 of +0. With a non-finite input 0 × x is not 0, so such input never comes here.
constexpr std::size_t kGroupsAtOnce = 4;

// The groups' pointers and sums are named one by one so that the sums stay in registers.
SORVENDA_VECTOR_CLONES void sum_groups(const float* const* tables, const float* const* inputs,
                                       std::size_t span, float* sums) {
    static_assert(kGroupsAtOnce == 4);
    const float* t0 = tables[0];
    const float* t1 = tables[1];
    const float* t2 = tables[2];
    const float* t3 = tables[3];
    const float* x0 = inputs[0];
    const float* x1 = inputs[1];
    const float* x2 = inputs[2];
    const float* x3 = inputs[3];
    LaneFloats a0 = {};
    LaneFloats a1 = {};
    LaneFloats a2 = {};
    LaneFloats a3 = {};
    for (std::size_t k = 0; k < span; ++k) {
        const std::size_t row = k * kGroupLanes;
        LaneFloats r0;
        std::memcpy(&r0, t0 + row, sizeof r0);
        a0 += r0 * x0[k];
        LaneFloats r1;
        std::memcpy(&r1, t1 + row, sizeof r1);
        a1 += r1 * x1[k];
        LaneFloats r2;
        std::memcpy(&r2, t2 + row, sizeof r2);
        a2 += r2 * x2[k];
        LaneFloats r3;
        std::memcpy(&r3, t3 + row, sizeof r3);
        a3 += r3 * x3[k];
    }
    std::memcpy(sums, &a0, sizeof a0);
    std::memcpy(sums + kGroupLanes, &a1, sizeof a1);
    std::memcpy(sums + 2 * kGroupLanes, &a2, sizeof a2);
    std::memcpy(sums + 3 * kGroupLanes, &a3, sizeof a3);
}

SORVENDA_VECTOR_CLONES bool all_finite(const float* x, std::size_t n) {
    int bad = 0;
    for (std::size_t i = 0; i < n; ++i)
        bad |= static_cast<int>(!(x[i] - x[i] == 0.0f));
    return bad == 0;
}

// Emits from `produced` on, group by group, every output that the group tables give the same as
// the output loop. A group whose outputs are only partly due (the first is already out, or the
// last's input is still missing) runs on a copy of its input with zeros for what is not there;
// only its due outputs are kept.
void emit_grouped(ImportResampler& r, std::vector<std::int16_t>& out, bool flushing,
                  std::int64_t input_end) {
    const std::uint32_t rate = r.rate_hz;
    const std::int64_t w = r.half_width;
    const std::int64_t pending_end = r.pending_start + static_cast<std::int64_t>(r.pending.size());
    // The first output whose last input is not pending: its input index exceeds pending_end − W
    // − 1.
    const std::int64_t last_input = pending_end - w - 1;
    if (last_input < 0)
        return;
    auto end = static_cast<std::uint64_t>(
        ((last_input + 1) * std::int64_t{kImportTargetRateHz} - 15 + rate - 1) / rate);
    if (flushing) {
        if (input_end <= 0)
            return;
        end = std::min<std::uint64_t>(
            end, static_cast<std::uint64_t>(
                     (input_end * std::int64_t{kImportTargetRateHz} + rate - 1) / rate));
    }
    end = std::min<std::uint64_t>(end, static_cast<std::uint64_t>(kExactTimes / r.ratio));
    if (end <= r.produced || !all_finite(r.pending.data(), r.pending.size()))
        return;

    const std::size_t span = r.group_span;
    const std::uint32_t step = std::gcd(r.cycle_outputs, kGroupLanes);
    thread_local std::vector<float> copies;
    copies.resize(kGroupsAtOnce * span);
    const float* tables[kGroupsAtOnce];
    const float* inputs[kGroupsAtOnce];
    std::uint64_t firsts[kGroupsAtOnce];
    alignas(64) float sums[kGroupsAtOnce * kGroupLanes];
    out.reserve(out.size() + static_cast<std::size_t>(end - r.produced));
    std::uint64_t n = r.produced;
    while (n < end) {
        std::size_t groups = 0;
        for (std::uint64_t first = n & ~std::uint64_t{kGroupLanes - 1};
             groups < kGroupsAtOnce && first < end; first += kGroupLanes, ++groups) {
            const std::size_t q = static_cast<std::size_t>(first % r.cycle_outputs) / step;
            tables[groups] = r.group_taps.data() + q * span * kGroupLanes;
            firsts[groups] = first;
            const std::int64_t base = output_input(first, rate) - w + 1;
            if (base >= r.pending_start && base + static_cast<std::int64_t>(span) <= pending_end) {
                inputs[groups] = r.pending.data() + (base - r.pending_start);
                continue;
            }
            float* copy = copies.data() + groups * span;
            for (std::size_t k = 0; k < span; ++k) {
                const std::int64_t at = base + static_cast<std::int64_t>(k);
                copy[k] = at >= r.pending_start && at < pending_end
                              ? r.pending[static_cast<std::size_t>(at - r.pending_start)]
                              : 0.0f;
            }
            inputs[groups] = copy;
        }
        for (std::size_t g = groups; g < kGroupsAtOnce; ++g) {
            tables[g] = tables[0];
            inputs[g] = inputs[0];
        }
        sum_groups(tables, inputs, span, sums);
        for (std::size_t g = 0; g < groups; ++g) {
            const std::uint64_t stop = std::min<std::uint64_t>(firsts[g] + kGroupLanes, end);
            for (; n < stop; ++n)
                out.push_back(to_pcm16(sums[g * kGroupLanes + (n - firsts[g])]));
        }
    }
    r.produced = n;
}

}  // namespace

void emit_resampled(ImportResampler& r, std::vector<std::int16_t>& out, bool flushing,
                    std::int64_t input_end) {
    const std::int64_t w = r.half_width;
    const std::size_t taps = 2 * static_cast<std::size_t>(r.half_width);
    const std::int64_t pending_end = r.pending_start + static_cast<std::int64_t>(r.pending.size());
    const float* phases[kLanes];
    const float* inputs[kLanes];
    float sums[kLanes];
    const double whole_ratio = std::floor(r.ratio);
    if (whole_ratio == r.ratio && whole_ratio >= 2) {
        // Outputs whose inputs are all pending: o × R + W < pending_end, and before the end of the
        // input when flushing.
        const auto stride = static_cast<std::int64_t>(whole_ratio);
        const auto floor_div = [stride](std::int64_t a) {
            return a >= 0 ? a / stride : -((-a + stride - 1) / stride);
        };
        std::int64_t last = floor_div(pending_end - w - 1);
        if (flushing)
            last = std::min(last, floor_div(input_end - 1));
        const std::int64_t first = static_cast<std::int64_t>(r.produced);
        if (last >= first) {
            const auto count =
                static_cast<std::size_t>(last - first + 1) / kStridedLanes * kStridedLanes;
            if (count > 0) {
                thread_local std::vector<float> streams;
                thread_local std::vector<std::size_t> at;
                thread_local std::vector<float> strided_sums;
                emit_strided(r, static_cast<std::size_t>(stride),
                             static_cast<std::size_t>(first * stride - w + 1 - r.pending_start),
                             count, streams, at, strided_sums, out);
                r.produced += count;
            }
        }
    }
    // What the streams leave, or every output at other rates.
    if (r.group_span > 0)
        emit_grouped(r, out, flushing, input_end);
    for (bool more = true; more;) {
        std::size_t n = 0;
        while (n < kLanes) {
            const double t = static_cast<double>(r.produced + n) * r.ratio;
            if (flushing && t >= static_cast<double>(input_end)) {
                more = false;
                break;
            }
            // t ≥ 0, so truncation is the floor, and the phase rounds half up as std::round.
            auto i = static_cast<std::int64_t>(t);
            const double scaled = (t - static_cast<double>(i)) * 512.0;
            auto p = static_cast<std::uint32_t>(scaled);
            if (scaled - static_cast<double>(p) >= 0.5)
                ++p;
            if (p == kResamplerPhases) {
                p = 0;
                ++i;
            }
            if (i + w >= pending_end) {
                more = false;
                break;
            }
            phases[n] = r.filter_bank.data() + p * taps;
            inputs[n] = r.pending.data() + (i - w + 1 - r.pending_start);
            ++n;
        }
        if (n == kLanes) {
            if (std::all_of(phases + 1, phases + kLanes,
                            [&](const float* p) { return p == phases[0]; }))
                dot_lanes_one_phase<kLanes>(phases[0], inputs, taps, sums);
            else
                dot_lanes<kLanes>(phases, inputs, taps, sums);
        } else {
            for (std::size_t j = 0; j < n; ++j)
                dot_lanes<1>(phases + j, inputs + j, taps, sums + j);
        }
        for (std::size_t j = 0; j < n; ++j)
            out.push_back(to_pcm16(sums[j]));
        r.produced += n;
    }
}

void resample_block(ImportResampler& r, std::span<const float> samples,
                    std::vector<std::int16_t>& out) {
    if (r.passthrough) {
        out.reserve(out.size() + samples.size());
        for (const float s : samples)
            out.push_back(to_pcm16(s));
        r.produced += samples.size();
        return;
    }
    r.pending.insert(r.pending.end(), samples.begin(), samples.end());
    emit_resampled(r, out, false, 0);

    // Keep only what the next output needs: its first input is floor(produced × ratio) − W + 1.
    const auto next_first =
        static_cast<std::int64_t>(std::floor(static_cast<double>(r.produced) * r.ratio)) -
        static_cast<std::int64_t>(r.half_width) + 1;
    if (next_first > r.pending_start) {
        const auto drop = std::min<std::uint64_t>(
            static_cast<std::uint64_t>(next_first - r.pending_start), r.pending.size());
        r.pending.erase(r.pending.begin(), r.pending.begin() + static_cast<std::ptrdiff_t>(drop));
        r.pending_start += static_cast<std::int64_t>(drop);
    }
}

void flush_import_resampler(ImportResampler& r, std::vector<std::int16_t>& out) {
    if (r.passthrough)
        return;
    const std::int64_t input_end = r.pending_start + static_cast<std::int64_t>(r.pending.size());
    r.pending.insert(r.pending.end(), r.half_width + 1, 0.0f);
    emit_resampled(r, out, true, input_end);
}

}  // namespace sorvenda::audio_import
