#pragma once
// What the page and the shell say to each other: the script injected into every window before
// the page's own scripts, and the messages it posts. Pure text handling; no GTK.

#include <optional>
#include <string>
#include <string_view>

namespace sorvenda::shell {

// The page's own origin: the embedded asset table is served on this scheme and host only.
inline constexpr std::string_view kPageScheme = "sorvenda-app";
inline constexpr std::string_view kPageOrigin = "sorvenda-app://localhost";
inline constexpr std::string_view kPageUrl = "sorvenda-app://localhost/index.html";
inline constexpr std::string_view kMeetingAudioScheme = "meeting-audio";
// The script message channel.
inline constexpr std::string_view kBridgeChannel = "sorvenda";

// The script that gives the page `window.__SORVENDA__`: its window's label, `invoke(command,
// args)` (resolves with the result, rejects with the core's or the shell's text, a bare string),
// the four window operations, `convert_file_src(path, scheme)` (the loopback address of
// "meeting-audio"), `listen(event, handler)` for events the shell emits, and the drag regions
// (elements with the attribute "data-sorvenda-drag-region").
std::string bridge_script(std::string_view window_label, std::string_view meeting_audio_base_url);

// The window operations the page may ask for.
enum class WindowOperation { Minimize, ToggleMaximize, Close, StartDragging };

struct BridgeMessage {
    enum class Kind { Invoke, Window };
    Kind kind = Kind::Invoke;
    std::string command;    // Invoke: the command's name
    std::string args_json;  // Invoke: the arguments as the page's JSON text
    WindowOperation operation = WindowOperation::Minimize;  // Window
};

// Reads a posted message (its JSON text); none when it is not one of ours.
std::optional<BridgeMessage> parse_bridge_message(std::string_view json_text);

// The capability's name of a window operation ("window:minimize", …).
std::string_view operation_key(WindowOperation operation);

// Replies as JSON text: {"ok":true,"value":…} with the value's JSON text as it is, or
// {"ok":false,"error":"…"}. The injected script turns them into the page's resolve or reject.
std::string resolved_reply(std::string_view value_json);
std::string rejected_reply(std::string_view error_json);  // a JSON string already
std::string rejected_reply_text(std::string_view text);

// The script that delivers an emitted event to the page's listeners.
std::string emit_script(std::string_view event, std::string_view payload_json);

// Whether a URI is the page's own content (the scheme and host of kPageOrigin).
bool is_page_uri(std::string_view uri);
// Whether a URI may be handed to the default browser when the page links to it.
bool is_external_web_uri(std::string_view uri);

}  // namespace sorvenda::shell
