#include "shell/web_window.h"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <utility>

#include "shell/icon.h"

namespace sorvenda::shell {

std::optional<MonitorInfo> primary_monitor() {
    GdkDisplay* display = gdk_display_get_default();
    if (display == nullptr)
        return std::nullopt;
    GdkMonitor* monitor = gdk_display_get_primary_monitor(display);
    if (monitor == nullptr && gdk_display_get_n_monitors(display) > 0)
        monitor = gdk_display_get_monitor(display, 0);
    if (monitor == nullptr)
        return std::nullopt;
    const int scale = gdk_monitor_get_scale_factor(monitor);
    GdkRectangle geometry;
    GdkRectangle work_area;
    gdk_monitor_get_geometry(monitor, &geometry);
    gdk_monitor_get_workarea(monitor, &work_area);
    // GTK measures in logical pixels; the rest of the program in physical ones.
    auto physical = [scale](const GdkRectangle& r) {
        return app::ScreenRect{r.x * scale, r.y * scale, r.width * scale, r.height * scale};
    };
    return MonitorInfo{physical(geometry), physical(work_area), static_cast<double>(scale)};
}

PageReply::PageReply(WebKitScriptMessageReply* reply, JSCContext* context)
    : reply_(webkit_script_message_reply_ref(reply)),
      context_(GObjectPtr<JSCContext>::share(context)) {}

PageReply::PageReply(PageReply&& other) noexcept
    : reply_(std::exchange(other.reply_, nullptr)), context_(std::move(other.context_)) {}

PageReply::~PageReply() {
    if (reply_ != nullptr) {
        // Never left pending: the page's promise would wait for ever.
        send(rejected_reply_text("応答がありません"));
    }
}

void PageReply::send(const std::string& reply_json) {
    if (reply_ == nullptr)
        return;
    // Handed over as text, which the bridge parses once in the page: a value built here would be
    // built in this process's script engine and then copied object by object into the page.
    auto value =
        GObjectPtr<JSCValue>::adopt(jsc_value_new_string(context_.get(), reply_json.c_str()));
    if (!value)
        webkit_script_message_reply_return_error_message(reply_, "応答を作れません");
    else
        webkit_script_message_reply_return_value(reply_, value.get());
    webkit_script_message_reply_unref(std::exchange(reply_, nullptr));
    context_.reset();
}

struct WindowSet::Window {
    WindowSet::Glue* glue = nullptr;
    std::string label;
    GtkWidget* window = nullptr;  // owned by GTK's toplevel list until destroyed
    WebKitWebView* view = nullptr;
    bool destroyed = false;
};

struct WindowSet::Glue {
    WindowHooks hooks;
    GObjectPtr<WebKitWebContext> context;
    SchemeState schemes;
};

namespace {

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                          WebKitPolicyDecisionType type, gpointer data) {
    auto* glue = static_cast<WindowSet::Glue*>(data);
    if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION &&
        type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION)
        return FALSE;
    auto* navigation = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
    WebKitNavigationAction* action =
        webkit_navigation_policy_decision_get_navigation_action(navigation);
    WebKitURIRequest* request = webkit_navigation_action_get_request(action);
    const char* uri = webkit_uri_request_get_uri(request);
    const std::string target = uri != nullptr ? uri : "";
    if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && is_page_uri(target)) {
        webkit_policy_decision_use(decision);
        return TRUE;
    }
    webkit_policy_decision_ignore(decision);
    const bool by_user =
        webkit_navigation_action_is_user_gesture(action) ||
        webkit_navigation_action_get_navigation_type(action) == WEBKIT_NAVIGATION_TYPE_LINK_CLICKED;
    if (by_user && is_external_web_uri(target) && glue->hooks.open_external)
        glue->hooks.open_external(target);
    return TRUE;
}

GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction*, gpointer) {
    return nullptr;
}

gboolean on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                    gpointer data) {
    auto* window = static_cast<WindowSet::Window*>(data);
    PageReply answer(reply, jsc_value_get_context(value));
    // Only the page itself speaks to the shell.
    const char* uri = window->view != nullptr ? webkit_web_view_get_uri(window->view) : nullptr;
    if (uri == nullptr || !is_page_uri(uri)) {
        answer.send(rejected_reply_text("この画面からは呼べません"));
        return TRUE;
    }
    char* json = jsc_value_to_json(value, 0);
    std::optional<BridgeMessage> message;
    if (json != nullptr) {
        message = parse_bridge_message(json);
        g_free(json);
    }
    if (!message) {
        answer.send(rejected_reply_text("読めない呼び出しです"));
        return TRUE;
    }
    if (window->glue->hooks.message)
        window->glue->hooks.message(window->label, std::move(*message), std::move(answer));
    return TRUE;
}

}  // namespace

