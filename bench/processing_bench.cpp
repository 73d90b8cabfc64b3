// Assembling the transcript of a three-hour meeting (two voices, 6,000 segments, 40 voice-group
// spans, timing records every 20 ms as the capture writes them), and one status poll while a job
// runs. Aims: assembly under 20 ms, the status call under 0.1 ms.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "meeting_core/transcript/assembly.h"
#include "processing/status.h"
#include "recording_files/recording_files.h"

namespace {

using sorvenda::ports::TimingRecord;
using sorvenda::transcript::StageSegment;
using sorvenda::transcript::VoiceSpan;

constexpr std::uint64_t kMeetingMs = 3ull * 3600 * 1000;
constexpr std::size_t kSegmentsPerVoice = 3000;
constexpr std::size_t kSpans = 40;

// Each voice gets one segment per step of 10,800,000 / 3,000 = 3,600 ms, 2,700 ms long with a 900
// ms gap after it. The shift must stay within that gap for the last segment to end inside the
// meeting: with 700 it ends at 10,799,800 ms.
std::vector<StageSegment> segments(std::uint64_t shift_ms) {
    std::vector<StageSegment> out;
    const std::uint64_t step = kMeetingMs / kSegmentsPerVoice;
    for (std::size_t i = 0; i < kSegmentsPerVoice; ++i) {
        const std::uint64_t start = i * step + shift_ms;
        out.push_back({start, start + step * 3 / 4, " 今日の議題について少し話しましょう "});
    }
    return out;
}

// Record i pairs a running sample count with its clock reading in microseconds, both strictly
// rising. The first is 320 samples at clock_start_us + 20,003; the loop includes the meeting's
// last sample, which makes 540,000 records.
std::vector<TimingRecord> timing(std::uint64_t clock_start_us) {
    std::vector<TimingRecord> out;
    constexpr std::uint64_t chunk_samples = 320;  // 20 ms
    for (std::uint64_t samples = chunk_samples; samples <= kMeetingMs * 16;
         samples += chunk_samples)
        out.push_back({clock_start_us + samples * 1'000'000 / 16'000 + 3, samples});
    return out;
}

void BM_AssembleThreeHourMeeting(benchmark::State& state) {
    const auto own = segments(0);
    // The 700 ms shift makes the voices overlap: own speaks from 0 to 2,700 ms, remote from 700 to
    // 3,400 ms, so the lines of the two interleave.
    const auto remote = segments(700);
    std::vector<VoiceSpan> spans;
    const std::uint64_t span_ms = kMeetingMs / kSpans;
    // Spans of 270,000 ms lie end to end over the whole meeting and alternate between groups 0 and
    // 1.
    for (std::size_t i = 0; i < kSpans; ++i)
        spans.push_back({i * span_ms, (i + 1) * span_ms, static_cast<std::uint32_t>(i % 2)});
    const auto own_timing = timing(1'000'000);
    // The remote clock starts 250 ms after the own one, so equal sample counts give different
    // capture times for the two voices.
    const auto remote_timing = timing(1'250'000);
    for (auto _ : state) {
        // Built per run, as the stage builds them from the timing files it has just read.
        const sorvenda::recording_files::ClockLookup own_lookup(own_timing);
        const sorvenda::recording_files::ClockLookup remote_lookup(remote_timing);
        // Captures the lookup by reference, so the lookup has to outlive the assembly call below.
        const sorvenda::transcript::CaptureClockAt own_clock = [&](std::uint64_t p) {
            return own_lookup.at(p);
        };
        const sorvenda::transcript::CaptureClockAt remote_clock = [&](std::uint64_t p) {
            return remote_lookup.at(p);
        };
        // One entry per remote segment, in the same order, since the assembly receives them as
        // parallel vectors.
        std::vector<std::optional<std::uint32_t>> groups;
        groups.reserve(remote.size());
        for (const auto& segment : remote)
            groups.push_back(sorvenda::transcript::group_of_line(segment, spans));
        auto lines = sorvenda::transcript::lines_from_two_voices(own, remote, groups, own_clock,
                                                                 remote_clock);
        benchmark::DoNotOptimize(lines);
    }
}
BENCHMARK(BM_AssembleThreeHourMeeting)->Unit(benchmark::kMillisecond);

class StillClock final : public sorvenda::ports::Clock {
  public:
    std::int64_t now() override { return 1'700'000'100; }
    std::int32_t utc_offset() override { return 32400; }
};

void BM_ProcessingStatusWhileAJobRuns(benchmark::State& state) {
    auto job = std::make_shared<sorvenda::processing::ProcessingJob>();
    job->clock = std::make_shared<StillClock>();
    job->pause_source = [] { return false; };
    job->started_at = 1'700'000'000;
    job->audio_seconds = 10'800;
    job->state.transcription_progress = 0.4f;
    sorvenda::processing::ProcessingSlot slot;
    // The slot is filled once before the loop, so only the status call is timed.
    slot.with([&](auto& s) { s = sorvenda::ports::RunningJob{1, job}; });
    for (auto _ : state) {
        // The same instant StillClock returns, 100 s after started_at, so every iteration works on
        // identical input.
        auto status = sorvenda::processing::processing_status(slot, 1'700'000'100);
        benchmark::DoNotOptimize(status);
    }
}
BENCHMARK(BM_ProcessingStatusWhileAJobRuns)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
