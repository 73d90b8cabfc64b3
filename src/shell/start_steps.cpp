#include "shell/start_steps.h"

#include <filesystem>
#include <utility>

#include "ai_parts/readiness.h"
#include "app/default_ports.h"
#include "app/meeting_detector.h"
#include "app/processing_context.h"
#include "app/recording_status.h"
#include "app/start_core.h"
#include "app/supervisor.h"
#include "base/folder_fd.h"
#include "base/log.h"
#include "platform/autostart.h"
#include "platform/desktop_notifier.h"
#include "platform/launcher.h"
#include "platform/single_instance.h"
#include "shell/app_handle.h"
#include "shell/application_state.h"
#include "shell/desktop_ports.h"
#include "shell/icon.h"
#include "shell/page_calls.h"
#include "store/store_error.h"
#include "update/update_operations.h"

namespace sorvenda::shell {
namespace {

using State = Application::State;

constexpr base::Logger kLog{"shell"};

// The recorded voices live in the registered core's data folder; none until it is there, and none
// once the application is closing.
std::function<std::optional<std::filesystem::path>()> core_data_dir(std::weak_ptr<State> weak) {
    return [weak]() -> std::optional<std::filesystem::path> {
        auto alive = weak.lock();
        if (!alive)
            return std::nullopt;
        auto core = alive->registry->get();
        if (!core)
            return std::nullopt;
        return core->data_dir;
    };
}

// "share/sorvenda" beside the installed program's prefix; in the build tree, the sources' own.
std::optional<std::filesystem::path> resource_folder() {
    std::error_code ec;
    if (auto executable = platform::current_executable()) {
        auto installed = executable->parent_path().parent_path() / "share" / "sorvenda";
        if (std::filesystem::is_directory(installed, ec))
            return installed;
    }
    const std::filesystem::path build_tree(SORVENDA_BUILD_TREE_RESOURCES);
    if (std::filesystem::is_directory(build_tree, ec))
        return build_tree;
    return std::nullopt;
}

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

WindowHooks window_hooks(std::weak_ptr<State> weak) {
    WindowHooks hooks;
    hooks.message = [weak](const std::string& label, BridgeMessage message, PageReply reply) {
        if (auto alive = weak.lock())
            answer_page_message(*alive, label, std::move(message), std::move(reply));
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
            kLog.warning("リンクを開けません: {}", opened.error().message());
    };
    // The scheme answers on the main thread; closing is read there too.
    hooks.data_dir = [weak, dir = core_data_dir(weak)]() -> std::optional<std::filesystem::path> {
        auto alive = weak.lock();
        if (!alive || alive->closing)
            return std::nullopt;
        return dir();
    };
    hooks.run_task = [weak](BackgroundTask task) -> std::expected<void, ShellError> {
        auto alive = weak.lock();
        if (!alive)
            return std::unexpected(ShellError::task_refused("アプリが終わりました"));
        return alive->run_task(std::move(task));
    };
    return hooks;
}

}  // namespace

void start_playback_server(State& state) {
    auto data_dir = core_data_dir(state.weak_from_this());
    auto server = state.options.start_audio_server
                      ? state.options.start_audio_server(std::move(data_dir))
                      : platform::MeetingAudioServer::start(std::move(data_dir));
    if (!server) {
        kLog.warning("録音の再生を用意できません: {}", server.error().message());
        return;
    }
    state.audio_server = std::move(*server);
}

std::expected<void, ShellError> create_main_window(State& state,
                                                   const context::WindowConfig& config) {
    // Without the loopback server the page's audio addresses name the scheme, which the media
    // player cannot read: playback fails as a media error.
    const std::string audio_base = state.audio_server
                                       ? state.audio_server->url_for("")
                                       : std::string(kMeetingAudioScheme) + "://localhost/";
    state.windows = std::make_unique<WindowSet>(audio_base, window_hooks(state.weak_from_this()));
    return state.windows->create(main_window_spec(config));
}

std::expected<void, ShellError> start_the_core(State& state) {
    const auto& env = state.options.env;
    auto data_dir = resolve_data_dir(env);
    if (!data_dir)
        return std::unexpected(data_dir.error());
    state.data_dir = *data_dir;

    // With the folder already held, the AI parts and the outside programs are reached through it,
    // as the core reaches the rest, wherever the folder is moved.
    auto& held = state.options.data_folder_lock;
    std::filesystem::path parts_dir = state.data_dir;
    if (held && *held) {
        auto reached = base::held_folder_path(held->get());
        if (!reached)
            return std::unexpected(ShellError::core_start(
                store::StoreError::folder(std::move(reached.error())).message()));
        parts_dir = std::move(*reached);
    }
    auto notifier = std::make_shared<platform::DesktopNotifier>();
    state.parts = app::make_parts_manager(parts_dir, env, resource_folder(), state.registry);
    auto ports = app::make_service_ports(parts_dir, notifier, nullptr,
                                         ai_parts::parts_readiness(state.parts));
    ports.bookmark_shortcut = std::make_shared<BookmarkHotKey>(state.registry);
    // The toolkit-bound dialogs and clipboard come from the shell.
    ports.file_dialogs = std::make_shared<GtkFileDialogs>(env);
    ports.clipboard = std::make_shared<DesktopClipboard>();

    auto core = held && *held ? app::start_core(state.data_dir, ports, std::move(*held))
                              : app::start_core(state.data_dir, ports);
    if (!core)
        return std::unexpected(ShellError::core_start(core.error().message()));
    state.registry->put(*core);
    state.states->put(*core);
    state.states->put(state.parts);
    state.states->put(state.surfaces);
    state.host = commands::CommandHost{state.states, state.tasks};
    return {};
}

void create_app_handle(State& state) {
    state.prompt_window = std::make_shared<ShellPromptWindow>(state.weak_from_this());
    state.handle = std::make_shared<ShellAppHandle>(state.weak_from_this(), state.prompt_window);
    if (auto executable = platform::current_executable()) {
        state.autostart = std::make_unique<platform::Autostart>(state.options.env, *executable);
    } else {
        kLog.warning("自動起動の登録を扱えません: {}", executable.error().text());
    }
}

void create_tray(State& state) {
    if (auto icon = application_icon(); !icon) {
        kLog.error(app::kTrayCreateFailed, app::kNoAppIcon);
    } else if (auto folder = platform::private_runtime_folder(state.options.env); !folder) {
        kLog.error(app::kTrayCreateFailed, folder.error().message());
    } else {
        app::TrayIcons icons{*icon, app::with_recording_dot(*icon)};
        std::weak_ptr<State> weak = state.weak_from_this();
        auto tray = Tray::create(icons, *folder, [weak](std::string_view id) {
            if (auto alive = weak.lock())
                alive->tray_menu(id);
        });
        if (tray) {
            state.tray = std::move(*tray);
        } else {
            kLog.error(app::kTrayCreateFailed, tray.error().message());
        }
    }
    state.tray_ready.store(state.tray != nullptr);
}

void start_background_threads(State& state) {
    std::weak_ptr<State> weak = state.weak_from_this();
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
    state.supervisor = app::spawn_recording_supervisor(state.registry, std::move(steps));
    state.detector = app::spawn_meeting_detector(state.registry, state.prompt_window);
}

void take_updater_settings(State& state, const context::AppContext& context) {
    auto& settings = state.updater_settings;
    const auto& endpoints = context.plugins.updater_endpoints;
    settings.endpoint = endpoints.empty() ? std::string() : std::string(endpoints.front());
    settings.pubkey = std::string(context.plugins.updater_pubkey);
    settings.current_version = std::string(context.identity.version);
    // Unknown: an installation then fails at its install step.
    if (auto executable = platform::current_executable())
        settings.install_target = *executable;
}

void start_update_check(State& state) {
    auto started = update::start_background_update_check(state.handle->update_app(),
                                                         state.update_tracker, state.options.env);
    if (!started) {
        kLog.warning("更新の確認を始められません: {}", started.error().detail());
        return;
    }
    state.update_check = std::move(*started);
}

}  // namespace sorvenda::shell
