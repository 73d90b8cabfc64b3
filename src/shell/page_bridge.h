#pragma once
// What the page and the shell say to each other: the script injected into every window before
// the page's own scripts, and the messages it posts. Pure text handling; no GTK.

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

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
    std::string command;     // Invoke: the command's name
    std::string args_json;   // Invoke: the arguments as the page's JSON text
    std::uint64_t kept = 0;  // Invoke: the number of the reply the page keeps for the command, or 0
    WindowOperation operation = WindowOperation::Minimize;  // Window
};

// Reads a posted message (its JSON text); none when it is not one of ours.
std::optional<BridgeMessage> parse_bridge_message(std::string_view json_text);

// The capability's name of a window operation ("window:minimize", …).
std::string_view operation_key(WindowOperation operation);

// Replies as JSON text: {"ok":true,"value":…} with the value's JSON text as it is, or
// {"ok":false,"error":"…"}. They reach the page as strings; the injected script parses each once
// and turns it into the page's resolve or reject.
std::string resolved_reply(std::string_view value_json);
std::string rejected_reply(std::string_view error_json);  // a JSON string already
std::string rejected_reply_text(std::string_view text);

// Long replies that a window's page keeps, one per command, so that an answer the page already
// holds (a list polled every few seconds) is not sent again. The page sends the number of the
// reply it holds with each call; "=" tells it to answer with that reply again, and "#N#" before
// a reply asks it to keep that reply as number N (the page keeps it read and frozen, so every
// answer of it is the same unchangeable value). Main thread only.
inline constexpr std::size_t kKeptReplyMinBytes = 16 * 1024;
class KeptReplies {
  public:
    // The text to send to the page of `window_label`, which holds reply `held` of `command`, for
    // the answer `json` (the value's JSON text when `resolved`, else the error as a JSON string):
    // resolved_reply / rejected_reply, "=", or "#N#" and resolved_reply.
    std::string reply(std::string_view window_label, std::string_view command, std::uint64_t held,
                      bool resolved, std::shared_ptr<const std::string> json);

  private:
    struct Kept {
        std::uint64_t number = 0;
        std::shared_ptr<const std::string> text;  // shared with the answer, never copied
    };
    std::uint64_t next_ = 1;
    std::map<std::pair<std::string, std::string>, Kept> kept_;
};

// The script that delivers an emitted event to the page's listeners.
std::string emit_script(std::string_view event, std::string_view payload_json);

// Whether a URI is the page's own content (the scheme and host of kPageOrigin).
bool is_page_uri(std::string_view uri);
// Whether a URI may be handed to the default browser when the page links to it.
bool is_external_web_uri(std::string_view uri);

}  // namespace sorvenda::shell
