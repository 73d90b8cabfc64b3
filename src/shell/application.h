#pragma once
// The desktop application: start-up and setup, the windows "main", "mini" and "meeting-prompt",
// the tray, deep links and a second start, and the page's calls into the command table.
//
// Threads: an Application is made, used and destroyed on the main thread, where GTK runs. Its
// application handle (the commands' "app") may be called from any thread and hands window and
// tray work to the main thread. It owns its threads ("recording-supervisor", "meeting-detector")
// and the task pool; destroying it stops and joins them.

#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/env.h"
#include "base/unique_fd.h"
#include "platform/meeting_audio_server.h"
#include "shell/shell_error.h"

namespace sorvenda::commands {
class AppHandle;
}
namespace sorvenda::context {
struct AppContext;
}

namespace sorvenda::shell {

class WindowSet;

struct ShellOptions {
    std::vector<std::string> args;  // the command line, the program path first
    base::Environment env = base::Environment::process();
    std::filesystem::path working_dir;
    // The "recording-supervisor" and "meeting-detector" threads; tests may leave them out and
    // drive the refresh themselves.
    bool background_threads = true;
    // Starts the loopback audio server; empty: platform::MeetingAudioServer::start. Tests put a
    // failing one here.
    std::function<std::expected<std::unique_ptr<platform::MeetingAudioServer>,
                                platform::AudioServerError>(platform::AudioDataDir)>
        start_audio_server;
    // The data folder's lock when the start has taken it already (app::lock_data_folder); else
    // the core takes it as it starts.
    std::shared_ptr<base::UniqueFd> data_folder_lock;
};

// The data folder: SORVENDA_DATA_DIR as given when set and not empty, else the application-data
// folder ($XDG_DATA_HOME, else $HOME/.local/share) joined with "jp.sorvenda.app".
std::expected<std::filesystem::path, ShellError> resolve_data_dir(const base::Environment& env);

class Application {
  public:
    // Builds the windows from the context and runs setup. An error ends start-up: nothing of the
    // half-built state is kept. Only the data folder, the core (its folder and database) and the
    // windows are needed; without the loopback audio server it runs without playback. GTK must be
    // initialised.
    static std::expected<std::unique_ptr<Application>, ShellError> start(
        const context::AppContext& context, ShellOptions options);
    // Stops and joins the application's threads and tasks, serving the main loop meanwhile, then
    // closes the tray and the windows.
    ~Application();
    Application(const Application&) = delete;
    Application& operator=(const Application&) = delete;

    // What the single-instance facility hands over from a second start.
    void on_second_instance(const std::vector<std::string>& args, const std::string& working_dir);

    // Set once the application asked to end (the tray's quit, SIGTERM, SIGINT or SIGHUP, the main
    // window closed without a tray); the main loop is then left.
    std::optional<int> exit_code() const;

    bool tray_ready() const;
    const std::filesystem::path& data_dir() const;
    bool playback_ready() const;
    WindowSet& windows();
    std::shared_ptr<commands::AppHandle> handle() const;
    // The executable that replaced this one, once an update was installed.
    std::optional<std::filesystem::path> relaunch_target() const;

    struct State;

  private:
    explicit Application(std::shared_ptr<State> state);
    std::shared_ptr<State> state_;
};

// The process: the single instance, GTK, the context built on its own thread, setup and the
// main loop, then the orderly end. Returns the exit code.
int run(int argc, char** argv);

}  // namespace sorvenda::shell