namespace {

gboolean on_delete_event(GtkWidget*, GdkEvent*, gpointer data) {
    auto* window = static_cast<WindowSet::Window*>(data);
    if (window->glue->hooks.close_requested && window->glue->hooks.close_requested(window->label))
        return TRUE;
    return FALSE;
}

void on_destroy(GtkWidget*, gpointer data) {
    auto* window = static_cast<WindowSet::Window*>(data);
    window->destroyed = true;
    window->view = nullptr;
    window->window = nullptr;
    if (window->glue->hooks.destroyed)
        window->glue->hooks.destroyed(window->label);
}

}  // namespace

WindowSet::WindowSet(std::string meeting_audio_base_url, WindowHooks hooks)
    : audio_base_url_(std::move(meeting_audio_base_url)), glue_(std::make_unique<Glue>()) {
    glue_->hooks = std::move(hooks);
    glue_->schemes.data_dir = std::move(glue_->hooks.data_dir);
    glue_->schemes.run_task = std::move(glue_->hooks.run_task);
    // Ephemeral: the page keeps nothing in the web view's storage.
    glue_->context = GObjectPtr<WebKitWebContext>::adopt(webkit_web_context_new_ephemeral());
    register_schemes(glue_->context.get(), glue_->schemes);
    if (auto icon = application_icon_pixbuf())
        gtk_window_set_default_icon(icon.get());
}

WindowSet::~WindowSet() {
    for (auto& [label, window] : windows_) {
        if (window->window != nullptr) {
            g_signal_handlers_disconnect_by_data(window->window, window.get());
            gtk_widget_destroy(window->window);
        }
    }
    windows_.clear();
}

WindowSet::Window* WindowSet::find(std::string_view label) const {
    auto it = windows_.find(label);
    if (it == windows_.end() || it->second->destroyed)
        return nullptr;
    return it->second.get();
}

std::expected<void, ShellError> WindowSet::create(const WindowSpec& spec) {
    if (find(spec.label) != nullptr)
        return std::unexpected(ShellError::window_exists(spec.label));
    auto window = std::make_unique<Window>();
    window->glue = glue_.get();
    window->label = spec.label;

    auto content = GObjectPtr<WebKitUserContentManager>::adopt(webkit_user_content_manager_new());
    const std::string channel(kBridgeChannel);
    webkit_user_content_manager_register_script_message_handler_with_reply(
        content.get(), channel.c_str(), nullptr);
    g_signal_connect(content.get(), ("script-message-with-reply-received::" + channel).c_str(),
                     G_CALLBACK(on_message), window.get());
    const std::string script = bridge_script(spec.label, audio_base_url_);
    WebKitUserScript* user_script =
        webkit_user_script_new(script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(content.get(), user_script);
    webkit_user_script_unref(user_script);

    auto policies = GObjectPtr<WebKitWebsitePolicies>::adopt(
        webkit_website_policies_new_with_policies("autoplay", WEBKIT_AUTOPLAY_ALLOW, nullptr));
    auto* view = WEBKIT_WEB_VIEW(g_object_new(
        WEBKIT_TYPE_WEB_VIEW, "web-context", glue_->context.get(), "user-content-manager",
        content.get(), "website-policies", policies.get(), nullptr));
    WebKitSettings* settings = webkit_web_view_get_settings(view);
    webkit_settings_set_enable_developer_extras(settings, FALSE);
    webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
    g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), glue_.get());
    g_signal_connect(view, "create", G_CALLBACK(on_create), nullptr);
    window->view = view;

    GtkWidget* gtk_win = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    window->window = gtk_win;
    gtk_window_set_title(GTK_WINDOW(gtk_win), spec.title.c_str());
    gtk_window_set_default_size(GTK_WINDOW(gtk_win), spec.width, spec.height);
    gtk_window_set_decorated(GTK_WINDOW(gtk_win), FALSE);
    gtk_window_set_resizable(GTK_WINDOW(gtk_win), spec.resizable ? TRUE : FALSE);
    gtk_window_set_keep_above(GTK_WINDOW(gtk_win), spec.keep_above ? TRUE : FALSE);
    gtk_window_set_skip_taskbar_hint(GTK_WINDOW(gtk_win), spec.skip_taskbar ? TRUE : FALSE);
    gtk_window_set_focus_on_map(GTK_WINDOW(gtk_win), spec.focus_on_map ? TRUE : FALSE);
    gtk_window_set_role(GTK_WINDOW(gtk_win), spec.label.c_str());
    if (spec.min_size) {
        GdkGeometry hints{};
        hints.min_width = spec.min_size->first;
        hints.min_height = spec.min_size->second;
        gtk_window_set_geometry_hints(GTK_WINDOW(gtk_win), nullptr, &hints, GDK_HINT_MIN_SIZE);
    }
    if (!spec.resizable)
        gtk_widget_set_size_request(gtk_win, spec.width, spec.height);
    gtk_container_add(GTK_CONTAINER(gtk_win), GTK_WIDGET(view));
    gtk_widget_show(GTK_WIDGET(view));
    g_signal_connect(gtk_win, "delete-event", G_CALLBACK(on_delete_event), window.get());
    g_signal_connect(gtk_win, "destroy", G_CALLBACK(on_destroy), window.get());
    webkit_web_view_load_uri(view, std::string(kPageUrl).c_str());

    windows_.insert_or_assign(spec.label, std::move(window));
    return {};
}

