#include "shell/web_window.h"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cmath>
#include <system_error>
#include <thread>
#include <utility>

#include <fmt/format.h>

#include "context/assets.h"
#include "recording_files/playback.h"
#include "shell/icon.h"
#include "shell/main_thread.h"

namespace sorvenda::shell {

std::string missing_window_text(std::string_view label) {
    return fmt::format("ウィンドウ「{}」がありません", label);
}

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
      context_(static_cast<JSCContext*>(g_object_ref(context))) {}

PageReply::PageReply(PageReply&& other) noexcept
    : reply_(std::exchange(other.reply_, nullptr)),
      context_(std::exchange(other.context_, nullptr)) {}

PageReply::~PageReply() {
    if (reply_ != nullptr) {
        // Never left pending: the page's promise would wait for ever.
        send(rejected_reply_text("応答がありません"));
    }
}

void PageReply::send(const std::string& reply_json) {
    if (reply_ == nullptr)
        return;
    JSCValue* value = jsc_value_new_from_json(context_, reply_json.c_str());
    if (value == nullptr)
        webkit_script_message_reply_return_error_message(reply_, "応答を作れません");
    else
        webkit_script_message_reply_return_value(reply_, value);
    if (value != nullptr)
        g_object_unref(value);
    webkit_script_message_reply_unref(std::exchange(reply_, nullptr));
    g_object_unref(std::exchange(context_, nullptr));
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
    WebKitWebContext* context = nullptr;
    // Decompressed assets, filled on first request.
    std::map<std::string, std::string, std::less<>> page_files;
};

namespace {

void finish_with(WebKitURISchemeRequest* request, int status, std::string_view reason,
                 std::string body, std::string_view content_type,
                 const std::vector<std::pair<std::string, std::string>>& headers) {
    auto* bytes = g_bytes_new(body.data(), body.size());
    GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
    WebKitURISchemeResponse* response =
        webkit_uri_scheme_response_new(stream, static_cast<gint64>(body.size()));
    webkit_uri_scheme_response_set_status(response, static_cast<guint>(status),
                                          std::string(reason).c_str());
    if (!content_type.empty())
        webkit_uri_scheme_response_set_content_type(response, std::string(content_type).c_str());
    if (!headers.empty()) {
        SoupMessageHeaders* soup_headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
        for (const auto& [name, value] : headers)
            soup_message_headers_append(soup_headers, name.c_str(), value.c_str());
        webkit_uri_scheme_response_set_http_headers(response, soup_headers);  // takes ownership
    }
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
    g_object_unref(stream);
    g_bytes_unref(bytes);
}

void serve_page_file(WebKitURISchemeRequest* request, gpointer data) {
    auto* glue = static_cast<WindowSet::Glue*>(data);
    const char* uri = webkit_uri_scheme_request_get_uri(request);
    const char* path = webkit_uri_scheme_request_get_path(request);
    const context::Asset* asset = nullptr;
    if (uri != nullptr && is_page_uri(uri) && path != nullptr)
        asset = context::find_asset(context::embedded_assets(), path);
    if (asset == nullptr) {
        finish_with(request, 404, "Not Found", {}, "text/plain; charset=utf-8", {});
        return;
    }
    auto cached = glue->page_files.find(asset->key);
    if (cached == glue->page_files.end()) {
        auto text = context::decompress_asset(*asset);
        if (!text) {
            fmt::print(stderr, "画面のファイルを読めません: {}: {}\n", asset->key, text.error());
            finish_with(request, 500, "Internal Server Error", {}, "text/plain; charset=utf-8", {});
            return;
        }
        cached = glue->page_files.emplace(std::string(asset->key), std::move(*text)).first;
    }
    finish_with(request, 200, "OK", cached->second, context::mime_type_for(asset->key), {});
}

// Each request is answered on a thread of its own; the answer is handed back to the main thread.
void serve_meeting_audio(WebKitURISchemeRequest* request, gpointer data) {
    auto* glue = static_cast<WindowSet::Glue*>(data);
    const char* path = webkit_uri_scheme_request_get_path(request);
    std::string request_path = path != nullptr ? path : "";
    // "meeting-audio://localhost/12-own" and "meeting-audio:12-own" both name the voice.
    std::optional<std::string> range;
    if (SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(request)) {
        if (const char* value = soup_message_headers_get_one(headers, "Range"))
            range = recording_files::usable_range_text(value);
    }
    auto data_dir = glue->hooks.data_dir ? glue->hooks.data_dir() : std::nullopt;
    g_object_ref(request);
    auto answer = [request, request_path = std::move(request_path), range = std::move(range),
                   data_dir = std::move(data_dir)]() {
        recording_files::AudioReply reply;
        if (data_dir) {
            reply = recording_files::answer_audio_request(*data_dir, request_path, range);
        } else {
            reply.status = 404;
        }
        post_to_main([request, reply = std::move(reply)]() mutable {
            std::vector<std::pair<std::string, std::string>> headers;
            for (auto& [name, value] : recording_files::audio_response_headers(reply)) {
                if (name != "Content-Length" && name != "Content-Type")
                    headers.emplace_back(std::move(name), std::move(value));
            }
            finish_with(request, reply.status, reply.status == 206 ? "Partial Content" : "Error",
                        std::move(reply.body), "audio/wav", headers);
            g_object_unref(request);
        });
    };
    try {
        std::thread(std::move(answer)).detach();
    } catch (const std::system_error& error) {
        fmt::print(stderr, "録音の再生に答えられません: {}\n", error.what());
        finish_with(request, 500, "Internal Server Error", {}, "audio/wav", {});
        g_object_unref(request);
    }
}

}  // namespace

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
    // Ephemeral: the page keeps nothing in the web view's storage.
    glue_->context = webkit_web_context_new_ephemeral();
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(glue_->context);
    for (std::string_view scheme : {kPageScheme, kMeetingAudioScheme}) {
        const std::string name(scheme);
        webkit_security_manager_register_uri_scheme_as_secure(security, name.c_str());
        webkit_security_manager_register_uri_scheme_as_cors_enabled(security, name.c_str());
    }
    webkit_web_context_register_uri_scheme(glue_->context, std::string(kPageScheme).c_str(),
                                           serve_page_file, glue_.get(), nullptr);
    webkit_web_context_register_uri_scheme(glue_->context, std::string(kMeetingAudioScheme).c_str(),
                                           serve_meeting_audio, glue_.get(), nullptr);
    if (GdkPixbuf* icon = application_icon_pixbuf()) {
        gtk_window_set_default_icon(icon);
        g_object_unref(icon);
    }
}

