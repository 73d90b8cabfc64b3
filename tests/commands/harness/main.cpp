// sorvenda-harness: the core as setup builds it, without the window shell, answering page calls
// over loopback HTTP so that end-to-end tests can drive the real command table.
//
//   sorvenda-harness --token T [--update-feed URL --update-key KEY] [--folder-choice DIR]
//
// The update feed, when given, may be plain http on 127.0.0.1 (a test server); the key is the
// base64 of a minisign public-key file. Without them every update check fails as one without an
// endpoint. With a folder choice, the folder dialog answers DIR at once, as a user would choose it;
// the other dialogs stay as they are.
//
// Data folder from SORVENDA_DATA_DIR. Prints "listening on 127.0.0.1:PORT" as its first line, once
// it serves. Serves the embedded page too: the document at /app/, its assets at /assets/….
// Every request needs "Authorization: Bearer T". Stops on SIGTERM, SIGINT or SIGHUP as the desktop
// program ends: a recording is stopped with its files finished, every child group is killed.

#include <httplib.h>
#include <pthread.h>
#include <signal.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <utility>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "ai_parts/manager.h"
#include "ai_parts/readiness.h"
#include "app/core_registry.h"
#include "app/default_ports.h"
#include "app/ending.h"
#include "app/start_core.h"
#include "app/stop_request.h"
#include "app/windows.h"
#include "base/env.h"
#include "base/errors.h"
#include "base/folder_fd.h"
#include "commands/ai_parts_commands.h"
#include "commands/app_handle.h"
#include "commands/dispatch.h"
#include "commands/page_call.h"
#include "commands/states.h"
#include "commands/task_pool.h"
#include "commands/update_commands.h"
#include "context/app_context.h"
#include "context/assets.h"
#include "platform/clock.h"
#include "platform/process_group.h"
#include "platform/process_heap.h"
#include "recording_files/playback.h"
#include "store/store_error.h"
#include "update/update_operations.h"

namespace {

using namespace sorvenda;

class StderrNotifier final : public ports::Notifier {
  public:
    void notify(std::string_view title, std::string_view body) override {
        fmt::print(stderr, "notification: {}: {}\n", title, body);
    }
};

// The folder dialog answered with a folder given beforehand; the other dialogs are the default's.
class ChosenFolderDialogs final : public ports::FileDialogs {
  public:
    ChosenFolderDialogs(std::shared_ptr<ports::FileDialogs> others, std::filesystem::path folder)
        : others_(std::move(others)), folder_(std::move(folder)) {}
    std::expected<std::optional<std::filesystem::path>, ports::WorkError> save_file_dialog(
        std::string_view suggested_name, ports::ExportFormat format) override {
        return others_->save_file_dialog(suggested_name, format);
    }
    std::expected<std::optional<std::filesystem::path>, ports::WorkError> pick_folder_dialog()
        override {
        return ports::refuse_path_not_unicode(folder_);
    }
    std::expected<std::optional<std::filesystem::path>, ports::WorkError> choose_audio_file()
        override {
        return others_->choose_audio_file();
    }

  private:
    std::shared_ptr<ports::FileDialogs> others_;
    std::filesystem::path folder_;
};

// Work handed to the main thread, where the shell dispatches page calls.
class MainQueue {
  public:
    void post(std::function<void()> job) {
        {
            std::scoped_lock lock(mutex_);
            jobs_.push_back(std::move(job));
        }
        wake_.notify_one();
    }
    void stop() {
        {
            std::scoped_lock lock(mutex_);
            stopping_ = true;
        }
        wake_.notify_one();
    }
    // Runs jobs until stop(); jobs still queued then are dropped, which breaks their promises and
    // so frees the requests waiting on them.
    void run() {
        for (;;) {
            std::function<void()> job;
            {
                std::unique_lock lock(mutex_);
                wake_.wait(lock, [&] { return stopping_ || !jobs_.empty(); });
                if (stopping_) {
                    auto dropped = std::move(jobs_);
                    lock.unlock();
                    return;
                }
                job = std::move(jobs_.front());
                jobs_.pop_front();
            }
            job();
        }
    }

