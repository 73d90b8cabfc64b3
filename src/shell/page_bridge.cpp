#include "shell/page_bridge.h"

#include <nlohmann/json.hpp>

#include "base/strict_json.h"

namespace sorvenda::shell {
namespace {

std::string json_string(std::string_view text) {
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

// Kept as one literal so that it reads as the script it is.
constexpr std::string_view kBridgeTemplate = R"JS((() => {
  "use strict";
  const label = __LABEL__;
  const audioBase = __AUDIO_BASE__;
  const channel = window.webkit.messageHandlers.sorvenda;
  const call = async (message) => {
    const reply = await channel.postMessage(message);
    if (reply && reply.ok === true) return reply.value;
    throw (reply && typeof reply.error === "string") ? reply.error : "応答がありません";
  };
  const windowOperation = (op) => call({ kind: "window", op });
  const listeners = new Map();
  let nextListener = 1;
  const api = Object.freeze({
    window_label: label,
    invoke: (command, args) =>
      call({ kind: "invoke", command: String(command), args: JSON.stringify(args ?? {}) }),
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
    replace_once(script, "__LABEL__", json_string(window_label));
    replace_once(script, "__AUDIO_BASE__", json_string(meeting_audio_base_url));
    return script;
}

std::optional<BridgeMessage> parse_bridge_message(std::string_view json_text) {
    auto parsed = base::parse_json_strict(json_text);
    if (!parsed || !parsed->is_object())
        return std::nullopt;
    const auto& value = *parsed;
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
        message.args_json = args->get<std::string>();
        return message;
    }
    if (*kind == "window") {
        const auto op = value.find("op");
        if (op == value.end() || !op->is_string())
            return std::nullopt;
        message.kind = BridgeMessage::Kind::Window;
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
    return "";
}

std::string resolved_reply(std::string_view value_json) {
    std::string reply = R"({"ok":true,"value":)";
    reply += value_json;
    reply += '}';
    return reply;
}

std::string rejected_reply(std::string_view error_json) {
    std::string reply = R"({"ok":false,"error":)";
    reply += error_json;
    reply += '}';
    return reply;
}

std::string rejected_reply_text(std::string_view text) {
    return rejected_reply(json_string(text));
}

std::string emit_script(std::string_view event, std::string_view payload_json) {
    return "window.__SORVENDA_EMIT__ && window.__SORVENDA_EMIT__(" + json_string(event) + ", " +
           std::string(payload_json) + ");";
}

bool is_page_uri(std::string_view uri) {
    const std::string origin = std::string(kPageOrigin) + "/";
    return uri.starts_with(origin);
}

bool is_external_web_uri(std::string_view uri) {
    return starts_with_ascii_folded(uri, "https://") || starts_with_ascii_folded(uri, "http://") ||
           starts_with_ascii_folded(uri, "mailto:");
}

}  // namespace sorvenda::shell
