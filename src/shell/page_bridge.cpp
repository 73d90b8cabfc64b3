/*
 * Builds and reads the text that passes between a window's page and the shell. bridge_script fills
 * two markers in a JavaScript template; the page's calls come back as JSON, which
 * parse_bridge_message turns into a BridgeMessage or refuses whole. Answers leave in a JSON
 * envelope with an ok flag, and KeptReplies shortens a repeated long one to "=", which works only
 * while its numbers match those the script stores. emit_script carries events to the page, and two
 * URI tests tell the page's own addresses from web links.
 */
#include "shell/page_bridge.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/strict_json.h"

namespace sorvenda::shell {
namespace {

std::string json_string(std::string_view text) {
    // The result carries its own quotes, so it can be pasted into a script or a reply as it is.
    // Bytes that are not valid UTF-8 become U+FFFD; with the library's default handler dump would
    // throw on them.
    return nlohmann::ordered_json(std::string(text))
        .dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

bool starts_with_ascii_folded(std::string_view text, std::string_view prefix) {
    if (text.size() < prefix.size())
        return false;
    for (std::size_t i = 0; i < prefix.size(); ++i) {
        char c = text[i];
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
        if (c != prefix[i])
            return false;
    }
    return true;
}

constexpr std::string_view kResolvedHead = R"({"ok":true,"value":)";
constexpr std::string_view kRejectedHead = R"({"ok":false,"error":)";

// Kept as one literal so that it reads as the script it is.
constexpr std::string_view kBridgeTemplate = R"JS((() => {
  "use strict";
  const label = __LABEL__;
  const audioBase = __AUDIO_BASE__;
  const channel = window.webkit.messageHandlers.sorvenda;
  const settle = (reply) => {
    if (reply && reply.ok === true) return reply.value;
    throw (reply && typeof reply.error === "string") ? reply.error : "応答がありません";
  };
  const read = (text) => (typeof text === "string" ? JSON.parse(text) : null);
  const call = async (message) => settle(read(await channel.postMessage(message)));
  // The last long reply of each command, under the shell's number, read once and frozen: the
  // shell answers "=" instead of sending the same text again, and the page gets the same value.
  const kept = new Map();
  const freeze = (value) => {
    if (value !== null && typeof value === "object" && !Object.isFrozen(value)) {
      Object.freeze(value);
      for (const key in value) freeze(value[key]);
    }
    return value;
  };
  const invoke = async (command, args) => {
    const held = kept.get(command);
    const text = await channel.postMessage({
      kind: "invoke", command, args: JSON.stringify(args ?? {}), kept: held ? held.number : 0,
    });
    if (text === "=" && held) return settle(held.reply);
    if (typeof text === "string" && text.startsWith("#")) {
      const end = text.indexOf("#", 1);
      const entry = { number: Number(text.slice(1, end)), reply: freeze(read(text.slice(end + 1))) };
      kept.set(command, entry);
      return settle(entry.reply);
    }
    return settle(read(text));
  };
  const windowOperation = (op) => call({ kind: "window", op });
  const listeners = new Map();
  let nextListener = 1;
  const api = Object.freeze({
    window_label: label,
    invoke: (command, args) => invoke(String(command), args),
    window: Object.freeze({
      minimize: () => windowOperation("minimize"),
      toggle_maximize: () => windowOperation("toggle_maximize"),
      close: () => windowOperation("close"),
      start_dragging: () => windowOperation("start_dragging"),
    }),
    convert_file_src: (path, scheme) => {
      if (scheme === "meeting-audio") return audioBase + encodeURIComponent(String(path));
      return scheme + "://localhost/" + encodeURIComponent(String(path));
    },
    listen: (event, handler) => {
      const id = nextListener++;
      listeners.set(id, { event: String(event), handler });
      return () => { listeners.delete(id); };
    },
  });
  Object.defineProperty(window, "__SORVENDA__", { value: api, enumerable: false });
  Object.defineProperty(window, "__SORVENDA_EMIT__", {
    value: (event, payload) => {
      for (const { event: name, handler } of [...listeners.values()]) {
        if (name === event) { try { handler({ event, payload }); } catch (e) { console.error(e); } }
      }
    },
    enumerable: false,
  });
  const isDragRegion = (target) =>
    target instanceof Element && target.hasAttribute("data-sorvenda-drag-region");
  document.addEventListener("mousedown", (e) => {
    if (e.button !== 0 || !isDragRegion(e.target)) return;
    e.preventDefault();
    if (e.detail === 2) windowOperation("toggle_maximize").catch(() => {});
    else windowOperation("start_dragging").catch(() => {});
  });
})();
)JS";

void replace_once(std::string& text, std::string_view marker, std::string_view value) {
    const auto at = text.find(marker);
    if (at != std::string::npos)
        text.replace(at, marker.size(), value);
}

}  // namespace

std::string bridge_script(std::string_view window_label, std::string_view meeting_audio_base_url) {
    std::string script(kBridgeTemplate);
    // The markers stand unquoted in the template because json_string brings the quotes: the label
    // main gives const label = "main";
    replace_once(script, "__LABEL__", json_string(window_label));
    replace_once(script, "__AUDIO_BASE__", json_string(meeting_audio_base_url));
    return script;
}

