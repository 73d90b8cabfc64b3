#include "shell/application.h"

#include <gtk/gtk.h>
#include <keybinder.h>
#include <pthread.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <map>
#include <mutex>
#include <thread>

#include <fmt/format.h>

#include "app/core_registry.h"
#include "app/deep_links.h"
#include "app/meeting_detector.h"
#include "app/processing_context.h"
#include "app/recording.h"
#include "app/recording_status.h"
#include "app/service_ports.h"
#include "app/start_core.h"
#include "app/supervisor.h"
#include "app/windows.h"
#include "commands/app_handle.h"
#include "commands/dispatch.h"
#include "commands/page_call.h"
#include "commands/states.h"
#include "commands/task_pool.h"
#include "context/app_context.h"
#include "context/assets.h"
#include "platform/autostart.h"
#include "platform/desktop_notifier.h"
#include "platform/launcher.h"
#include "platform/meeting_audio_server.h"
#include "platform/single_instance.h"
#include "shell/desktop_ports.h"
#include "shell/icon.h"
#include "shell/main_thread.h"
#include "shell/page_bridge.h"
#include "shell/tray.h"
#include "shell/web_window.h"

namespace sorvenda::shell {

std::expected<std::filesystem::path, std::string> resolve_data_dir(const base::Environment& env) {
    if (auto dir = env.get("SORVENDA_DATA_DIR"))
        return std::filesystem::path(*dir);
    std::filesystem::path data_home;
    if (auto xdg = env.get("XDG_DATA_HOME"))
        data_home = *xdg;
    else if (auto home = env.get("HOME"))
        data_home = std::filesystem::path(*home) / ".local" / "share";
    else
        return std::unexpected("アプリのデータの置き場が分かりません（HOME がありません）");
    return data_home / "jp.sorvenda.app";
}

namespace {

class ShellPromptWindow;
class ShellAppHandle;

void log_line(std::string_view template_text, std::string_view error) {
    fmt::print(stderr, "{}\n", fmt::format(fmt::runtime(template_text), error));
}

}  // namespace

struct Application::State : std::enable_shared_from_this<Application::State> {
    ShellOptions options;
    std::filesystem::path data_dir;
    context::Capability capability;

    std::shared_ptr<app::CoreRegistry> registry = std::make_shared<app::CoreRegistry>();
    std::shared_ptr<commands::StateRegistry> states = std::make_shared<commands::StateRegistry>();
    commands::CommandHost host;
    std::unique_ptr<platform::MeetingAudioServer> audio_server;
    std::unique_ptr<WindowSet> windows;
    std::unique_ptr<Tray> tray;
    std::atomic<bool> tray_ready{false};
    app::MiniWindowState surfaces;
    std::shared_ptr<ShellAppHandle> handle;
    std::shared_ptr<ShellPromptWindow> prompt_window;
    std::unique_ptr<platform::Autostart> autostart;
    std::optional<int> exit_code;  // main thread only

    // Main thread only.
    void expand_window();
    void focus_main_window();
    std::expected<void, std::string> show_mini_window();
    void refresh_windows_and_tray(const app::IndicatorStep& step);
    bool close_requested(const std::string& label);
    void window_destroyed(const std::string& label);
    void page_message(const std::string& label, BridgeMessage message, PageReply reply);
    void handle_deep_links(const std::vector<std::string>& links);
    void tray_menu(std::string_view id);
    void request_exit(int code);
    std::expected<void, std::string> show_meeting_prompt();
    std::expected<void, std::string> hide_meeting_prompt();

    // Any thread.
    void refresh_recording_indicators();
};

namespace {

using State = Application::State;

class ShellPromptWindow final : public app::MeetingPromptWindow {
  public:
    explicit ShellPromptWindow(std::weak_ptr<State> state) : state_(std::move(state)) {}
    std::expected<void, std::string> show() override {
        auto state = state_.lock();
        if (!state)
            return {};
        return run_on_main([&] { return state->show_meeting_prompt(); });
    }
    std::expected<void, std::string> hide() override {
        auto state = state_.lock();
        if (!state)
            return {};
        return run_on_main([&] { return state->hide_meeting_prompt(); });
    }

