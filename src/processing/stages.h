#pragma once
// The stages of a full job and the completion of its meeting, run on the job's thread.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "meeting_core/transcript/line.h"
#include "meeting_core/transcript/stage.h"
#include "ports/service_ports.h"
#include "processing/job_state.h"
#include "store/minutes_rows.h"
#include "store/store.h"

namespace sorvenda::processing {

// What the stages use of the core: its store and its ports, never the slot, the runner or the
// queue. The job makes one from its own context for the length of a run.
struct StageContext {
    const store::MeetingStore& store;
    const ports::ServicePorts& ports;
};

// The sentence with the cause, or the full-disk text.
std::string failure_text(std::string_view sentence, const store::StoreError& error);
std::string failure_text(std::string_view sentence, const base::IoError& error);

// The data folder `data_dir` (the core's held path) when it was removed while the program ran,
// named as the system last knew it, or moved away from `named` (its path when the core started;
// empty: not known), named so: where the user keeps it, and where the next start looks. None
// while it is there.
std::optional<std::string> gone_data_folder(const std::filesystem::path& data_dir,
                                            const std::filesystem::path& named = {});
// What a job that met a removed data folder says instead of the failure it met: nothing of the
// meeting is left to read, and what the user can do.
std::string data_folder_gone_text(std::string_view folder);

// How the transcription progress is divided: echo removal first, weighted as 2 % of the own
// voice's duration and run only when both voices hold a sample, then the own voice, then the
// remote voice, each by its duration. The data bytes are wav_data_bytes of the recordings.
struct TranscriptionShares {
    bool echo_runs = false;
    float echo = 0;
    float own = 0;
    float remote = 0;

    bool operator==(const TranscriptionShares&) const = default;
};
TranscriptionShares transcription_shares(std::uint64_t own_data_bytes,
                                         std::uint64_t remote_data_bytes);

// Removes the "work" folder inside the meeting's real folder; a meeting folder or "work" that is a
// link is left as it is, never removed through. Failures are ignored.
void remove_work_folder_below(const std::filesystem::path& meeting_folder);

// None: the stage is done (or was cached) and the run goes on; else the outcome that ends it.
std::optional<JobOutcome> run_transcription_stage(const StageContext& context, ProcessingJob& job,
                                                  const std::filesystem::path& meeting_folder);

// The voice spans for assembly (possibly none), or the outcome that ends the run.
std::expected<std::vector<transcript::VoiceSpan>, JobOutcome> run_speaker_stage(
    const StageContext& context, ProcessingJob& job, const std::filesystem::path& meeting_folder);

// The meeting's transcript from its transcription cache and `spans`; none when no transcription
// is cached. An unreadable timing file is the store's file error.
std::expected<std::optional<std::vector<transcript::TranscriptLine>>, store::StoreError>
build_transcript_lines(const store::MeetingStore& store, std::int64_t meeting_id,
                       const std::filesystem::path& meeting_folder,
                       const std::vector<transcript::VoiceSpan>& spans);

// No minutes for a transcript without lines; else the built minutes or the ending outcome.
std::expected<std::optional<store::BuiltMinutes>, JobOutcome> run_minutes_stage(
    const StageContext& context, ProcessingJob& job,
    const std::vector<transcript::TranscriptLine>& lines);

std::expected<store::BuiltMinutes, JobOutcome> make_minutes(
    const store::MeetingStore& store, const ports::ServicePorts& ports, ProcessingJob& job,
    const std::vector<transcript::TranscriptLine>& lines, const minutes::MinutesSpec& spec);

// The caller holds `job.mutex` (`held` proves it) across this call, so that a cancel request
// and the completion exclude each other.
JobOutcome complete_meeting(ProcessingJob& job, const std::scoped_lock<std::mutex>& held,
                            const store::MeetingStore& store,
                            const std::vector<transcript::TranscriptLine>& lines,
                            const std::optional<store::BuiltMinutes>& built,
                            const ports::ServicePorts& ports);

}  // namespace sorvenda::processing
