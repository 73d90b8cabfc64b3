/*
 * Runs one minutes job against a language model server that it starts as a child process and talks
 * to over loopback HTTP. run_minutes_llm_job finds the files, picks a port, starts the child,
 * waits for its health answer and then hands a chat client to run_minutes_job. The readiness wait,
 * the chat client and the guard share one LlmServerProcess by reference. Cancel, pause and an
 * early exit are handled in watch_llm_server, which is called both between readiness passes and
 * through the watch given to each chat request.
 */
#include "minutes_llm/server_job.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cerrno>
#include <filesystem>
#include <string>
#include <system_error>

#include <fmt/format.h>

#include "base/errors.h"
#include "base/folder_fd.h"
#include "base/log.h"
#include "base/unique_fd.h"
#include "minutes_llm/notes.h"

namespace sorvenda::minutes_llm {
namespace {

// A path as the user can find it: one through the held data folder by that folder's path now.
std::string shown_path(const std::filesystem::path& path) {
    auto outside = base::outside_path(path);
    return (outside ? *outside : path).string();
}

constexpr base::Logger kLog{"minutes_llm"};

using ports::WorkError;
using Clock = std::chrono::steady_clock;

// The error_code form does not throw for a failed lookup: a missing file or a folder that cannot
// be searched just gives false.
bool exists_as_regular_file(const std::filesystem::path& path) {
    std::error_code ec;
    return std::filesystem::is_regular_file(path, ec);
}

class ReporterProgress final : public ProgressSink {
  public:
    explicit ReporterProgress(ports::StageReporter& reporter) : reporter_(reporter) {}
    void report(float fraction) override { reporter_.report(fraction); }

  private:
    ports::StageReporter& reporter_;
};

// Lets a running HTTP request go through the same cancel, pause and exit checks as the readiness
// wait. It holds references only, so it must not outlive the server or the reporter.
class ServerCallWatch final : public RequestWatch {
  public:
    ServerCallWatch(LlmServerProcess& server, ports::StageReporter& reporter)
        : server_(server), reporter_(reporter) {}
    std::expected<bool, WorkError> watch() override {
        return watch_llm_server(
            server_, [this] { return reporter_.cancel_requested(); },
            [this] { return reporter_.paused(); });
    }

  private:
    LlmServerProcess& server_;
    ports::StageReporter& reporter_;
};

// Sends each request to the job's server with a fresh watch. Server, reporter and timings are
// references to objects that the job keeps until the last request is done.
class ServerChatClient final : public ChatClient {
  public:
    ServerChatClient(LlmServerProcess& server, ports::StageReporter& reporter,
                     const ServerTimings& timings)
        : server_(server), reporter_(reporter), timings_(timings) {}

    std::expected<std::string, WorkError> chat_completion(std::string_view system_text,
                                                          std::string_view user_text,
                                                          std::uint32_t max_tokens) override {
        ServerCallWatch watch(server_, reporter_);
        return request_chat_completion(server_.port, system_text, user_text, max_tokens, watch,
                                       timings_.http, timings_.chat_read_budget);
    }

  private:
    LlmServerProcess& server_;
    ports::StageReporter& reporter_;
    const ServerTimings& timings_;
};

// Stops the server on every way out of the job once it has started.
class ServerGuard {
  public:
    explicit ServerGuard(LlmServerProcess& server) : server_(server) {}
    ~ServerGuard() { stop_llm_server(server_); }
    ServerGuard(const ServerGuard&) = delete;
    ServerGuard& operator=(const ServerGuard&) = delete;