  private:
    std::weak_ptr<State> state_;
};

class ShellAppHandle final : public commands::AppHandle {
  public:
    ShellAppHandle(std::weak_ptr<State> state, std::shared_ptr<ShellPromptWindow> prompt)
        : state_(std::move(state)), prompt_(std::move(prompt)) {}

    std::expected<bool, std::string> launch_at_startup_registered() override {
        auto state = state_.lock();
        if (!state || !state->autostart)
            return std::unexpected("自動起動の登録を扱えません");
        auto enabled = state->autostart->is_enabled();
        if (!enabled)
            return std::unexpected(enabled.error().message());
        return *enabled;
    }
    std::expected<void, std::string> set_launch_at_startup_registered(bool registered) override {
        auto state = state_.lock();
        if (!state || !state->autostart)
            return std::unexpected("自動起動の登録を扱えません");
        auto changed = registered ? state->autostart->enable() : state->autostart->disable();
        if (!changed)
            return std::unexpected(changed.error().message());
        return {};
    }
    void expand_window() override {
        if (auto state = state_.lock())
            run_on_main([&] { state->expand_window(); });
    }
    std::expected<void, std::string> show_mini_window() override {
        auto state = state_.lock();
        if (!state)
            return {};
        // The check reads the recording slot on the caller's thread; its lock is never held
        // while the main thread is waited for.
        auto core = state->registry->get();
        if (!core || !app::read_indicators(*core).recording)
            return std::unexpected(std::string(app::kMiniNeedsRecording));
        return run_on_main([&] { return state->show_mini_window(); });
    }
    void refresh_recording_indicators() override {
        if (auto state = state_.lock())
            state->refresh_recording_indicators();
    }
    app::MeetingPromptWindow& meeting_prompt_window() override { return *prompt_; }

  private:
    std::weak_ptr<State> state_;
    std::shared_ptr<ShellPromptWindow> prompt_;
};

// One pending page call: its reply waits on the main thread, keyed by a number, so that the
// resolver (which may end on any thread) holds only the number.
class PendingReplies {
  public:
    static PendingReplies& instance() {
        static PendingReplies replies;
        return replies;
    }
    std::uint64_t keep(PageReply reply) {
        const auto id = next_++;
        replies_.emplace(id, std::move(reply));
        return id;
    }
    void answer(std::uint64_t id, const std::string& reply_json) {
        auto it = replies_.find(id);
        if (it == replies_.end())
            return;
        it->second.send(reply_json);
        replies_.erase(it);
    }

