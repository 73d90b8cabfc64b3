/*
 * Takes a snapshot of the full job in a processing slot, estimates how long it still needs and
 * writes both as JSON. processing_status reads the job under its locks, brings its pause
 * bookkeeping up to date and passes the state's numbers to stage_list and remaining_time, which
 * touch no shared state. The pause fields in the job's state carry over from call to call, so a
 * poll also writes. processing_busy goes through the same function and so updates them too.
 */
#include "processing/status.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include <nlohmann/json.hpp>

#include "base/float_text.h"

namespace sorvenda::processing {

namespace {

// Casting a double that does not fit the integer is undefined, so NaN becomes 0 and values out of
// range go to the nearest end.
std::int64_t round_seconds(double value) {
    const double rounded = std::round(value);  // halves away from zero
    if (std::isnan(rounded))
        return 0;
    // The literal rounds to 2^63 as a double, the first value that no longer fits, hence >= and
    // not >.
    if (rounded >= 9.223372036854775807e18)
        return std::numeric_limits<std::int64_t>::max();
    if (rounded <= -9.223372036854775808e18)
        return std::numeric_limits<std::int64_t>::min();
    return static_cast<std::int64_t>(rounded);
}

// A sum overflows only when both operands have the same sign, so the sign of b alone tells which
// end was passed.
std::int64_t saturating_add(std::int64_t a, std::int64_t b) {
    std::int64_t sum = 0;
    if (__builtin_add_overflow(a, b, &sum))
        return b > 0 ? std::numeric_limits<std::int64_t>::max()
                     : std::numeric_limits<std::int64_t>::min();
    return sum;
}

// A difference overflows only when the signs differ: a negative b means the result was too large,
// as in 0 minus the minimum, which gives the maximum.
std::int64_t saturating_sub(std::int64_t a, std::int64_t b) {
    std::int64_t diff = 0;
    if (__builtin_sub_overflow(a, b, &diff))
        return b < 0 ? std::numeric_limits<std::int64_t>::max()
                     : std::numeric_limits<std::int64_t>::min();
    return diff;
}

// Stages before the current one are reported done at 1.0 and later ones pending at 0, so only the
// running stage's own progress is used.
std::vector<StageProgress> stage_list(ProcessingStage stage, float p0, float p1, float p2) {
    using S = ProcessingStage;
    using St = StageState;
    switch (stage) {
        case S::Transcription:
            return {{S::Transcription, St::Running, p0},
                    {S::SpeakerAttribution, St::Pending, 0},
                    {S::Minutes, St::Pending, 0}};
        case S::SpeakerAttribution:
            return {{S::Transcription, St::Done, 1.0f},
                    {S::SpeakerAttribution, St::Running, p1},
                    {S::Minutes, St::Pending, 0}};
        case S::Minutes:
            return {{S::Transcription, St::Done, 1.0f},
                    {S::SpeakerAttribution, St::Done, 1.0f},
                    {S::Minutes, St::Running, p2}};
    }
    return {};
}

}  // namespace

// Adds the rest of the current stage to the full cost of the later ones, both scaled from the
// audio length unless transcription has run long enough to measure its speed.
std::optional<RemainingTime> remaining_time(ProcessingStage stage, float p0, float p1, float p2,
                                            std::int64_t audio_seconds, bool minutes_expected,
                                            bool speakers_expected, std::int64_t elapsed,
                                            std::int64_t elapsed_seconds) {
    const double d = static_cast<double>(std::max<std::int64_t>(audio_seconds, 0));
    // One hour of audio gives m = 910 and s = 570; a stage that is not expected adds 0.
    const std::int64_t m = minutes_expected ? round_seconds(d * 0.25279421433267585) : 0;
    const std::int64_t s = speakers_expected ? round_seconds(d * 0.15833333333333333) : 0;
    const auto exact = [](std::int64_t t) -> std::optional<RemainingTime> {
        if (t > 0)
            return RemainingTime{t, t};
        return std::nullopt;
    };
    switch (stage) {
        case ProcessingStage::Transcription: {
            // std::clamp would let NaN through, so it is tested first.
            const double p = std::isnan(p0) ? 0.0 : std::clamp(static_cast<double>(p0), 0.0, 1.0);
            if (p >= 1.0)
                return exact(round_seconds(static_cast<double>(s) + static_cast<double>(m)));
            std::int64_t low = 0;
            std::int64_t high = 0;
            // The measured speed counts only after a minute and 3 percent, which also keeps p off
            // zero in the division. With 300 seconds elapsed at 0.25, r is 900 and the range 765
            // to 1170.
            if (elapsed >= 60 && p >= 0.03) {
                const double r = static_cast<double>(elapsed_seconds) / p * (1.0 - p);
                low = round_seconds(r * 0.85);
                high = round_seconds(r * 1.3);
            } else {
                // Too early to measure: an hour of audio at progress 0 gives 2580 to 8160, before
                // the later stages are added.
                low = round_seconds((1.0 - p) * (d * 0.7166666666666667));
                high = round_seconds((1.0 - p) * (d * 2.2666666666666666));
            }
            high = std::max(low, high);
            const std::int64_t later = saturating_add(s, m);
            return RemainingTime{saturating_add(later, low), saturating_add(later, high)};
        }
        case ProcessingStage::SpeakerAttribution: {
            const double p = static_cast<double>(p1);
            // With m = 910, s = 570 and half the stage done this is 1195. A NaN progress rounds to
            // 0, and exact then gives no estimate.
            const std::int64_t t =
                round_seconds(static_cast<double>(m) + static_cast<double>(s) * (1.0 - p));
            return exact(t);
        }
        case ProcessingStage::Minutes: {
            const std::int64_t t =
                round_seconds(static_cast<double>(m) * (1.0 - static_cast<double>(p2)));
            return exact(t);
        }
    }
    return std::nullopt;
}

// The slot is locked before the job's mutex, and both stay held until the return; code that needs
// both must keep this order.
std::optional<ProcessingStatus> processing_status(ProcessingSlot& slot, std::int64_t now) {
    auto guard = slot.lock();
    if (!*guard || !guard->value().job || !guard->value().job->kind.is_full())
        return std::nullopt;
    ProcessingJob& job = *guard->value().job;
    std::scoped_lock lock(job.mutex);
    const bool paused = job.pause_source && job.pause_source();
    ProcessingJob::State& state = job.state;
    // A pause counts from the first call that sees it. Started at 100 and seen paused at 150, the
    // job shows 50 elapsed at 170; seen running at 180, it has paused_total 30 and still shows 50.
    if (paused && !state.paused_since) {
        state.paused_since = now;
    } else if (!paused && state.paused_since) {
        // The floor of 0 keeps a clock set back from shrinking the total.
        state.paused_total += std::max<std::int64_t>(now - *state.paused_since, 0);
        state.paused_since.reset();
    }
    // paused_since is set whenever paused is true, by the branch above.
    const std::int64_t current_pause =
        paused ? std::max<std::int64_t>(now - *state.paused_since, 0) : 0;
    const std::int64_t elapsed = saturating_sub(
        saturating_sub(saturating_sub(now, job.started_at), state.paused_total), current_pause);
    const std::int64_t elapsed_seconds = std::max<std::int64_t>(elapsed, 0);
    ProcessingStatus status;
    status.meeting_id = job.meeting_id;
    status.stages = stage_list(state.stage, state.transcription_progress, state.speaker_progress,
                               state.minutes_progress);
    status.elapsed_seconds = elapsed_seconds;
    // Both forms go in: the raw elapsed decides whether the speed can be measured, the clamped one
    // feeds the calculation.
    status.remaining = remaining_time(
        state.stage, state.transcription_progress, state.speaker_progress, state.minutes_progress,
        job.audio_seconds, job.minutes_expected, job.speakers_expected, elapsed, elapsed_seconds);
    status.cancelling = state.cancelling;
    status.paused = paused;
    return status;
}

bool processing_busy(const ProcessingContext& context) {
    if (context.pause_source && context.pause_source())
        return true;
    // Only the presence of a status matters here, and that does not depend on the time.
    const std::int64_t now = context.ports.clock ? context.ports.clock->now() : 0;
    return processing_status(*context.processing_slot, now).has_value();
}

std::string_view stage_state_text(StageState state) {
    switch (state) {
        case StageState::Done:
            return "done";
        case StageState::Running:
            return "running";
        case StageState::Pending:
            return "pending";
        case StageState::Failed:
            return "failed";
    }
    // Reached only by a value outside the enum.
    return "pending";
}

nlohmann::ordered_json serialize_stage_progress(const StageProgress& progress) {
    nlohmann::ordered_json out;
    out["stage"] = store::processing_stage_text(progress.stage);
    out["state"] = stage_state_text(progress.state);
    out["progress"] = base::f32_for_json(progress.progress);
    return out;
}

nlohmann::ordered_json serialize_processing_status(const ProcessingStatus& status) {
    nlohmann::ordered_json out;
    out["meeting_id"] = status.meeting_id;
    // Set before the loop so that an empty list is written as [] and not null.
    out["stages"] = nlohmann::ordered_json::array();
    for (const auto& stage : status.stages)
        out["stages"].push_back(serialize_stage_progress(stage));
    out["elapsed_seconds"] = status.elapsed_seconds;
    if (status.remaining) {
        nlohmann::ordered_json remaining;
        remaining["low_seconds"] = status.remaining->low_seconds;
        remaining["high_seconds"] = status.remaining->high_seconds;
        out["remaining"] = std::move(remaining);
    } else {
        // The key stays present without an estimate, as null.
        out["remaining"] = nullptr;
    }
    out["cancelling"] = status.cancelling;
    out["paused"] = status.paused;
    return out;
}

}  // namespace sorvenda::processing
