/*
 * Fills in the record the shell starts from and decides which shell operations a window may call.
 * Version, update feed and update key arrive as build macros and are checked at compile time, so a
 * bad value stops the build and app_context() needs no error path. That function joins the parts
 * from the helpers with the caller's asset table. may_call_shell_operation() keeps no state and
 * works on whichever capability it is given.
 */
#include "context/app_context.h"

#include <algorithm>
#include <optional>

namespace sorvenda::context {

namespace {

// The project's version (CMakeLists.txt), passed in by the build.
constexpr std::string_view kVersion = SORVENDA_VERSION;

// major.minor.patch, digits only, no leading zeros.
constexpr std::optional<SemanticVersion> parse_semantic_version(std::string_view text) {
    std::uint64_t parts[3] = {};
    for (int index = 0; index < 3; ++index) {
        const std::size_t end = index < 2 ? text.find('.') : text.size();
        if (end == std::string_view::npos) {
            return std::nullopt;
        }
        const std::string_view digits = text.substr(0, end);
        // Refuses an empty part as in "1..1" and a leading zero as in "01", while a plain "0"
        // passes. At most 18 digits stay below 10^18, so the sum below cannot overflow 64 bits.
        if (digits.empty() || (digits.size() > 1 && digits.front() == '0') || digits.size() > 18) {
            return std::nullopt;
        }
        for (const char c : digits) {
            if (c < '0' || c > '9') {
                return std::nullopt;
            }
            parts[index] = parts[index] * 10 + static_cast<std::uint64_t>(c - '0');
        }
        // Skips the dot as well, except after the last part: "1.0.1" shrinks to "0.1", then "1",
        // then nothing.
        text.remove_prefix(index < 2 ? end + 1 : end);
    }
    return SemanticVersion{parts[0], parts[1], parts[2]};
}

constexpr std::optional<SemanticVersion> kSemanticVersion = parse_semantic_version(kVersion);
// app_context() dereferences the optional without a check and relies on this line.
static_assert(kSemanticVersion.has_value());

// Values of the build, checked by CMake.
constexpr std::string_view kUpdateEndpoint = SORVENDA_UPDATE_ENDPOINT;
constexpr std::string_view kUpdatePubkey = SORVENDA_UPDATE_PUBKEY;
// An empty endpoint is allowed and means a build without an update feed.
static_assert(kUpdateEndpoint.empty() || (kUpdateEndpoint.starts_with("https://") &&
                                          kUpdateEndpoint.ends_with("/latest.json")));
// Checks the length only; the tests decode the contents.
static_assert(kUpdatePubkey.size() == 152);

// Only part of the identity: app_context() adds the package name, description, semantic version
// and build name. The author list stays empty.
Identity make_identity() {
    Identity identity;
    identity.product_name = "Sorvenda";
    identity.version = kVersion;
    identity.identifier = "jp.sorvenda.app";
    return identity;
}

// Fields not set here keep the defaults of WindowConfig, so there is no maximum size, position or
// theme.
WindowConfig make_main_window() {
    WindowConfig window;
    window.label = "main";
    window.page = "index.html";
    window.title = "ソルベダ";
    window.size = {960, 640};
    window.min_size = LogicalSize{800, 480};
    window.visible = false;
    window.decorations = false;
    return window;
}

Capability make_capability() {
    Capability capability;
    capability.name = "page";
    // Labels are compared as exact text, so "main" has to stay equal to the label in
    // make_main_window().
    capability.windows = {"main", "meeting-prompt", "mini"};
    capability.local_content_only = true;
    // Exactly the operations the page calls; the shell offers it no others.
    capability.allowed_operations = {
        "event:emit",   "event:listen",    "event:unlisten",        "window:close",
        "window:label", "window:minimize", "window:start_dragging", "window:toggle_maximize",
    };
    return capability;
}

}  // namespace

AppContext app_context(const AssetTable& assets) {
    AppContext context;
    context.identity = make_identity();
    context.main_window = make_main_window();
    context.bundle_icons = {"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png",
                            "icons/icon.ico"};
    context.plugins.deep_link_schemes = {"sorvenda"};
    // Without a feed the list stays empty instead of holding one empty address.
    if (!kUpdateEndpoint.empty())
        context.plugins.updater_endpoints = {kUpdateEndpoint};
    context.plugins.updater_pubkey = kUpdatePubkey;
    context.window_icon_png = embedded_window_icon_png();
    context.identity.package_name = "Sorvenda";
    context.identity.package_description = "ソルベダ";
    context.identity.semantic_version = *kSemanticVersion;
    context.identity.build_name = "sorvenda";
    context.capability = make_capability();
    // Copies the views, not the entries behind them.
    context.assets = assets;
    return context;
}

bool may_call_shell_operation(const Capability& capability, std::string_view window_label,
                              std::string_view operation, bool local_content) {
    // Comes first, so a foreign document is refused whatever its window and operation. After that
    // both the label and the operation must be listed; an empty list allows nothing.
    if (capability.local_content_only && !local_content) {
        return false;
    }
    return std::ranges::find(capability.windows, window_label) != capability.windows.end() &&
           std::ranges::find(capability.allowed_operations, operation) !=
               capability.allowed_operations.end();
}

}  // namespace sorvenda::context