  private:
    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::function<void()>> jobs_;  // guarded by mutex_
    bool stopping_ = false;                   // guarded by mutex_
};

// Time depends on the expected token's length only, not on where the given one differs.
bool same_token(std::string_view expected, std::string_view given) {
    unsigned char diff = expected.size() == given.size() ? 0 : 1;
    for (std::size_t i = 0; i < expected.size(); ++i) {
        const unsigned char other = i < given.size() ? static_cast<unsigned char>(given[i]) : 0;
        diff |= static_cast<unsigned char>(expected[i]) ^ other;
    }
    return diff == 0;
}

// cpp-httplib compresses a reply itself for any client that accepts it, at brotli's default
// level: seconds for the page's script and for a large command reply. The page is embedded already
// compressed and everything here crosses the loopback, so the server never compresses; answers
// whether the client takes brotli as it is.
bool take_brotli_acceptance(const httplib::Request& req) {
    const std::string accepted = req.get_header_value("Accept-Encoding");
    const_cast<httplib::Request&>(req).headers.erase("Accept-Encoding");
    return accepted.find("br") != std::string::npos;
}

struct Arguments {
    std::string token;
    std::string update_feed;
    std::string update_key;
    std::string folder_choice;
};

std::optional<Arguments> read_arguments(int argc, char** argv) {
    Arguments args;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string_view flag(argv[i]);
        std::string* slot = flag == "--token"           ? &args.token
                            : flag == "--update-feed"   ? &args.update_feed
                            : flag == "--update-key"    ? &args.update_key
                            : flag == "--folder-choice" ? &args.folder_choice
                                                        : nullptr;
        if (slot == nullptr || !slot->empty())
            return std::nullopt;
        *slot = argv[i + 1];
    }
    if (argc % 2 == 0 || args.token.empty())
        return std::nullopt;
    return args;
}

commands::CallAnswer run_call(MainQueue& main_queue, const commands::CommandHost& host,
                              const std::shared_ptr<commands::AppHandle>& app, std::string command,
                              std::string body) {
    auto promise = std::make_shared<std::promise<commands::CallAnswer>>();
    auto future = promise->get_future();
    // Only the resolver holds the promise: a call dropped unanswered breaks it.
    main_queue.post(
        [&host, app, promise = std::move(promise), command, body = std::move(body)]() mutable {
            commands::CallResolver resolver(
                [promise](commands::CallAnswer answer) { promise->set_value(std::move(answer)); });
            promise.reset();
            commands::PageCall call{command, commands::Payload::from_json_text(body), app,
                                    std::move(resolver)};
            commands::dispatch_command(host, std::move(call));
        });
    try {
        return future.get();
    } catch (const std::future_error&) {
        nlohmann::ordered_json text = commands::command_not_found_text(command);
        return commands::CallAnswer{false, text.dump()};
    }
}

}  // namespace

