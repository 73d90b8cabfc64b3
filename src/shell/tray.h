#pragma once
// The tray icon on libayatana-appindicator. Main thread only.
//
// A tray exists only where something shows it: a StatusNotifier host behind the session bus's
// watcher, or an XEmbed tray manager on the X display. Without either, creation fails, so that
// closing the main window ends the program instead of leaving it running unseen.

#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "app/windows.h"
#include "shell/gobject_ptr.h"
#include "shell/shell_error.h"

typedef struct _AppIndicator AppIndicator;
typedef struct _GDBusConnection GDBusConnection;

namespace sorvenda::shell {

// Whether a tray host is there to show an icon.
bool tray_host_available();

class Tray {
  public:
    using MenuHandler = std::function<void(std::string_view item_id)>;

    // Builds the tray "main" with the idle image, the tooltip "ソルベダ" and the menu "open",
    // "quit". The two images are written as PNG files into `icon_folder` (the indicator reads
    // icons from files). Setup logs the error's text after "タスクトレイを作れません: ".
    static std::expected<std::unique_ptr<Tray>, ShellError> create(
        const app::TrayIcons& icons, const std::filesystem::path& icon_folder, MenuHandler on_menu);
    ~Tray();
    Tray(const Tray&) = delete;
    Tray& operator=(const Tray&) = delete;

    // Image, tooltip and menu for the recording state. The indicator takes each change without
    // a failure to report.
    void show_recording(bool recording);

  private:
    Tray() = default;
    void set_menu(bool recording);

    GObjectPtr<GDBusConnection> bus_;  // destroyed after the indicator
    GObjectPtr<AppIndicator> indicator_;
    MenuHandler on_menu_;
};

}  // namespace sorvenda::shell