bool WindowSet::exists(std::string_view label) const {
    return find(label) != nullptr;
}

bool WindowSet::visible(std::string_view label) const {
    const Window* window = find(label);
    return window != nullptr && gtk_widget_get_visible(window->window);
}

std::expected<void, ShellError> WindowSet::show(std::string_view label) {
    Window* window = find(label);
    if (window == nullptr)
        return std::unexpected(ShellError::window_missing(label));
    gtk_widget_show(window->window);
    return {};
}

std::expected<void, ShellError> WindowSet::hide(std::string_view label) {
    Window* window = find(label);
    if (window == nullptr)
        return std::unexpected(ShellError::window_missing(label));
    gtk_widget_hide(window->window);
    return {};
}

std::expected<void, ShellError> WindowSet::unminimize(std::string_view label) {
    Window* window = find(label);
    if (window == nullptr)
        return std::unexpected(ShellError::window_missing(label));
    gtk_window_deiconify(GTK_WINDOW(window->window));
    return {};
}

std::expected<void, ShellError> WindowSet::focus(std::string_view label) {
    Window* window = find(label);
    if (window == nullptr)
        return std::unexpected(ShellError::window_missing(label));
    gtk_window_present_with_time(GTK_WINDOW(window->window), GDK_CURRENT_TIME);
    return {};
}

std::expected<void, ShellError> WindowSet::operate(std::string_view label,
                                                   WindowOperation operation) {
    Window* window = find(label);
    if (window == nullptr)
        return std::unexpected(ShellError::window_missing(label));
    GtkWindow* gtk_win = GTK_WINDOW(window->window);
    switch (operation) {
        case WindowOperation::Minimize:
            gtk_window_iconify(gtk_win);
            break;
        case WindowOperation::ToggleMaximize:
            if (gtk_window_is_maximized(gtk_win))
                gtk_window_unmaximize(gtk_win);
            else
                gtk_window_maximize(gtk_win);
            break;
        case WindowOperation::Close:
            gtk_window_close(gtk_win);
            break;
        case WindowOperation::StartDragging: {
            GdkDisplay* display = gtk_widget_get_display(window->window);
            GdkSeat* seat = display != nullptr ? gdk_display_get_default_seat(display) : nullptr;
            GdkDevice* pointer = seat != nullptr ? gdk_seat_get_pointer(seat) : nullptr;
            if (pointer == nullptr)
                return std::unexpected(ShellError::no_pointer());
            gint x = 0;
            gint y = 0;
            gdk_device_get_position(pointer, nullptr, &x, &y);
            gtk_window_begin_move_drag(gtk_win, 1, x, y, GDK_CURRENT_TIME);
            break;
        }
    }
    return {};
}

std::optional<std::pair<std::int32_t, std::int32_t>> WindowSet::outer_size(
    std::string_view label) const {
    const Window* window = find(label);
    if (window == nullptr)
        return std::nullopt;
    const int scale = gtk_widget_get_scale_factor(window->window);
    gint width = 0;
    gint height = 0;
    if (GdkWindow* gdk_window = gtk_widget_get_window(window->window)) {
        GdkRectangle frame;
        gdk_window_get_frame_extents(gdk_window, &frame);
        width = frame.width;
        height = frame.height;
    }
    if (width <= 1 || height <= 1)
        gtk_window_get_size(GTK_WINDOW(window->window), &width, &height);
    return std::pair{width * scale, height * scale};
}

std::expected<void, ShellError> WindowSet::set_position(std::string_view label,
                                                        app::ScreenPoint at) {
    Window* window = find(label);
    if (window == nullptr)
        return std::unexpected(ShellError::window_missing(label));
    const int scale = std::max(1, gtk_widget_get_scale_factor(window->window));
    gtk_window_move(GTK_WINDOW(window->window), at.x / scale, at.y / scale);
    return {};
}

void WindowSet::emit_to_all(std::string_view event, std::string_view payload_json) {
    const std::string script = emit_script(event, payload_json);
    for (auto& [label, window] : windows_) {
        if (window->destroyed || window->view == nullptr)
            continue;
        webkit_web_view_evaluate_javascript(window->view, script.c_str(),
                                            static_cast<gssize>(script.size()), nullptr, nullptr,
                                            nullptr, nullptr, nullptr);
    }
}

GtkWindow* WindowSet::gtk_window(std::string_view label) const {
    const Window* window = find(label);
    return window != nullptr ? GTK_WINDOW(window->window) : nullptr;
}

WebKitWebView* WindowSet::web_view(std::string_view label) const {
    const Window* window = find(label);
    return window != nullptr ? window->view : nullptr;
}

}  // namespace sorvenda::shell
