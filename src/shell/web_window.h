#pragma once
// The application's windows: each a GTK window holding one web view that shows the embedded
// page. Main thread only: every member must be called there (run_on_main from elsewhere).
//
// The web views share one web context, on which the page's scheme serves the asset table and the
// "meeting-audio" scheme answers recorded voices. A view never navigates away from the page:
// other addresses are refused, and links to web pages go to the default browser.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "app/meeting_detector.h"
#include "shell/gobject_ptr.h"
#include "shell/page_bridge.h"
#include "shell/scheme_handlers.h"
#include "shell/shell_error.h"

typedef struct _GtkWidget GtkWidget;
typedef struct _GtkWindow GtkWindow;
typedef struct _WebKitWebView WebKitWebView;
typedef struct _WebKitWebContext WebKitWebContext;
typedef struct _WebKitScriptMessageReply WebKitScriptMessageReply;
typedef struct _JSCContext JSCContext;

namespace sorvenda::shell {

struct WindowSpec {
    std::string label;
    std::string title;
    std::int32_t width = 0;  // inner size, logical pixels
    std::int32_t height = 0;
    std::optional<std::pair<std::int32_t, std::int32_t>> min_size = std::nullopt;
    bool resizable = true;
    bool keep_above = false;
    bool skip_taskbar = false;
    bool focus_on_map = true;
};

// The primary monitor in physical pixels.
struct MonitorInfo {
    app::ScreenRect geometry;
    app::ScreenRect work_area;
    double scale_factor = 1.0;
};
std::optional<MonitorInfo> primary_monitor();

// The answer channel of one page message; answer it once, on the main thread.
class PageReply {
  public:
    PageReply(WebKitScriptMessageReply* reply, JSCContext* context);
    PageReply(PageReply&&) noexcept;
    PageReply& operator=(PageReply&&) = delete;
    PageReply(const PageReply&) = delete;
    ~PageReply();
    // The reply's text (resolved_reply / rejected_reply, or what KeptReplies makes of one), handed
    // to the page as a string for its bridge to read.
    void send(const std::string& reply_json);

  private:
    WebKitScriptMessageReply* reply_;
    GObjectPtr<JSCContext> context_;
};

struct WindowHooks {
    // A message from the page of the window `label`. The window is known to show the page.
    std::function<void(const std::string& label, BridgeMessage message, PageReply reply)> message;
    // The window's close request (its own close button, the page's close, the window manager).
    // True keeps the window.
    std::function<bool(const std::string& label)> close_requested;
    // The window is gone.
    std::function<void(const std::string& label)> destroyed;
    // A link from the page to an address outside the application.
    std::function<void(const std::string& uri)> open_external;
    // The data folder for "meeting-audio"; none while the core is not there.
    std::function<std::optional<std::filesystem::path>()> data_dir;
    // Where "meeting-audio" reads a voice (required).
    std::function<std::expected<void, ShellError>(BackgroundTask)> run_task;
};

class WindowSet {
  public:
    // `meeting_audio_base_url`: the loopback address the page's audio elements use.
    WindowSet(std::string meeting_audio_base_url, WindowHooks hooks);
    ~WindowSet();
    WindowSet(const WindowSet&) = delete;
    WindowSet& operator=(const WindowSet&) = delete;

    // Creates the window hidden, its view loading the page. An existing label is an error.
    std::expected<void, ShellError> create(const WindowSpec& spec);

    bool exists(std::string_view label) const;
    bool visible(std::string_view label) const;
    // Each answers WindowMissing when the window is missing.
    std::expected<void, ShellError> show(std::string_view label);
    std::expected<void, ShellError> hide(std::string_view label);
    std::expected<void, ShellError> unminimize(std::string_view label);
    std::expected<void, ShellError> focus(std::string_view label);
    std::expected<void, ShellError> operate(std::string_view label, WindowOperation operation);
    // Physical pixels.
    std::optional<std::pair<std::int32_t, std::int32_t>> outer_size(std::string_view label) const;
    std::expected<void, ShellError> set_position(std::string_view label, app::ScreenPoint at);

    // Runs the event's delivery script in every window's page; a failure is ignored.
    void emit_to_all(std::string_view event, std::string_view payload_json);

    GtkWindow* gtk_window(std::string_view label) const;
    WebKitWebView* web_view(std::string_view label) const;

    // Opaque to callers; public so that the GTK callbacks can reach them.
    struct Window;
    struct Glue;

  private:
    Window* find(std::string_view label) const;

    std::string audio_base_url_;
    std::unique_ptr<Glue> glue_;
    std::map<std::string, std::unique_ptr<Window>, std::less<>> windows_;
};

}  // namespace sorvenda::shell