int main(int argc, char** argv) {
    platform::set_up_process_heap();
    const auto arguments = read_arguments(argc, argv);
    if (!arguments) {
        fmt::print(stderr,
                   "usage: sorvenda-harness --token TOKEN (a token that is not empty) "
                   "[--update-feed URL --update-key KEY] [--folder-choice DIR]\n");
        return 2;
    }
    const std::string* token = &arguments->token;
    const auto data_dir = base::Environment::process().get("SORVENDA_DATA_DIR");
    if (!data_dir) {
        fmt::print(stderr, "SORVENDA_DATA_DIR is not set\n");
        return 2;
    }

    // Blocked before any thread starts, so that only the signal thread takes them.
    sigset_t stop_signals;
    sigemptyset(&stop_signals);
    sigaddset(&stop_signals, SIGTERM);
    sigaddset(&stop_signals, SIGINT);
    sigaddset(&stop_signals, SIGHUP);
    pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);
    // From the first signal on, the start's long steps give up and the end has its deadline; the
    // server, once it runs, is stopped too.
    const app::StopDeadline deadline;
    std::mutex stop_mutex;
    bool stop_taken = false;             // guarded by stop_mutex
    std::function<void()> stop_serving;  // guarded by stop_mutex
    struct StopWaiter {
        std::thread thread;
        ~StopWaiter() {
            // An end without a signal wakes the waiting thread with one of its own.
            if (thread.joinable()) {
                pthread_kill(thread.native_handle(), SIGHUP);
                thread.join();
            }
        }
    } waiting_for_stop{std::thread([&] {
        int signal_number = 0;
        sigwait(&stop_signals, &signal_number);
        app::request_stop();
        std::function<void()> stop;
        {
            std::scoped_lock lock(stop_mutex);
            stop_taken = true;
            stop = std::move(stop_serving);
        }
        if (stop)
            stop();
    })};

    const std::filesystem::path data_path(*data_dir);
    // The folder is taken first, so that the AI parts and the outside programs are reached
    // through the folder held, as the core reaches the rest, wherever it is moved.
    const auto start_failed = [](const store::StoreError& error) {
        fmt::print(stderr, "start of the core failed: {}\n", error.message());
        return 1;
    };
    std::error_code made;
    std::filesystem::create_directories(data_path, made);
    if (made)
        return start_failed(store::StoreError::folder(base::IoError::from_error_code(made)));
    auto lock = app::lock_data_folder(data_path);
    if (!lock)
        return start_failed(store::StoreError::folder(base::IoError::other(lock.error())));
    auto held = base::held_folder_path(lock->get());
    if (!held)
        return start_failed(store::StoreError::folder(held.error()));
    auto registry = std::make_shared<app::CoreRegistry>();
    // No shipped manifest beside the harness: only SORVENDA_AI_PARTS_MANIFEST names one.
    auto parts =
        app::make_parts_manager(*held, base::Environment::process(), std::nullopt, registry);
    auto ports = app::make_service_ports(*held, std::make_shared<StderrNotifier>(), nullptr,
                                         ai_parts::parts_readiness(parts));
    if (!arguments->folder_choice.empty()) {
        ports.file_dialogs =
            std::make_shared<ChosenFolderDialogs>(ports.file_dialogs, arguments->folder_choice);
    }
    auto started = app::start_core(data_path, ports, std::move(*lock));
    if (!started)
        return start_failed(started.error());
    if (app::stop_requested()) {
        app::end_core(**started);
        return 0;
    }
    registry->put(*started);
    auto states = std::make_shared<commands::StateRegistry>();
    states->put(*started);
    states->put(parts);
    states->put(std::make_shared<app::MiniWindowState>());
    commands::CommandHost host{states, std::make_shared<commands::TaskPool>()};

    // One handle for the whole run, as the shell has: its start-at-login flag lasts between calls.
    const auto headless = std::make_shared<commands::HeadlessAppHandle>();
    update::UpdateApp update_app;
    update_app.settings.endpoint = arguments->update_feed;
    update_app.settings.pubkey = arguments->update_key;
    update_app.settings.current_version =
        std::string(context::app_context(context::embedded_assets()).identity.version);
    update_app.settings.loopback_http_for_tests = true;
    // No install target: the harness never replaces an executable.
    update_app.clock = std::make_shared<platform::SystemClock>();
    update_app.processing_busy = commands::update_busy_probe(registry);
    headless->set_update_app(std::move(update_app));
    const std::shared_ptr<commands::AppHandle> app_handle = headless;
    states->put(std::make_shared<update::UpdateTracker>());

    MainQueue main_queue;
    httplib::Server server;
    const std::string expected_authorization = "Bearer " + *token;
    server.set_pre_routing_handler([&](const httplib::Request& req, httplib::Response& res) {
        if (same_token(expected_authorization, req.get_header_value("Authorization")))
            return httplib::Server::HandlerResponse::Unhandled;
        res.status = 401;
        return httplib::Server::HandlerResponse::Handled;
    });
    server.Post(R"(/invoke/(.+))", [&](const httplib::Request& req, httplib::Response& res) {
        take_brotli_acceptance(req);
        const auto answer = run_call(main_queue, host, app_handle, req.matches[1].str(), req.body);
        res.status = answer.resolved ? 200 : 422;
        res.set_content(answer.json_text(), "application/json");
    });
    server.Get(R"(/meeting-audio/(.*))", [&](const httplib::Request& req, httplib::Response& res) {
        std::optional<std::string> range;
        if (req.has_header("Range"))
            range = recording_files::usable_range_text(req.get_header_value("Range"));
        // The reply already is the requested range: keep the server from cutting it again.
        const_cast<httplib::Request&>(req).ranges.clear();
        const auto reply = recording_files::answer_audio_request((*started)->data_dir,
                                                                 req.matches[1].str(), range);
        res.status = reply.status;
        for (const auto& [name, value] : recording_files::audio_response_headers(reply)) {
            if (name != "Content-Length")  // the server writes the body's length itself
                res.set_header(name, value);
        }
        res.body = reply.body;
    });
    // The page embedded in this program, as the shell serves it: the document at /app/, and the
    // assets at the keys the document names.
    const auto serve_asset = [](const httplib::Request& req, std::string_view key,
                                httplib::Response& res) {
        const bool brotli_accepted = take_brotli_acceptance(req);
        const context::Asset* asset = context::find_asset(context::embedded_assets(), key);
        if (asset == nullptr) {
            res.status = 404;
            return;
        }
        const std::string mime_type(context::mime_type_for(asset->key));
        if (brotli_accepted) {
            res.set_header("Content-Encoding", "br");
            res.set_content(reinterpret_cast<const char*>(asset->brotli.data()),
                            asset->brotli.size(), mime_type);
            return;
        }
        auto bytes = context::decompress_asset(*asset);
        if (!bytes) {
            fmt::print(stderr, "{}\n", bytes.error());
            res.status = 500;
            return;
        }
        res.set_content(std::move(*bytes), mime_type);
    };
    server.Get(R"(/app/(index\.html)?)", [&](const httplib::Request& req, httplib::Response& res) {
        serve_asset(req, "/index.html", res);
    });
    server.Get(R"(/assets/.+)", [&](const httplib::Request& req, httplib::Response& res) {
        serve_asset(req, req.path, res);
    });

    const int port = server.bind_to_any_port("127.0.0.1");
    if (port < 0) {
        fmt::print(stderr, "no free port on 127.0.0.1\n");
        return 1;
    }

    std::atomic<bool> serving_ended{false};
    std::thread serving([&] {
        server.listen_after_bind();
        serving_ended = true;
    });
    // The server's stop does nothing until it runs: wait for that before anyone may stop it.
    while (!server.is_running() && !serving_ended)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    if (serving_ended) {
        serving.join();
        fmt::print(stderr, "the server on 127.0.0.1:{} did not start\n", port);
        return 1;
    }
    {
        std::scoped_lock lock(stop_mutex);
        stop_serving = [&] {
            server.stop();
            main_queue.stop();
        };
        if (stop_taken)
            std::exchange(stop_serving, nullptr)();
    }
    fmt::print("listening on 127.0.0.1:{}\n", port);
    std::fflush(stdout);

    main_queue.run();
    serving.join();
    waiting_for_stop.thread.join();
    // The end the desktop program has: the tasks run out and their pool is joined, then the
    // recording's files are finished, the processing thread is joined and the child groups left
    // are killed.
    host.tasks.reset();
    ai_parts::stop_parts_download(*parts);
    app::end_core(**started);
    platform::process_group_registry().kill_all();
    return 0;
}
