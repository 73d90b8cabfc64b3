#include "shell/tray.h"

#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <libayatana-appindicator/app-indicator.h>

#include <cstring>

#include <fmt/format.h>

namespace sorvenda::shell {
namespace {

constexpr const char* kIdleIconName = "jp.sorvenda.app-tray";
constexpr const char* kRecordingIconName = "jp.sorvenda.app-tray-recording";

// The session bus, connected; none when there is no bus or its connection has closed.
GObjectPtr<GDBusConnection> session_bus() {
    auto bus =
        GObjectPtr<GDBusConnection>::adopt(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr));
    if (bus && g_dbus_connection_is_closed(bus.get()))
        return {};
    return bus;
}

// The indicator gets the shared session-bus connection and watches the StatusNotifier watcher's
// name, each asynchronously, and takes the connection from the first to answer the second; it
// hands a null connection to the proxy when the watcher's name is seen first. With the connection
// already made and held, its own request only needs a worker thread: this waits, without serving
// the main loop, until a request made after the indicator's has been answered. The indicator's
// answer, asked for first, is then queued well before the name's, which needs a round trip over
// the bus after the main loop has run again.
void let_the_indicator_take_its_bus() {
    GMainContext* context = g_main_context_new();
    g_main_context_push_thread_default(context);
    bool answered = false;
    g_bus_get(
        G_BUS_TYPE_SESSION, nullptr,
        +[](GObject*, GAsyncResult* result, gpointer data) {
            if (GDBusConnection* bus = g_bus_get_finish(result, nullptr))
                g_object_unref(bus);
            *static_cast<bool*>(data) = true;
        },
        &answered);
    while (!answered)
        g_main_context_iteration(context, TRUE);
    g_main_context_pop_thread_default(context);
    g_main_context_unref(context);
}

bool status_notifier_host_registered(GDBusConnection* bus) {
    GVariant* reply = g_dbus_connection_call_sync(
        bus, "org.kde.StatusNotifierWatcher", "/StatusNotifierWatcher",
        "org.freedesktop.DBus.Properties", "Get",
        g_variant_new("(ss)", "org.kde.StatusNotifierWatcher", "IsStatusNotifierHostRegistered"),
        G_VARIANT_TYPE("(v)"), G_DBUS_CALL_FLAGS_NO_AUTO_START, 2000, nullptr, nullptr);
    if (reply == nullptr)
        return false;
    GVariant* boxed = nullptr;
    g_variant_get(reply, "(v)", &boxed);
    const bool registered = boxed != nullptr &&
                            g_variant_is_of_type(boxed, G_VARIANT_TYPE_BOOLEAN) &&
                            g_variant_get_boolean(boxed);
    if (boxed != nullptr)
        g_variant_unref(boxed);
    g_variant_unref(reply);
    return registered;
}

bool xembed_tray_manager_present() {
    GdkDisplay* display = gdk_display_get_default();
    if (display == nullptr || !GDK_IS_X11_DISPLAY(display))
        return false;
    Display* xdisplay = GDK_DISPLAY_XDISPLAY(display);
    const std::string selection = fmt::format("_NET_SYSTEM_TRAY_S{}", DefaultScreen(xdisplay));
    const Atom atom = XInternAtom(xdisplay, selection.c_str(), False);
    return XGetSelectionOwner(xdisplay, atom) != None;
}

GObjectPtr<GdkPixbuf> pixbuf_of(const app::RgbaImage& image) {
    auto pixbuf = GObjectPtr<GdkPixbuf>::adopt(gdk_pixbuf_new(GDK_COLORSPACE_RGB, TRUE, 8,
                                                              static_cast<int>(image.width),
                                                              static_cast<int>(image.height)));
    if (!pixbuf)
        return {};
    const int stride = gdk_pixbuf_get_rowstride(pixbuf.get());
    guchar* pixels = gdk_pixbuf_get_pixels(pixbuf.get());
    for (std::uint32_t row = 0; row < image.height; ++row) {
        std::memcpy(pixels + static_cast<std::size_t>(row) * stride,
                    image.rgba.data() + static_cast<std::size_t>(row) * image.width * 4,
                    static_cast<std::size_t>(image.width) * 4);
    }
    return pixbuf;
}

std::expected<void, ShellError> save_png(const app::RgbaImage& image,
                                         const std::filesystem::path& file) {
    const auto pixbuf = pixbuf_of(image);
    if (!pixbuf)
        return std::unexpected(ShellError::tray_image());
    GError* error = nullptr;
    const bool saved = gdk_pixbuf_save(pixbuf.get(), file.c_str(), "png", &error, nullptr) != 0;
    if (!saved) {
        std::string text = error != nullptr && error->message != nullptr ? error->message : "";
        g_clear_error(&error);
        return std::unexpected(ShellError::tray_image_save(std::move(text)));
    }
    return {};
}

struct MenuItemData {
    Tray::MenuHandler* handler;
    std::string id;
};

}  // namespace

