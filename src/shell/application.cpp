#include "shell/application.h"

#include <glib-unix.h>
#include <gtk/gtk.h>
#include <keybinder.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>

#include "app/deep_links.h"
#include "app/ending.h"
#include "app/recording.h"
#include "app/recording_status.h"
#include "app/start_core.h"
#include "app/stop_request.h"
#include "base/errors.h"
#include "base/log.h"
#include "context/assets.h"
#include "platform/process_group.h"
#include "platform/process_heap.h"
#include "platform/single_instance.h"
#include "shell/application_state.h"
#include "shell/main_thread.h"
#include "shell/start_failure.h"
#include "shell/start_steps.h"

namespace sorvenda::shell {

std::expected<std::filesystem::path, ShellError> resolve_data_dir(const base::Environment& env) {
    if (auto dir = env.get("SORVENDA_DATA_DIR"))
        return std::filesystem::path(*dir);
    std::filesystem::path data_home;
    if (auto xdg = env.get("XDG_DATA_HOME"))
        data_home = *xdg;
    else if (auto home = env.get("HOME"))
        data_home = std::filesystem::path(*home) / ".local" / "share";
    else
        return std::unexpected(ShellError::no_data_folder());
    return data_home / "jp.sorvenda.app";
}

namespace {

using State = Application::State;

constexpr base::Logger kLog{"shell"};

// GLib's own handlers of the stop signals, which ours hand each signal on to.
struct sigaction g_glib_stop_actions[NSIG];

// The stop is noted at once, also while the main loop cannot run yet (the start) or is held up
// (a store call on the main thread); the main loop then runs the end.
void on_stop_signal(int signal_number, siginfo_t* info, void* context) {
    app::request_stop();
    const struct sigaction& glib = g_glib_stop_actions[signal_number];
    if ((glib.sa_flags & SA_SIGINFO) != 0) {
        if (glib.sa_sigaction != nullptr)
            glib.sa_sigaction(signal_number, info, context);
    } else if (glib.sa_handler != SIG_DFL && glib.sa_handler != SIG_IGN) {
        glib.sa_handler(signal_number);
    }
}

void note_stop_signal_first(int signal_number) {
    struct sigaction glib {};
    // Already ours (GLib kept its handler from an earlier application in this process).
    if (sigaction(signal_number, nullptr, &glib) != 0 ||
        ((glib.sa_flags & SA_SIGINFO) != 0 && glib.sa_sigaction == on_stop_signal))
        return;
    g_glib_stop_actions[signal_number] = glib;
    struct sigaction ours = glib;
    ours.sa_sigaction = on_stop_signal;
    ours.sa_flags = (glib.sa_flags & ~SA_RESETHAND) | SA_SIGINFO;
    sigaction(signal_number, &ours, nullptr);
}

}  // namespace

void State::expand_window() {
    const std::string mini(app::kMiniWindowLabel);
    const std::string main(app::kMainWindowLabel);
    if (windows->exists(mini)) {
        if (auto hidden = windows->hide(mini); !hidden)
            kLog.warning(app::kMiniHideFailed, hidden.error().message());
    }
    if (!windows->exists(main))
        return;
    auto shown = windows->unminimize(main);
    if (shown)
        shown = windows->show(main);
    if (!shown)
        kLog.warning(app::kMainShowFailed, shown.error().message());
    if (auto focused = windows->focus(main); !focused)
        kLog.warning(app::kMainFocusFailed, focused.error().message());
}

void State::focus_main_window() {
    const std::string main(app::kMainWindowLabel);
    if (!windows->exists(main))
        return;
    (void)windows->unminimize(main);
    (void)windows->show(main);
    (void)windows->focus(main);
}

std::expected<void, ShellError> State::show_mini_window(app::MiniWindowState& surfaces) {
    const std::string mini(app::kMiniWindowLabel);
    if (!windows->exists(mini)) {
        WindowSpec spec{.label = mini,
                        .title = std::string(app::kMiniWindowTitle),
                        .width = app::kMiniWindowWidth,
                        .height = app::kMiniWindowHeight,
                        .resizable = false,
                        .keep_above = true,
                        .skip_taskbar = true};
        if (auto created = windows->create(spec); !created)
            return std::unexpected(ShellError::mini_create(created.error()));
    }
    if (app::mark_mini_placed(surfaces)) {
        const auto monitor = primary_monitor();
        const auto size = windows->outer_size(mini);
        if (monitor && size) {
            const auto at =
                app::mini_window_position(monitor->geometry, monitor->scale_factor, size->first);
            if (auto placed = windows->set_position(mini, at); !placed)
                kLog.warning(app::kMiniPlaceFailed, placed.error().message());
        }
    }
    if (auto shown = windows->show(mini); !shown)
        return std::unexpected(shown.error());
    const std::string main(app::kMainWindowLabel);
    if (windows->exists(main)) {
        if (auto hidden = windows->hide(main); !hidden)
            return std::unexpected(hidden.error());
    }
    return {};
}

void State::refresh_recording_indicators() {
    auto core = registry->get();
    if (!core)
        return;
    const auto step = app::advance_indicators(*surfaces, app::read_indicators(*core));
    auto self = shared_from_this();
    run_on_main([self, step] { self->refresh_windows_and_tray(step); });
}

void State::refresh_windows_and_tray(const app::IndicatorStep& step) {
    const bool main_visible = windows->visible(app::kMainWindowLabel);
    const bool mini_visible = windows->visible(app::kMiniWindowLabel);
    const bool bring = app::should_bring_main_forward(step, main_visible, mini_visible);
    if (step.recording_changed && tray)
        tray->show_recording(step.now.recording);
    if (bring)
        expand_window();
}

bool State::close_requested(const std::string& label) {
    switch (app::window_close_action(label, tray_ready.load())) {
        case app::WindowCloseAction::ExpandMain:
            expand_window();
            return true;
        case app::WindowCloseAction::HideMain:
            if (auto hidden = windows->hide(label); !hidden)
                kLog.warning(app::kMainHideFailed, hidden.error().message());
            return true;
        case app::WindowCloseAction::Default:
            return false;
    }
    return false;
}

void State::window_destroyed(const std::string& label) {
    // Without a tray the main window is the application: it ends with it.
    if (label == app::kMainWindowLabel)
        request_exit(0);
}

void State::request_exit(int code) {
    if (exit_code)
        return;
    exit_code = code;
    if (gtk_main_level() > 0)
        gtk_main_quit();
}

void State::handle_deep_links(const std::vector<std::string>& links) {
    for (const auto& link : links) {
        const auto route = app::match_deep_link(app::kDeepLinkScheme, link);
        if (!route)
            continue;
        focus_main_window();
        windows->emit_to_all(app::kDeepLinkEvent, app::serialize_deep_link_route(*route));
    }
}

void State::tray_menu(std::string_view id) {
    if (closing)
        return;
    switch (app::tray_menu_action(id)) {
        case app::TrayMenuAction::ExpandWindow:
            expand_window();
            break;
        case app::TrayMenuAction::StopRecording: {
            // The stop takes a while: a task, holding only the registry and the state weakly.
            std::shared_ptr<const app::CoreRegistry> stop_registry = registry;
            std::weak_ptr<State> weak = weak_from_this();
            auto started = run_task([stop_registry, weak] {
                app::stop_recording_thread_main(stop_registry, [weak] {
                    if (auto state = weak.lock())
                        state->refresh_recording_indicators();
                });
            });
            if (!started)
                kLog.error("録音を止められません: {}", started.error().message());
            break;
        }
        case app::TrayMenuAction::Quit:
            request_exit(0);
            break;
        case app::TrayMenuAction::None:
            break;
    }
}

std::expected<void, ShellError> State::run_task(BackgroundTask task) {
    if (closing || !tasks)
        return std::unexpected(ShellError::task_refused("アプリを終了しています"));
    if (auto submitted = tasks->submit(std::move(task)); !submitted)
        return std::unexpected(ShellError::task_refused(submitted.error().message()));
    return {};
}

void State::shutdown() {
    if (closing)
        return;
    closing = true;
    supervisor.request_stop();
    detector.request_stop();
    update_check.request_stop();
    // Workers and the periodic threads may be waiting for the main thread (run_on_main): it
    // serves the loop until they are done. The pool's destructor runs what was submitted.
    host.tasks.reset();
    run_while_serving_main([this, pool = std::move(tasks)]() mutable {
        if (supervisor.joinable())
            supervisor.join();
        if (detector.joinable())
            detector.join();
        if (update_check.joinable())
            update_check.join();
        // The tasks first: one of them may start a download.
        pool.reset();
        if (parts)
            ai_parts::stop_parts_download(*parts);
        // Nothing is left that could start a recording or a job: the recording's files are
        // finished and the processing thread is joined. The stop may need the main thread.
        if (auto core = registry->get())
            app::end_core(*core);
    });
    // What the threads handed to the main thread last, then the calls nobody answered. Only
    // until those jobs have run: the windows' own sources (a page's timers, its drawing) would
    // keep the loop busy, each round slow under load.
    for (int round = 0;
         round < 1000 && posted_jobs_waiting() && g_main_context_iteration(nullptr, FALSE);
         ++round) {
    }
    replies.answer_all_unanswered();
    audio_server.reset();
    tray.reset();
    windows.reset();
    // A processing run may still have its program going; nothing started from here on outlives
    // the application either.
    platform::process_group_registry().kill_all();
    // Kept to the very end: a second signal during the end must not cut it short.
    for (guint source : stop_signal_sources)
        g_source_remove(source);
    stop_signal_sources.clear();
}

void State::watch_stop_signals() {
    for (int signal_number : {SIGTERM, SIGINT, SIGHUP}) {
        stop_signal_sources.push_back(g_unix_signal_add_full(
            G_PRIORITY_DEFAULT, signal_number,
            +[](gpointer data) -> gboolean {
                if (auto state = static_cast<std::weak_ptr<State>*>(data)->lock())
                    state->request_exit(0);
                return G_SOURCE_CONTINUE;
            },
            new std::weak_ptr<State>(weak_from_this()),
            +[](gpointer data) { delete static_cast<std::weak_ptr<State>*>(data); }));
        note_stop_signal_first(signal_number);
    }
}

std::expected<void, ShellError> State::show_meeting_prompt() {
    const std::string label(app::kMeetingPromptWindowLabel);
    if (!windows->exists(label)) {
        WindowSpec spec{.label = label,
                        .title = std::string(app::kMeetingPromptTitle),
                        .width = static_cast<std::int32_t>(app::kMeetingPromptWidth),
                        .height = static_cast<std::int32_t>(app::kMeetingPromptHeight),
                        .resizable = false,
                        .keep_above = true,
                        .skip_taskbar = true,
                        .focus_on_map = false};
        if (auto created = windows->create(spec); !created)
            return std::unexpected(ShellError::prompt_create(created.error()));
    }
    const auto monitor = primary_monitor();
    const auto size = windows->outer_size(label);
    if (monitor && size) {
        const auto at = app::meeting_prompt_position(monitor->work_area, monitor->scale_factor,
                                                     size->first, size->second);
        if (auto placed = windows->set_position(label, at); !placed)
            kLog.warning("会議の問いかけのバーを置けません: {}", placed.error().message());
    }
    return windows->show(label);
}

std::expected<void, ShellError> State::hide_meeting_prompt() {
    const std::string label(app::kMeetingPromptWindowLabel);
    if (!windows->exists(label))
        return {};
    return windows->hide(label);
}

Application::Application(std::shared_ptr<State> state) : state_(std::move(state)) {}

Application::~Application() {
    if (state_)
        state_->shutdown();
}

std::optional<int> Application::exit_code() const {
    return state_->exit_code;
}
bool Application::tray_ready() const {
    return state_->tray_ready.load();
}
const std::filesystem::path& Application::data_dir() const {
    return state_->data_dir;
}
bool Application::playback_ready() const {
    return state_->audio_server != nullptr;
}
WindowSet& Application::windows() {
    return *state_->windows;
}
std::shared_ptr<commands::AppHandle> Application::handle() const {
    return state_->handle;
}
std::optional<std::filesystem::path> Application::relaunch_target() const {
    return state_->relaunch;
}

void Application::on_second_instance(const std::vector<std::string>& args, const std::string&) {
    // The deep-link facility raises the links among the arguments as "deep-link://new-url".
    const auto links = app::links_in_arguments(app::kDeepLinkScheme, args);
    if (!links.empty())
        state_->handle_deep_links(links);
    if (app::second_start_expands_window(args))
        state_->expand_window();
}

std::expected<std::unique_ptr<Application>, ShellError> Application::start(
    const context::AppContext& context, ShellOptions options) {
    auto state = std::make_shared<State>();
    state->options = std::move(options);
    state->capability = context.capability;
    // Owned from here on, so that a failed start also stops what it started.
    std::unique_ptr<Application> application(new Application(state));
    state->watch_stop_signals();

    start_playback_server(*state);
    if (auto created = create_main_window(*state, context.main_window); !created)
        return std::unexpected(created.error());
    if (auto started = start_the_core(*state); !started)
        return std::unexpected(started.error());
    create_app_handle(*state);
    take_updater_settings(*state, context);
    state->states->put(state->update_tracker);
    // Links the process was started with.
    state->handle_deep_links(app::links_in_arguments(app::kDeepLinkScheme, state->options.args));
    create_tray(*state);
    if (app::show_main_at_start(state->tray_ready.load(), state->options.args))
        state->expand_window();
    if (state->options.background_threads) {
        start_background_threads(*state);
        start_update_check(*state);
    }
    return application;
}

namespace {

struct ContextBuild {
    const context::AppContext* context = nullptr;
};

void* build_context(void* data) {
    static const context::AppContext built = context::app_context(context::embedded_assets());
    static_cast<ContextBuild*>(data)->context = &built;
    return nullptr;
}

// The context is built on a thread of its own with an 8 MiB stack, as start-up always did.
const context::AppContext* context_on_big_stack() {
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    pthread_attr_setstacksize(&attributes, 8u * 1024u * 1024u);
    pthread_t thread;
    ContextBuild build;
    const int created = pthread_create(&thread, &attributes, build_context, &build);
    pthread_attr_destroy(&attributes);
    if (created != 0) {
        kLog.error("unable to create thread with 8MiB stack");
        std::abort();
    }
    pthread_join(thread, nullptr);
    return build.context;
}

}  // namespace

int run(int argc, char** argv) {
    platform::set_up_process_heap();
    claim_main_thread();
    // Once a stop signal has come, the program ends within the deadline however its end goes.
    const app::StopDeadline deadline;
    ShellOptions options;
    for (int i = 0; i < argc; ++i)
        options.args.emplace_back(argv[i]);
    std::error_code cwd_error;
    options.working_dir = std::filesystem::current_path(cwd_error);

    // A second start hands its command line to the running application and ends.
    std::shared_ptr<Application*> running = std::make_shared<Application*>(nullptr);
    auto instance = platform::claim_or_hand_over(
        options.env, options.args, options.working_dir,
        [running](std::vector<std::string> args, std::string working_dir) {
            post_to_main([running, args = std::move(args), working_dir = std::move(working_dir)] {
                if (*running != nullptr)
                    (*running)->on_second_instance(args, working_dir);
            });
        });
    if (!instance) {
        kLog.error("ほかのソルベダとの受け渡しができません: {}", instance.error().message());
    } else if (instance->claim == platform::Claim::HandedOver) {
        return 0;
    }
    // Whether or not the hand-over worked, only one program may use the data folder: one that
    // another program holds (stopped, hung, or not reached) ends this start before anything in
    // the folder is read or changed.
    if (auto data_dir = resolve_data_dir(options.env)) {
        auto lock = app::lock_data_folder(*data_dir);
        if (!lock) {
            report_start_failure(lock.error());
            return 1;
        }
        options.data_folder_lock = std::make_shared<base::UniqueFd>(std::move(*lock));
    }

    if (!gtk_init_check(&argc, &argv)) {
        kLog.error("{}: 画面に接続できません", kStartFailedText);
        // The store opens only after the screen: what it would refuse is said too, so that the
        // user mends both at once.
        if (options.data_folder_lock && *options.data_folder_lock) {
            if (auto store = app::open_store_once(options.data_folder_lock->get()); !store)
                kLog.error("{}: {}", kStartFailedText, store.error().message());
        }
        return 1;
    }

    keybinder_init();
    const context::AppContext* context = context_on_big_stack();
    if (context == nullptr) {
        kLog.error("アプリの設定を作れません");
        return 101;
    }
    g_set_prgname(std::string(context->identity.build_name).c_str());
    g_set_application_name("ソルベダ");

    auto started = Application::start(*context, std::move(options));
    if (!started) {
        // What the start made is gone by now: the window shows alone.
        report_start_failure(started.error().message());
        return 1;
    }
    std::unique_ptr<Application> application = std::move(*started);
    *running = application.get();
    if (!application->exit_code())
        gtk_main();
    const int code = application->exit_code().value_or(0);
    const auto relaunch = application->relaunch_target();
    // A second start that arrives from here on finds no application.
    *running = nullptr;
    application.reset();
    if (relaunch) {
        // The new executable takes this process over once the instance socket is gone, so that
        // it becomes the first instance itself.
        if (instance)
            instance->listener.reset();
        std::string program = relaunch->string();
        char* const new_argv[] = {program.data(), nullptr};
        execv(program.c_str(), new_argv);
        kLog.error("新しいソルベダを起動できません: {}", base::IoError::from_errno(errno).text());
    }
    return code;
}

}  // namespace sorvenda::shell
