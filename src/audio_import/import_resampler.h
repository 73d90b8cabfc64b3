#pragma once
// Turns the mono float stream of an imported file into the program's internal format, 16 kHz
// signed 16-bit PCM, with a band-limited windowed-sinc interpolator (512 filter phases, cut-off at
// 90 % of the lower Nyquist frequency, no delay: output n stands for input time n × ratio).
// A 16 kHz source passes through unfiltered.
//
// Pure computation: no I/O, no locks. One resampler per import, used from one thread at a time.
// Memory does not grow with the stream: `pending` holds at most one block and about 2W samples.

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <vector>

namespace sorvenda::audio_import {

inline constexpr std::uint32_t kImportTargetRateHz = 16000;
inline constexpr std::uint32_t kResamplerPhases = 512;
// Source rates outside this range are refused: a rate of 0 would never advance the output, and an
// absurd one would make the filter bank gigabytes large.
inline constexpr std::uint32_t kMinSourceRateHz = 1;
inline constexpr std::uint32_t kMaxSourceRateHz = 768000;

struct ImportResampler {
    double ratio = 1.0;  // source rate ÷ 16,000
    bool passthrough = false;
    std::uint32_t half_width = 0;  // W: input samples looked at on either side of an output
    // kResamplerPhases × 2W taps, phase after phase; every phase sums to 1.
    std::vector<float> filter_bank;
    std::vector<float> pending;      // input samples still needed
    std::int64_t pending_start = 0;  // input index of pending[0]
    std::uint64_t produced = 0;      // output samples emitted so far
    std::uint32_t rate_hz = 0;
    // The taps of kGroupLanes consecutive outputs, the first a multiple of kGroupLanes, laid out
    // input by input: row r holds, for each output, its tap for input r of the group (0 where the
    // output does not look at it), so that one vector of outputs takes each input with one load.
    // The phases repeat every `cycle_outputs` outputs; one table per group start within the cycle,
    // `group_span` rows each, made once per import (at most 4 MiB; 74 KiB at 44.1 kHz). Empty when
    // they would be larger for the rate: its outputs then take the one-by-one loop.
    std::uint32_t cycle_outputs = 0;
    std::uint32_t group_span = 0;
    std::vector<float> group_taps;
};

inline constexpr std::uint32_t kGroupLanes = 16;

// The source rate lies outside kMinSourceRateHz … kMaxSourceRateHz. The import reports it as
// undecodable input with text() as the detail.
struct UnsupportedSampleRate {
    std::uint32_t rate_hz = 0;
    std::string text() const;
    bool operator==(const UnsupportedSampleRate&) const = default;
};

std::expected<ImportResampler, UnsupportedSampleRate> new_import_resampler(
    std::uint32_t source_rate_hz);

// Consumes the samples and appends to `out` every output sample they make possible.
// `out` belongs to the caller, who empties it.
void resample_block(ImportResampler& resampler, std::span<const float> samples,
                    std::vector<std::int16_t>& out);

// Called once after the last block: appends the remaining output samples. In all, N input samples
// give ceil(N × 16000 ÷ rate) outputs (N for a pass-through stream).
void flush_import_resampler(ImportResampler& resampler, std::vector<std::int16_t>& out);

// The inner loop of the two above. When flushing, stops at the first output whose time reaches
// `input_end` (the number of input samples given in all).
void emit_resampled(ImportResampler& resampler, std::vector<std::int16_t>& out, bool flushing,
                    std::int64_t input_end);

// Clamps to [−1, 1], scales by 32767 and rounds half away from zero. NaN gives 0.
std::int16_t pcm16_from_float(float value);

}  // namespace sorvenda::audio_import