bool tray_host_available() {
    auto bus = session_bus();
    return bus && (status_notifier_host_registered(bus.get()) || xembed_tray_manager_present());
}

std::expected<std::unique_ptr<Tray>, ShellError> Tray::create(
    const app::TrayIcons& icons, const std::filesystem::path& icon_folder, MenuHandler on_menu) {
    // The indicator lives on the session bus: without it there is no tray, as without a host.
    auto bus = session_bus();
    if (!bus || !(status_notifier_host_registered(bus.get()) || xembed_tray_manager_present()))
        return std::unexpected(ShellError::no_tray_host());
    if (auto saved = save_png(icons.idle, icon_folder / (std::string(kIdleIconName) + ".png"));
        !saved)
        return std::unexpected(saved.error());
    if (auto saved =
            save_png(icons.recording, icon_folder / (std::string(kRecordingIconName) + ".png"));
        !saved)
        return std::unexpected(saved.error());

    std::unique_ptr<Tray> tray(new Tray());
    tray->on_menu_ = std::move(on_menu);
    // Held for the indicator's life, so that the connection it shares stays made.
    tray->bus_ = std::move(bus);
    tray->indicator_ = GObjectPtr<AppIndicator>::adopt(app_indicator_new_with_path(
        std::string(app::kTrayId).c_str(), kIdleIconName, APP_INDICATOR_CATEGORY_APPLICATION_STATUS,
        icon_folder.c_str()));
    if (!tray->indicator_)
        return std::unexpected(ShellError::tray_icon());
    let_the_indicator_take_its_bus();
    app_indicator_set_title(tray->indicator_.get(), std::string(app::tray_tooltip(false)).c_str());
    tray->set_menu(false);
    app_indicator_set_status(tray->indicator_.get(), APP_INDICATOR_STATUS_ACTIVE);
    return tray;
}

Tray::~Tray() = default;

void Tray::set_menu(bool recording) {
    GtkWidget* menu = gtk_menu_new();
    GtkWidget* open_item = nullptr;
    for (const auto& item : app::tray_menu_items(recording)) {
        GtkWidget* widget = gtk_menu_item_new_with_label(std::string(item.text).c_str());
        auto* data = new MenuItemData{&on_menu_, std::string(item.id)};
        g_signal_connect_data(
            widget, "activate", G_CALLBACK(+[](GtkMenuItem*, gpointer user) {
                auto* item_data = static_cast<MenuItemData*>(user);
                if (*item_data->handler)
                    (*item_data->handler)(item_data->id);
            }),
            data, [](gpointer user, GClosure*) { delete static_cast<MenuItemData*>(user); },
            GConnectFlags{});
        gtk_menu_shell_append(GTK_MENU_SHELL(menu), widget);
        gtk_widget_show(widget);
        if (item.id == "open")
            open_item = widget;
    }
    app_indicator_set_menu(indicator_.get(), GTK_MENU(menu));
    // A middle click on the icon opens the main window (the hosts keep the left click for the
    // menu).
    if (open_item != nullptr)
        app_indicator_set_secondary_activate_target(indicator_.get(), open_item);
}

void Tray::show_recording(bool recording) {
    app_indicator_set_icon_full(indicator_.get(), recording ? kRecordingIconName : kIdleIconName,
                                std::string(app::tray_tooltip(recording)).c_str());
    app_indicator_set_title(indicator_.get(), std::string(app::tray_tooltip(recording)).c_str());
    set_menu(recording);
}

}  // namespace sorvenda::shell