  private:
    std::uint64_t next_ = 1;
    std::map<std::uint64_t, PageReply> replies_;  // main thread only
};

// Held by the resolver's delivery function: when the function goes without having answered (a
// command that dropped its call), the page is still answered.
struct ReplyTicket {
    explicit ReplyTicket(std::uint64_t reply_id) : id(reply_id) {}
    ReplyTicket(const ReplyTicket&) = delete;
    ReplyTicket& operator=(const ReplyTicket&) = delete;
    std::uint64_t id;
    ~ReplyTicket() {
        const auto pending = id;
        post_to_main([pending] {
            PendingReplies::instance().answer(pending, rejected_reply_text("応答がありません"));
        });
    }
};

}  // namespace

void State::expand_window() {
    const std::string mini(app::kMiniWindowLabel);
    const std::string main(app::kMainWindowLabel);
    if (windows->exists(mini)) {
        if (auto hidden = windows->hide(mini); !hidden)
            log_line(app::kMiniHideFailed, hidden.error());
    }
    if (!windows->exists(main))
        return;
    auto shown = windows->unminimize(main);
    if (shown)
        shown = windows->show(main);
    if (!shown)
        log_line(app::kMainShowFailed, shown.error());
    if (auto focused = windows->focus(main); !focused)
        log_line(app::kMainFocusFailed, focused.error());
}

void State::focus_main_window() {
    const std::string main(app::kMainWindowLabel);
    if (!windows->exists(main))
        return;
    (void)windows->unminimize(main);
    (void)windows->show(main);
    (void)windows->focus(main);
}

std::expected<void, std::string> State::show_mini_window() {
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
            return std::unexpected(
                fmt::format(fmt::runtime(app::kMiniCreateFailed), created.error()));
    }
    if (app::mark_mini_placed(surfaces)) {
        const auto monitor = primary_monitor();
        const auto size = windows->outer_size(mini);
        if (monitor && size) {
            const auto at =
                app::mini_window_position(monitor->geometry, monitor->scale_factor, size->first);
            if (auto placed = windows->set_position(mini, at); !placed)
                log_line(app::kMiniPlaceFailed, placed.error());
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
    const auto step = app::advance_indicators(surfaces, app::read_indicators(*core));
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
                log_line(app::kMainHideFailed, hidden.error());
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

void State::page_message(const std::string& label, BridgeMessage message, PageReply reply) {
    // Only the windows the context names may call anything at all.
    if (std::find(capability.windows.begin(), capability.windows.end(), label) ==
        capability.windows.end()) {
        reply.send(rejected_reply_text("この画面からは呼べません"));
        return;
    }
    if (message.kind == BridgeMessage::Kind::Window) {
        const auto key = operation_key(message.operation);
        if (!context::may_call_shell_operation(capability, label, key, true)) {
            reply.send(rejected_reply_text(fmt::format("{} は許されていません", key)));
            return;
        }
        auto done = windows->operate(label, message.operation);
        reply.send(done ? resolved_reply("null") : rejected_reply_text(done.error()));
        return;
    }
    auto& pending = PendingReplies::instance();
    const auto id = pending.keep(std::move(reply));
    auto ticket = std::make_shared<ReplyTicket>(id);
    commands::CallResolver resolver([ticket](commands::CallAnswer answer) {
        const auto reply_id = ticket->id;
        auto json =
            answer.resolved ? resolved_reply(answer.json_text) : rejected_reply(answer.json_text);
        post_to_main([reply_id, json = std::move(json)] {
            PendingReplies::instance().answer(reply_id, json);
        });
    });
    const std::string command = message.command;
    commands::PageCall call{message.command, commands::Payload::from_json_text(message.args_json),
                            handle, std::move(resolver)};
    if (!commands::dispatch_command(host, std::move(call))) {
        pending.answer(id, rejected_reply_text(commands::command_not_found_text(command)));
    }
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
    switch (app::tray_menu_action(id)) {
        case app::TrayMenuAction::ExpandWindow:
            expand_window();
            break;
        case app::TrayMenuAction::StopRecording: {
            // The stop takes a while; the thread is short-lived and owns what it uses.
            std::shared_ptr<const app::CoreRegistry> stop_registry = registry;
            std::weak_ptr<State> weak = weak_from_this();
            try {
                std::thread([stop_registry, weak] {
                    app::stop_recording_thread_main(stop_registry, [weak] {
                        if (auto state = weak.lock())
                            state->refresh_recording_indicators();
                    });
                }).detach();
            } catch (const std::system_error& error) {
                fmt::print(stderr, "録音を止められません: {}\n", error.what());
            }
            break;
        }
        case app::TrayMenuAction::Quit:
            request_exit(0);
            break;
        case app::TrayMenuAction::None:
            break;
    }
}

std::expected<void, std::string> State::show_meeting_prompt() {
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
            return std::unexpected(
                fmt::format("会議の問いかけのバーを作れません: {}", created.error()));
    }
    const auto monitor = primary_monitor();
    const auto size = windows->outer_size(label);
    if (monitor && size) {
        const auto at = app::meeting_prompt_position(monitor->work_area, monitor->scale_factor,
                                                     size->first, size->second);
        if (auto placed = windows->set_position(label, at); !placed)
            log_line("会議の問いかけのバーを置けません: {}", placed.error());
    }
    return windows->show(label);
}

std::expected<void, std::string> State::hide_meeting_prompt() {
    const std::string label(app::kMeetingPromptWindowLabel);
    if (!windows->exists(label))
        return {};
    return windows->hide(label);
}

Application::Application(std::shared_ptr<State> state) : state_(std::move(state)) {}

Application::~Application() {
    if (state_) {
        state_->tray.reset();
        state_->windows.reset();
    }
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
WindowSet& Application::windows() {
    return *state_->windows;
}
std::shared_ptr<commands::AppHandle> Application::handle() const {
    return state_->handle;
}

void Application::on_second_instance(const std::vector<std::string>& args, const std::string&) {
    // The deep-link facility raises the links among the arguments as "deep-link://new-url".
    const auto links = app::links_in_arguments(app::kDeepLinkScheme, args);
    if (!links.empty())
        state_->handle_deep_links(links);
    if (app::second_start_expands_window(args))
        state_->expand_window();
}

namespace {

WindowSpec main_window_spec(const context::WindowConfig& config) {
    WindowSpec spec{.label = std::string(config.label),
                    .title = std::string(config.title),
                    .width = config.size.width,
                    .height = config.size.height,
                    .resizable = config.resizable,
                    .focus_on_map = config.focus};
    if (config.min_size)
        spec.min_size = std::pair{config.min_size->width, config.min_size->height};
    return spec;
}

}  // namespace

std::expected<std::unique_ptr<Application>, std::string> Application::start(
    const context::AppContext& context, ShellOptions options) {
    auto state = std::make_shared<State>();
    state->options = std::move(options);
    state->capability = context.capability;
    const auto& env = state->options.env;

    // Steps that need the windows first: the loopback audio server and the main window, hidden.
    std::weak_ptr<State> weak = state;
    // The recorded voices live in the registered core's data folder; none until it is there.
    auto core_data_dir = [weak]() -> std::optional<std::filesystem::path> {
        auto alive = weak.lock();
        if (!alive)
            return std::nullopt;
        auto core = alive->registry->get();
        if (!core)
            return std::nullopt;
        return core->data_dir;
    };
    auto server = platform::MeetingAudioServer::start(core_data_dir);
    if (!server)
        return std::unexpected(
            fmt::format("録音の再生を用意できません: {}", server.error().message()));
    state->audio_server = std::move(*server);
    WindowHooks hooks;
    hooks.message = [weak](const std::string& label, BridgeMessage message, PageReply reply) {
        if (auto alive = weak.lock())
            alive->page_message(label, std::move(message), std::move(reply));
    };
    hooks.close_requested = [weak](const std::string& label) {
        auto alive = weak.lock();
        return alive ? alive->close_requested(label) : false;
    };
    hooks.destroyed = [weak](const std::string& label) {
        if (auto alive = weak.lock())
            alive->window_destroyed(label);
    };
    hooks.open_external = [](const std::string& uri) {
        platform::DesktopLauncher launcher;
        if (auto opened = launcher.open(uri); !opened)
            fmt::print(stderr, "リンクを開けません: {}\n", opened.error().message());
    };
    hooks.data_dir = core_data_dir;
    state->windows =
        std::make_unique<WindowSet>(state->audio_server->url_for(""), std::move(hooks));
    if (auto created = state->windows->create(main_window_spec(context.main_window)); !created)
        return std::unexpected(created.error());

    // Setup.
    auto data_dir = resolve_data_dir(env);
    if (!data_dir)
        return std::unexpected(data_dir.error());
    state->data_dir = *data_dir;

    auto notifier = std::make_shared<platform::DesktopNotifier>();
    auto ports = app::make_service_ports(state->data_dir, notifier, nullptr);
    ports.bookmark_shortcut = std::make_shared<BookmarkHotKey>(state->registry);
    // The toolkit-bound defaults of the dialogs come from the shell.
    ports.file_dialogs = std::make_shared<GtkFileDialogs>(env);

    auto core = app::start_core(state->data_dir, ports);
    if (!core)
        return std::unexpected(core.error().message());
    state->registry->put(*core);
    state->states->put(*core);
    state->host = commands::CommandHost{state->states, std::make_shared<commands::TaskPool>()};

    state->prompt_window = std::make_shared<ShellPromptWindow>(state);
    state->handle = std::make_shared<ShellAppHandle>(state, state->prompt_window);
    if (auto executable = platform::current_executable()) {
        state->autostart = std::make_unique<platform::Autostart>(env, *executable);
    } else {
        fmt::print(stderr, "自動起動の登録を扱えません: {}\n", executable.error().text());
    }

    // Links the process was started with.
    state->handle_deep_links(app::links_in_arguments(app::kDeepLinkScheme, state->options.args));

    if (auto icon = application_icon(); !icon) {
        log_line(app::kTrayCreateFailed, app::kNoAppIcon);
    } else if (auto folder = platform::private_runtime_folder(env); !folder) {
        log_line(app::kTrayCreateFailed, folder.error().message());
    } else {
        app::TrayIcons icons{*icon, app::with_recording_dot(*icon)};
        auto tray = Tray::create(icons, *folder, [weak](std::string_view id) {
            if (auto alive = weak.lock())
                alive->tray_menu(id);
        });
        if (tray) {
            state->tray = std::move(*tray);
        } else {
            log_line(app::kTrayCreateFailed, tray.error());
        }
    }
    state->tray_ready.store(state->tray != nullptr);

    if (app::show_main_at_start(state->tray_ready.load(), state->options.args))
        state->expand_window();

    if (state->options.background_threads) {
        app::SupervisorSteps steps;
        steps.supervise_recording = [](app::CoreState& core_state) {
            app::supervise_recording(core_state);
        };
        steps.start_due_schedules = [](app::CoreState& core_state) {
            app::start_due_schedules(core_state);
        };
        steps.refresh_recording_indicators = [weak] {
            if (auto alive = weak.lock())
                alive->refresh_recording_indicators();
        };
        app::spawn_recording_supervisor(state->registry, std::move(steps));
        app::spawn_meeting_detector(state->registry, state->prompt_window);
    }
    return std::unique_ptr<Application>(new Application(std::move(state)));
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
        fmt::print(stderr, "unable to create thread with 8MiB stack\n");
        std::fflush(stderr);
        std::abort();
    }
    pthread_join(thread, nullptr);
    return build.context;
}

[[noreturn]] void end_process(int code) {
    std::fflush(stdout);
    std::fflush(stderr);
    // Detached threads (supervisor, detector) still run: no static destructors under them.
    _exit(code);
}

}  // namespace

int run(int argc, char** argv) {
    claim_main_thread();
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
        fmt::print(stderr, "ほかのソルベダとの受け渡しができません: {}\n",
                   instance.error().message());
    } else if (instance->claim == platform::Claim::HandedOver) {
        end_process(0);
    }

    if (!gtk_init_check(&argc, &argv)) {
        fmt::print(stderr, "ソルベダを起動できません: 画面に接続できません\n");
        end_process(1);
    }
    keybinder_init();
    const context::AppContext* context = context_on_big_stack();
    if (context == nullptr) {
        fmt::print(stderr, "アプリの設定を作れません\n");
        end_process(101);
    }
    g_set_prgname(std::string(context->identity.build_name).c_str());
    g_set_application_name("ソルベダ");

    std::unique_ptr<Application> application;
    auto started = Application::start(*context, std::move(options));
    if (!started) {
        fmt::print(stderr, "ソルベダを起動できません: {}\n", started.error());
        end_process(1);
    }
    application = std::move(*started);
    *running = application.get();
    if (!application->exit_code())
        gtk_main();
    end_process(application->exit_code().value_or(0));
}

}  // namespace sorvenda::shell