  private:
    LlmServerProcess& server_;
};

// Polls /health until it answers 200. Every pass first watches the server, so a cancel or an
// exited process ends the wait at once instead of running into the time-out.
std::expected<void, WorkError> wait_until_ready(LlmServerProcess& server,
                                                ports::StageReporter& reporter,
                                                const ServerTimings& timings) {
    const auto cancel = [&] { return reporter.cancel_requested(); };
    const auto paused = [&] { return reporter.paused(); };
    // Set back by a second so that, with the default half-second interval, the first unpaused pass
    // probes without waiting.
    auto last_probe = Clock::now() - std::chrono::seconds(1);
    // By the clock, not in passes: a probe that waits out its budget takes seconds, not a pass.
    Clock::duration counted{0};
    // Time since `mark` counts when the watch at its start found the server running.
    auto mark = Clock::now();
    bool running_since_mark = false;
    HealthProbeWatch probe_watch(cancel);
    while (true) {
        auto now_paused = watch_llm_server(server, cancel, paused);
        if (!now_paused)
            return std::unexpected(now_paused.error());
        const auto now = Clock::now();
        // A stretch between two passes counts only if the server ran at both ends. If a pause is
        // seen at one pass and its end at the next, neither the stretch leading into the pause nor
        // the one leading out is counted.
        if (running_since_mark && !*now_paused)
            counted += now - mark;
        mark = now;
        running_since_mark = !*now_paused;
        if (*now_paused) {
            // The result is not needed: a cancel that ends the sleep early is picked up by the
            // watch at the top of the loop.
            reporter.wait_for_cancel(timings.pass);
            continue;
        }
        if (now - last_probe >= timings.probe_interval) {
            last_probe = now;
            auto reply = http_request(server.port, "GET", "/health", std::nullopt,
                                      timings.health_read_budget, probe_watch, timings.http);
            // Only status 200 means ready. Another status or a failed connection is normal while
            // the model loads and leads to another try; of the request errors, only a cancel ends
            // the wait.
            if (reply && reply->status == 200)
                return {};
            if (!reply && reply.error() == WorkError::cancelled())
                return std::unexpected(reply.error());
        }
        // Adds the time the probe itself took and moves `mark` on, so the next pass does not count
        // it again. A probe of two seconds uses up two seconds of the start time-out.
        const auto probed = Clock::now();
        counted += probed - mark;
        mark = probed;
        if (counted > timings.start_timeout)
            return std::unexpected(
                WorkError::failed("議事録の AI モデルが、時間内に起動しませんでした"));
        reporter.wait_for_cancel(timings.pass);
    }
}

}  // namespace

std::expected<std::uint16_t, base::IoError> free_loopback_port() {
    base::UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    // errno is read while the returned error is built, before the socket's destructor runs and
    // could change it.
    if (!fd)
        return std::unexpected(base::IoError::from_errno(errno));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    // Port 0 lets the system choose; getsockname below reads the choice back, in network byte
    // order.
    address.sin_port = 0;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(fd.get(), 1) != 0)
        return std::unexpected(base::IoError::from_errno(errno));
    socklen_t size = sizeof address;
    if (::getsockname(fd.get(), reinterpret_cast<sockaddr*>(&address), &size) != 0)
        return std::unexpected(base::IoError::from_errno(errno));
    return ntohs(address.sin_port);
}

LlmPaths llm_default_paths(const std::filesystem::path& data_folder) {
    const auto base = data_folder / "ai" / "minutes";
    return {base / "llama" / "llama-server", base / "model.gguf"};
}

// Each variable replaces only its own path, so a different model can be used with the default
// program and the other way round.
LlmPaths llm_paths(const recognition::PathSettings& settings) {
    LlmPaths paths = llm_default_paths(settings.data_folder());
    if (auto program = settings.env().get("SORVENDA_LLAMA_EXE"))
        paths.program = *program;
    if (auto model = settings.env().get("SORVENDA_LLAMA_MODEL"))
        paths.model = *model;
    return paths;
}

// "-c" sets the context in tokens, which prompt and answer have to share, and "-np 1" asks for a
// single request slot. The host is the same loopback address on which free_loopback_port found the
// port. Thinking is turned off both by the server option and in the chat template's arguments.
std::vector<std::string> llm_server_arguments(const std::filesystem::path& model,
                                              std::uint16_t port) {
    return {
        "-m",
        model.string(),
        "-t",
        "4",
        "--threads-batch",
        "4",
        "-c",
        "8192",
        "--port",
        std::to_string(port),
        "--host",
        "127.0.0.1",
        "-np",
        "1",
        "--no-webui",
        "--jinja",
        "--reasoning",
        "off",
        "--chat-template-kwargs",
        R"({"enable_thinking":false})",
    };
}

void set_llm_server_paused(LlmServerProcess& server, bool paused) {
    if (auto done = server.child->set_paused(paused); !done)
        kLog.warning("議事録の部品を止める・戻すことができません: {}", done.error().text());
}

