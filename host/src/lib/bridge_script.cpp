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

}  // namespace velk