WindowSet::~WindowSet() {
    for (auto& [label, window] : windows_) {
        if (window->window != nullptr) {
            g_signal_handlers_disconnect_by_data(window->window, window.get());
            gtk_widget_destroy(window->window);
        }
    }
    windows_.clear();
    g_object_unref(glue_->context);
}

WindowSet::Window* WindowSet::find(std::string_view label) const {
    auto it = windows_.find(label);
    if (it == windows_.end() || it->second->destroyed)
        return nullptr;
    return it->second.get();
}

std::expected<void, std::string> WindowSet::create(const WindowSpec& spec) {
    if (find(spec.label) != nullptr)
        return std::unexpected(fmt::format("ウィンドウ「{}」はもうあります", spec.label));
    auto window = std::make_unique<Window>();
    window->glue = glue_.get();
    window->label = spec.label;

    WebKitUserContentManager* content = webkit_user_content_manager_new();
    const std::string channel(kBridgeChannel);
    webkit_user_content_manager_register_script_message_handler_with_reply(content, channel.c_str(),
                                                                           nullptr);
    g_signal_connect(content, ("script-message-with-reply-received::" + channel).c_str(),
                     G_CALLBACK(on_message), window.get());
    const std::string script = bridge_script(spec.label, audio_base_url_);
    WebKitUserScript* user_script =
        webkit_user_script_new(script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(content, user_script);
    webkit_user_script_unref(user_script);

    WebKitWebsitePolicies* policies =
        webkit_website_policies_new_with_policies("autoplay", WEBKIT_AUTOPLAY_ALLOW, nullptr);
    auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", glue_->context,
                                              "user-content-manager", content, "website-policies",
                                              policies, nullptr));
    g_object_unref(policies);
    g_object_unref(content);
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

std::expected<void, std::string> WindowSet::show(std::string_view label) {
    Window* window = find(label);
    if (window == nullptr)
        return std::unexpected(missing_window_text(label));
    gtk_widget_show(window->window);
    return {};
}

std::expected<void, std::string> WindowSet::hide(std::string_view label) {
    Window* window = find(label);
    if (window == nullptr)
        return std::unexpected(missing_window_text(label));
    gtk_widget_hide(window->window);
    return {};
}

std::expected<void, std::string> WindowSet::unminimize(std::string_view label) {
    Window* window = find(label);
    if (window == nullptr)
        return std::unexpected(missing_window_text(label));
    gtk_window_deiconify(GTK_WINDOW(window->window));
    return {};
}

std::expected<void, std::string> WindowSet::focus(std::string_view label) {
    Window* window = find(label);
    if (window == nullptr)
        return std::unexpected(missing_window_text(label));
    gtk_window_present_with_time(GTK_WINDOW(window->window), GDK_CURRENT_TIME);
    return {};
}

std::expected<void, std::string> WindowSet::operate(std::string_view label,
                                                    WindowOperation operation) {
    Window* window = find(label);
    if (window == nullptr)
        return std::unexpected(missing_window_text(label));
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
                return std::unexpected("マウスが見つかりません");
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

std::expected<void, std::string> WindowSet::set_position(std::string_view label,
                                                         app::ScreenPoint at) {
    Window* window = find(label);
    if (window == nullptr)
        return std::unexpected(missing_window_text(label));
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
