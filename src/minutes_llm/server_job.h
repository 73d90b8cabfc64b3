#pragma once
// The minutes job: every run starts its own llama-server on a free port of 127.0.0.1, waits
// until it answers, writes the minutes against it and stops it again on every way out. The
// server runs in a process group of its own, so that a pause suspends and the end kills every
// process it started. One thread (the processing thread) owns a run from start to end.

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <span>

#include "base/errors.h"
#include "meeting_core/minutes/content.h"
#include "meeting_core/minutes/format.h"
#include "minutes_llm/chat.h"
#include "minutes_llm/http_client.h"
#include "ports/child_process.h"
#include "ports/minutes_model.h"
#include "ports/stage_reporter.h"
#include "ports/work_error.h"
#include "recognition/paths.h"

namespace sorvenda::minutes_llm {

struct LlmPaths {
    std::filesystem::path program;
    std::filesystem::path model;

    friend bool operator==(const LlmPaths&, const LlmPaths&) = default;
};

// "ai/minutes/llama/llama-server" and "ai/minutes/model.gguf" under the data folder.
LlmPaths llm_default_paths(const std::filesystem::path& data_folder);
// SORVENDA_LLAMA_EXE and SORVENDA_LLAMA_MODEL over the defaults; values used unchanged, an empty
// one counts as unset.
LlmPaths llm_paths(const recognition::PathSettings& settings);

// The server's own arguments after the program: twenty, each one argument of its own.
std::vector<std::string> llm_server_arguments(const std::filesystem::path& model,
                                              std::uint16_t port);

// A port of 127.0.0.1 that was free a moment ago: the system's choice for a socket bound to port
// 0, which is closed again at once.
std::expected<std::uint16_t, base::IoError> free_loopback_port();

// The designed intervals; tests shorten them.
struct ServerTimings {
    std::chrono::milliseconds pass{100};  // one pass of the readiness wait; a cancel ends it early
    std::chrono::milliseconds probe_interval{500};
    // Unpaused time on the steady clock, the probes' own time included.
    std::chrono::milliseconds start_timeout{300'000};
    std::chrono::milliseconds health_read_budget = kHealthReadBudget;
    std::chrono::milliseconds chat_read_budget = kChatReadBudget;
    HttpTimings http;
};

// The running server, owned by the job's thread.
struct LlmServerProcess {
    std::unique_ptr<ports::ChildProcess> child;
    std::uint16_t port = 0;
    bool paused = false;  // true while the server's group is stopped
};

// Suspends or resumes every process of the server's group; a failure is one line on standard
// error and nothing more.
void set_llm_server_paused(LlmServerProcess& server, bool paused);

// Between waits and at every read time-out of a chat request: a cancel kills the server and answers
// Cancelled; a change of the pause state is applied; an unpaused server that has exited answers
// Failed with its exit code. The value is the paused flag.
std::expected<bool, ports::WorkError> watch_llm_server(
    LlmServerProcess& server, const std::function<bool()>& cancel_requested,
    const std::function<bool()>& paused);

// Kills the group and waits for the server; nothing of it is left afterwards.
void stop_llm_server(LlmServerProcess& server);

// The whole job, the server stopped before it returns. Fails with Failed (a user text) or
// Cancelled, never NotReady or DiskFull.
std::expected<minutes::MinutesContent, ports::WorkError> run_minutes_llm_job(
    const recognition::PathSettings& settings, ports::ChildStarter& starter,
    std::span<const ports::SpeakerLine> lines, const minutes::MinutesSpec& spec, bool want_title,
    ports::StageReporter& reporter, const ServerTimings& timings = {});

// The MinutesModel port over the data folder and environment of `settings`. Holds no state of
// a run, so it is safe to call from any thread.
class LlmMinutesModel final : public ports::MinutesModel {
  public:
    LlmMinutesModel(recognition::PathSettings settings,
                    std::shared_ptr<ports::ChildStarter> starter, ServerTimings timings = {})
        : settings_(std::move(settings)), starter_(std::move(starter)), timings_(timings) {}

    std::expected<minutes::MinutesContent, ports::WorkError> run_minutes_llm_job(
        std::span<const ports::SpeakerLine> lines, const minutes::MinutesSpec& spec,
        bool want_title, ports::StageReporter& reporter) override;

  private:
    recognition::PathSettings settings_;
    std::shared_ptr<ports::ChildStarter> starter_;
    ServerTimings timings_;
};

}  // namespace sorvenda::minutes_llm