std::optional<BridgeMessage> parse_bridge_message(std::string_view json_text) {
    auto parsed = base::parse_json_strict(json_text);
    if (!parsed || !parsed->is_object())
        return std::nullopt;
    auto& value = *parsed;
    const auto kind = value.find("kind");
    if (kind == value.end() || !kind->is_string())
        return std::nullopt;
    BridgeMessage message;
    if (*kind == "invoke") {
        const auto command = value.find("command");
        const auto args = value.find("args");
        if (command == value.end() || !command->is_string() || args == value.end() ||
            !args->is_string())
            return std::nullopt;
        message.kind = BridgeMessage::Kind::Invoke;
        message.command = command->get<std::string>();
        // Moves the text out of the parsed document, which is why value is a non-const reference.
        // The arguments themselves are not parsed here.
        message.args_json = std::move(args->get_ref<std::string&>());
        if (const auto held = value.find("kept"); held != value.end()) {
            // A missing number leaves 0, nothing kept, but a present one must be a non-negative
            // integer: -1, 1.5 or "3" refuses the whole message.
            if (!held->is_number_unsigned())
                return std::nullopt;
            message.kept = held->get<std::uint64_t>();
        }
        return message;
    }
    if (*kind == "window") {
        const auto op = value.find("op");
        if (op == value.end() || !op->is_string())
            return std::nullopt;
        message.kind = BridgeMessage::Kind::Window;
        // An unknown name must be refused, since the operation field already holds Minimize and
        // would otherwise be carried out.
        const auto name = op->get<std::string>();
        if (name == "minimize")
            message.operation = WindowOperation::Minimize;
        else if (name == "toggle_maximize")
            message.operation = WindowOperation::ToggleMaximize;
        else if (name == "close")
            message.operation = WindowOperation::Close;
        else if (name == "start_dragging")
            message.operation = WindowOperation::StartDragging;
        else
            return std::nullopt;
        return message;
    }
    return std::nullopt;
}

std::string_view operation_key(WindowOperation operation) {
    switch (operation) {
        case WindowOperation::Minimize:
            return "window:minimize";
        case WindowOperation::ToggleMaximize:
            return "window:toggle_maximize";
        case WindowOperation::Close:
            return "window:close";
        case WindowOperation::StartDragging:
            return "window:start_dragging";
    }
    // Reached only by a value outside the enumerators; the switch has no default, so a compiler
    // can warn when a new operation lacks its key.
    return "";
}

std::string resolved_reply(std::string_view value_json) {
    std::string reply;
    reply.reserve(kResolvedHead.size() + value_json.size() + 1);
    reply += kResolvedHead;
    reply += value_json;
    reply += '}';
    return reply;
}

// error_json goes in as it is and must already be a quoted JSON string: the script throws the
// error only when it parses to a string, and its own fixed text otherwise.
std::string rejected_reply(std::string_view error_json) {
    std::string reply;
    reply.reserve(kRejectedHead.size() + error_json.size() + 1);
    reply += kRejectedHead;
    reply += error_json;
    reply += '}';
    return reply;
}

std::string rejected_reply_text(std::string_view text) {
    return rejected_reply(json_string(text));
}

std::string KeptReplies::reply(std::string_view window_label, std::string_view command,
                               std::uint64_t held, bool resolved,
                               std::shared_ptr<const std::string> json) {
    static const std::string kNone;
    const std::string& text = json ? *json : kNone;
    // Errors are not kept, whatever their length, and neither they nor short values touch the
    // entry. The page leaves its copy alone too, so a later call can still be answered with "=".
    if (!resolved)
        return rejected_reply(text);
    if (text.size() < kKeptReplyMinBytes)
        return resolved_reply(text);
    // A first long reply creates the entry here with number 0 and no text, which the test below
    // cannot take for a match.
    auto& entry = kept_[{std::string(window_label), std::string(command)}];
    // The same kept answer again is told by its pointer, without comparing its bytes.
    if (held != 0 && entry.number == held && entry.text &&
        (entry.text == json || *entry.text == text))
        return "=";
    // One counter serves all windows, so a number is not given out twice. Say two calls both hold
    // 5: the first answer is new and becomes 6, so the second, even with the same text as the
    // first, no longer matches 5 and is sent in full as 7.
    entry.number = next_++;
    // After the move, text still refers to the same string, which the entry now keeps alive.
    entry.text = std::move(json);
    const std::string head = fmt::format("#{}#", entry.number);
    std::string out;
    out.reserve(head.size() + kResolvedHead.size() + text.size() + 1);
    out += head;
    out += kResolvedHead;
    out += text;
    out += '}';
    return out;
}

std::string emit_script(std::string_view event, std::string_view payload_json) {
    // The leading test makes this do nothing in a document where the bridge script has not run.
    // The payload is pasted as a JavaScript expression, so it must be complete JSON.
    return "window.__SORVENDA_EMIT__ && window.__SORVENDA_EMIT__(" + json_string(event) + ", " +
           std::string(payload_json) + ");";
}

bool is_page_uri(std::string_view uri) {
    // The slash ends the host: without it a host such as localhost2 would pass as the page's own.
    const std::string origin = std::string(kPageOrigin) + "/";
    return uri.starts_with(origin);
}

bool is_external_web_uri(std::string_view uri) {
    // Compares only the scheme, in any letter case; file:, javascript: and the page's own scheme
    // give false.
    return starts_with_ascii_folded(uri, "https://") || starts_with_ascii_folded(uri, "http://") ||
           starts_with_ascii_folded(uri, "mailto:");
}

}  // namespace sorvenda::shell
