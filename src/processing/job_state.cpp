/*
 * Keeps one job's progress, pause record and cancel flag consistent between the job's thread and
 * the threads that watch or cancel it. The reporters turn a stage's calls into changes of the
 * shared state, which is read and written under the job's lock; the cancel flag alone is atomic
 * and read without it. Pauses are noticed by polling, so their recorded length is as exact as the
 * polls are frequent.
 */
#include "processing/job_state.h"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

namespace sorvenda::processing {

namespace {

float clamp01(float value) {
    return std::clamp(value, 0.0f, 1.0f);
}

}  // namespace

void raise_progress(float& stored, float value) {
    if (std::isnan(value))
        return;
    // A comparison with NaN is false, so without the first test a stored NaN would never be
    // replaced.
    if (std::isnan(stored) || value > stored)
        stored = value;
}

bool poll_paused(ProcessingJob& job) {
    const std::int64_t now = job.clock ? job.clock->now() : 0;
    std::scoped_lock lock(job.mutex);
    const bool paused = job.pause_source && job.pause_source();
    if (paused && !job.state.paused_since) {
        job.state.paused_since = now;
    } else if (!paused && job.state.paused_since) {
        // A pause first seen at 100 and found over at 130 adds 30 seconds; if the clock was set
        // back to 90 meanwhile, it adds 0, not -10.
        job.state.paused_total += std::max<std::int64_t>(now - *job.state.paused_since, 0);
        job.state.paused_since.reset();
    }
    return paused;
}

void mark_cancel_requested(ProcessingJob& job) {
    job.cancel_requested.store(true);
    // The caller's lock matters here: without it the flag could change between a waiter's test and
    // its sleep, and this wake would be lost.
    job.cancel_changed.notify_all();
}

void wait_for_cancel(ProcessingJob& job, std::chrono::milliseconds at_most) {
    std::unique_lock lock(job.mutex);
    job.cancel_changed.wait_for(lock, at_most, [&] { return job.cancel_requested.load(); });
}

WaitResult wait_while_paused(ProcessingJob& job) {
    for (;;) {
        // Polled before the cancel test, so the pause record is current even when the wait ends in
        // a cancel. The poll has released the lock by the time wait_for_cancel takes it again.
        const bool paused = poll_paused(job);
        if (job.cancel_requested.load())
            return WaitResult::Cancelled;
        if (!paused)
            return WaitResult::Go;
        wait_for_cancel(job, job.pause_poll);
    }
}

float minutes_progress(ProcessingJob& job) {
    std::scoped_lock lock(job.mutex);
    return job.state.minutes_progress;
}

void TranscriptionReporter::report(float fraction) {
    if (std::isnan(fraction))
        return;
    // Maps the fraction of one part onto the whole stage: with offset 0.5 and scale 0.5, a report
    // of 0.5 gives 0.75, and 1.2 counts as 1.0 and gives 1.0.
    const float value = clamp01(clamp01(fraction) * scale_ + offset_);
    std::scoped_lock lock(job_.mutex);
    raise_progress(job_.state.transcription_progress, value);
}
bool JobReporter::cancel_requested() {
    return job_.cancel_requested.load();
}
bool JobReporter::paused() {
    return poll_paused(job_);
}
void JobReporter::wait_for_cancel(std::chrono::milliseconds at_most) {
    // The qualified name is needed, since the member of the same name hides the free function.
    processing::wait_for_cancel(job_, at_most);
}

void SpeakerReporter::report(float fraction) {
    if (std::isnan(fraction))
        return;
    std::scoped_lock lock(job_.mutex);
    raise_progress(job_.state.speaker_progress, clamp01(fraction));
}

void MinutesReporter::report(float fraction) {
    if (std::isnan(fraction))
        return;
    std::scoped_lock lock(job_.mutex);
    raise_progress(job_.state.minutes_progress, clamp01(fraction));
}

void wait_until_ended(ProcessingJob& job) {
    std::unique_lock lock(job.mutex);
    // The predicate returns at once for a job that ended before the call, and guards against
    // spurious wakes.
    job.ended_changed.wait(lock, [&] { return job.state.ended; });
}

std::string_view stage_display_name(ProcessingStage stage) {
    switch (stage) {
        case ProcessingStage::Transcription:
            return "文字起こし";
        case ProcessingStage::SpeakerAttribution:
            return "話し手の区別";
        case ProcessingStage::Minutes:
            return "議事録";
    }
    return "文字起こし";
}

JobOutcome outcome_of_work_error(const ports::WorkError& error, ProcessingStage stage) {
    switch (error.kind()) {
        case ports::WorkError::Kind::NotReady:
            return JobOutcome::failed(stage,
                                      fmt::format("{}の AI モデルのダウンロードが、まだ準備中です",
                                                  stage_display_name(stage)));
        case ports::WorkError::Kind::Failed:
            return JobOutcome::failed(stage, error.failed_text());
        case ports::WorkError::Kind::DiskFull:
            return JobOutcome::failed(stage, std::string(kDiskFullRetryText));
        case ports::WorkError::Kind::Cancelled:
            return JobOutcome::cancelled();
    }
    return JobOutcome::cancelled();
}

}  // namespace sorvenda::processing