std::expected<bool, WorkError> watch_llm_server(LlmServerProcess& server,
                                                const std::function<bool()>& cancel_requested,
                                                const std::function<bool()>& paused) {
    if (cancel_requested()) {
        // Only kills the group; `child` stays set, so that stop_llm_server can still collect the
        // process.
        server.child->close_group();
        return std::unexpected(WorkError::cancelled());
    }
    const bool now_paused = paused();
    if (now_paused != server.paused) {
        // Recorded before the attempt, so a failure is logged once per change of state and not
        // again at every pass.
        server.paused = now_paused;
        set_llm_server_paused(server, now_paused);
    }
    // A stopped server is not examined further.
    if (server.paused)
        return true;
    // A zero wait only asks. The outer value tells whether the asking worked, the inner one
    // whether there is an exit code; a failed query counts as still running.
    if (auto exit = server.child->wait_for_exit(std::chrono::milliseconds(0)); exit && *exit)
        return std::unexpected(WorkError::failed(
            fmt::format("議事録の AI モデルが途中で終わりました（終了コード {}）", **exit)));
    return false;
}

// Does nothing without a child, so a second call is harmless. The kill comes first, because
// waiting on a live server would use up the whole ten seconds.
void stop_llm_server(LlmServerProcess& server) {
    if (!server.child)
        return;
    server.child->close_group();
    // The kill reaches a stopped group too; the wait only collects what is left.
    (void)server.child->wait_for_exit(std::chrono::seconds(10));
    server.child.reset();
    server.paused = false;
}

std::expected<minutes::MinutesContent, WorkError> run_minutes_llm_job(
    const recognition::PathSettings& settings, ports::ChildStarter& starter,
    std::span<const ports::SpeakerLine> lines, const minutes::MinutesSpec& spec, bool want_title,
    ports::StageReporter& reporter, const ServerTimings& timings) {
    const LlmPaths paths = llm_paths(settings);
    // Checked before a port is taken or a process started, so that a model not yet downloaded gets
    // a message of its own, with both places searched.
    if (!exists_as_regular_file(paths.program) || !exists_as_regular_file(paths.model))
        return std::unexpected(WorkError::failed(fmt::format(
            "議事録の AI モデルが、このパソコンにまだありません（探した場所: {} と {}）。設定の「AI モデル」からダウンロードできます",
            shown_path(paths.program), shown_path(paths.model))));
    auto port = free_loopback_port();
    if (!port)
        return std::unexpected(WorkError::failed(
            base::with_io_detail("議事録の AI モデルの使うポートを決められません", port.error())));
    auto command = recognition::outside_command_line(
        {paths.program, llm_server_arguments(paths.model, *port)});
    if (!command)
        return std::unexpected(WorkError::failed(
            base::with_io_detail("議事録の AI モデルを起動できません", command.error())));
    auto child = starter.start({command->program, std::move(command->arguments)},
                               ports::ChildOutput::null_device);
    if (!child)
        return std::unexpected(WorkError::failed(
            base::with_io_detail("議事録の AI モデルを起動できません", child.error())));

    // Starts as not paused. If a pause is already requested, the first watch sees the difference
    // and suspends the new process.
    LlmServerProcess server{std::move(*child), *port, false};
    // Declared after `server` and therefore destroyed before it, so the guard still finds the
    // child on every return below. Returns above this line have no running server to stop.
    ServerGuard guard(server);
    if (auto ready = wait_until_ready(server, reporter, timings); !ready)
        return std::unexpected(ready.error());
    ServerChatClient chat(server, reporter, timings);
    ReporterProgress progress(reporter);
    return run_minutes_job(chat, lines, spec, want_title, progress);
}

std::expected<minutes::MinutesContent, WorkError> LlmMinutesModel::run_minutes_llm_job(
    std::span<const ports::SpeakerLine> lines, const minutes::MinutesSpec& spec, bool want_title,
    ports::StageReporter& reporter) {
    // The namespace is needed: inside the class, the plain name would find this member function
    // instead of the free one.
    return minutes_llm::run_minutes_llm_job(settings_, *starter_, lines, spec, want_title, reporter,
                                            timings_);
}

}  // namespace sorvenda::minutes_llm
