#include "lib/bridge_script.hpp"

#include <nlohmann/json.hpp>

namespace velk {

std::string bridge_script(std::string_view transport_js) {
    // invoke(command, args) resolves with the command's result decoded from JSON. A refused
    // command rejects with an Error whose message is exactly the command's error text, so
    // `String(e && e.message || e)` always gives that text.
    return R"JS((function () {
  'use strict';
  if (window.velkHost) return;
  const send = )JS" + std::string(transport_js) + R"JS(;
  function invoke(command, args) {
    let message;
    try {
      message = JSON.stringify({ command: String(command), args: args === undefined ? {} : args });
    } catch (e) {
      return Promise.reject(new Error('argumentos no serializables para ' + String(command)));
    }
    return Promise.resolve()
      .then(() => send(message))
      .catch((e) => { throw new Error(String((e && e.message) || e)); });
  }
  Object.defineProperty(window, 'velkHost', {
    value: Object.freeze({ invoke }), enumerable: true, configurable: false, writable: false,
  });
})();
)JS";
}

std::string window_bridge_script() {
    return bridge_script(R"JS(((handler) => (message) => handler.postMessage(message).then((text) => JSON.parse(text)))(window.webkit.messageHandlers.velk))JS");
}

std::string serve_bridge_script(std::string_view invoke_path, std::string_view secret_header,
                                std::string_view secret) {
    const auto lit = [](std::string_view s) { return nlohmann::json(std::string(s)).dump(); };
    return bridge_script(
        "(message) => fetch(" + lit(invoke_path) + ", { method: 'POST', cache: 'no-store', credentials: 'omit', " +
        "headers: { 'Content-Type': 'application/json', " + lit(secret_header) + ": " + lit(secret) + " }, body: message })" +
        R"JS(.then((r) => r.text().then((text) => {
      let answer;
      try { answer = JSON.parse(text); } catch (e) { throw new Error(text || ('HTTP ' + r.status)); }
      if (!r.ok || !answer || answer.ok !== true) throw new Error(answer && answer.error !== undefined ? answer.error : ('HTTP ' + r.status));
      return answer.result;
    })))JS");
}

std::string webview2_bridge_script(std::string_view origin) {
    const std::string transport = R"JS(((view) => {
  let last = 0;
  const waiting = new Map();
  view.addEventListener('message', (event) => {
    let answer;
    try { answer = typeof event.data === 'string' ? JSON.parse(event.data) : event.data; } catch (e) { return; }
    const call = answer && waiting.get(answer.id);
    if (!call) return;
    waiting.delete(answer.id);
    if (answer.ok === true) call.resolve(answer.result);
    else call.reject(new Error(answer.error));
  });
  return (message) => new Promise((resolve, reject) => {
    const id = ++last;
    waiting.set(id, { resolve, reject });
    view.postMessage(id + ':' + message);
  });
})(window.chrome.webview))JS";
    return "if (window.location.origin === " + nlohmann::json(std::string(origin)).dump() + ") " +
           bridge_script(transport);
}

std::string command_reply_json(const command_result& result, std::optional<std::uint64_t> id) {
    std::string reply = "{";
    if (id) reply += "\"id\":" + std::to_string(*id) + ",";
    if (result.ok()) {
        // The result is already JSON: it is spliced in, never parsed again.
        reply += "\"ok\":true,\"result\":" + result.text() + "}";
    } else {
        reply += "\"ok\":false,\"error\":" +
                 nlohmann::json(result.text()).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "}";
    }
    return reply;
}

std::optional<std::pair<std::uint64_t, std::string_view>> split_numbered_call(std::string_view message) {
    const auto colon = message.find(':');
    if (colon == 0 || colon == std::string_view::npos || colon > 15) return std::nullopt;
    std::uint64_t id = 0;
    for (const char c : message.substr(0, colon)) {
        if (c < '0' || c > '9') return std::nullopt;
        id = id * 10 + static_cast<std::uint64_t>(c - '0');
    }
    return std::pair{id, message.substr(colon + 1)};
}

}  // namespace velk
