#include "lib/bridge_script.hpp"

#include <nlohmann/json.hpp>

namespace velk {

std::string bridge_script(std::string_view secret) {
    const auto lit = [](std::string_view s) { return nlohmann::json(std::string(s)).dump(); };
    // Each page gets a name of its own when it loads: the host lets one page write the store.
    return R"JS((function () {
  'use strict';
  if (window.velkHost) return;
  const secret = )JS" + lit(secret) + R"JS(;
  const bytes = new Uint8Array(16);
  crypto.getRandomValues(bytes);
  const pagina = Array.from(bytes, (b) => b.toString(16).padStart(2, '0')).join('');
  function fallo(texto, estado) {
    const e = new Error(texto);
    e.estado = estado;
    return e;
  }
  const esBytes = (v) => v instanceof Blob || v instanceof ArrayBuffer || ArrayBuffer.isView(v);
  function invoke(command, args, opciones) {
    let body;
    let bytes = null;
    try {
      // One argument may be bytes (a file the page sends as it is): it goes after the rest.
      const resto = {};
      for (const [k, v] of Object.entries(args === undefined || args === null ? {} : args)) {
        if (!esBytes(v)) resto[k] = v;
        else if (bytes) throw new Error('dos argumentos de bytes');
        else bytes = [k, v];
      }
      body = JSON.stringify(bytes ? resto : (args === undefined ? {} : args));
    } catch (e) {
      return Promise.reject(fallo('argumentos no serializables para ' + String(command), 400));
    }
    const headers = { 'Content-Type': bytes ? 'application/octet-stream' : 'application/json' };
    if (bytes) {
      headers[)JS" + lit(k_bytes_header) + R"JS(] = bytes[0] + ' ' + new TextEncoder().encode(body).length;
      body = new Blob([body, bytes[1]]);
    }
    headers[)JS" + lit(k_secret_header) + R"JS(] = secret;
    headers[)JS" + lit(k_command_header) + R"JS(] = String(command);
    headers[)JS" + lit(k_page_header) + R"JS(] = pagina;
    let pedido;
    try {
      pedido = fetch()JS" + lit(k_invoke_path) + R"JS(, {
        method: 'POST', cache: 'no-store', credentials: 'same-origin', headers, body,
        keepalive: !!(opciones && opciones.keepalive),
      });
    } catch (e) {
      return Promise.reject(fallo(String((e && e.message) || e), 0));
    }
    return pedido.then(
      (r) => (r.ok ? r.json() : r.text().then((t) => { throw fallo(t || ('HTTP ' + r.status), r.status); })),
      (e) => { throw fallo('sin conexion con el host: ' + String((e && e.message) || e), 0); });
  }
  Object.defineProperty(window, 'velkHost', {
    value: Object.freeze({ invoke }), enumerable: true, configurable: false, writable: false,
  });
})();
)JS";
}

}  // namespace velk
