#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "context/assets.h"

namespace sorvenda::context {

// The record the shell is built from at start-up. Every value is fixed when the program is
// built; the record is made once and then only read, from any thread, without locking. All
// string views point to static storage.

struct SemanticVersion {
    std::uint64_t major = 0;
    std::uint64_t minor = 0;
    std::uint64_t patch = 0;
};

struct Identity {
    std::string_view product_name;  // the name towards the shell and the system
    std::string_view version;       // the version text
    SemanticVersion semantic_version;
    std::string_view identifier;  // also names the data folder
    std::string_view package_name;
    std::string_view package_description;
    std::vector<std::string_view> package_authors;
    std::string_view build_name;  // the lower-case name of the executable
};

// Logical pixels.
struct LogicalSize {
    int width = 0;
    int height = 0;
};

struct LogicalPosition {
    int x = 0;
    int y = 0;
};

enum class Theme { light, dark };

struct WindowConfig {
    std::string_view label;
    std::string_view page;  // a key of the asset table, with or without the leading "/"
    std::string_view title;
    LogicalSize size;
    std::optional<LogicalSize> min_size;
    std::optional<LogicalSize> max_size;
    std::optional<LogicalPosition> position;  // none: the window manager places the window
    bool centered = false;
    bool create_at_start = true;
    bool visible = true;
    bool decorations = true;  // the system's title bar and frame
    bool resizable = true;
    bool maximizable = true;
    bool minimizable = true;
    bool closable = true;
    bool focus = true;      // takes focus when shown
    bool focusable = true;  // can take focus at all
    bool shadow = true;
    std::optional<Theme> theme;  // none: follow the system's light or dark setting
};

struct PluginSettings {
    std::vector<std::string_view> deep_link_schemes;
    std::vector<std::string_view> updater_endpoints;  // the update feed
    // Base64 of a minisign public-key file; update packages must be signed with its key.
    std::string_view updater_pubkey;
};

// Which shell operations the page may call, from which windows. The application's own commands
// are not governed by it.
struct Capability {
    std::string_view name;
    std::vector<std::string_view> windows;             // window labels, matched exactly
    bool local_content_only = true;                    // only the page served from the asset table
    std::vector<std::string_view> allowed_operations;  // sorted ascending
};

struct AppContext {
    Identity identity;
    WindowConfig main_window;  // the only window the context declares
    // Paths below the resource folder of the icons the package installs.
    std::vector<std::string_view> bundle_icons;
    PluginSettings plugins;
    std::span<const std::uint8_t> window_icon_png;  // empty: windows go without a default icon
    Capability capability;
    AssetTable assets;
};

// Builds the context around `assets` (a view: the table must outlive the context; the embedded
// table always does). Cannot fail.
AppContext app_context(const AssetTable& assets);

// Whether the page in the window `window_label` may call the shell operation `operation`.
// `local_content` says whether the calling document is the page from the asset table.
bool may_call_shell_operation(const Capability& capability, std::string_view window_label,
                              std::string_view operation, bool local_content);

}  // namespace sorvenda::context
