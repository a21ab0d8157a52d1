/*
 * Builds the JavaScript that defines window.velkHost by splicing the secret, the body mode, the
 * header names and the invoke path into one raw string. Once run, the script draws 16 random bytes
 * as the page's name, then offers invoke. A call turns its arguments into a body, POSTs it with
 * secret, command and page name in headers, and settles with the decoded JSON or with an Error
 * carrying `estado`. Header names come from the shared constants, so the script and the C++ code
 * that uses them cannot drift apart.
 */
#include "lib/bridge_script.hpp"

#include <nlohmann/json.hpp>

namespace velk {

// A second run in the same page returns at once, keeping the first secret and page name. With
// bytes, invoke('x', {n: 1, f: blob}) sends {"n":1} followed by the file, and k_bytes_header says
// "f 7"; the 7 counts UTF-8 bytes, not characters, so it must be taken from the encoded text. Two
// byte arguments reject with `estado` 400 before any request is made. Arguments left out are sent
// as {}, but an explicit null as null. A call with bytes waits for its body, so a later call
// without bytes may leave first.
std::string bridge_script(std::string_view secret, bool blob_bodies) {
    // Dumping as JSON gives a quoted, escaped literal that is also a JavaScript string, so the
    // script adds no quotes around it and a quote or backslash in the value cannot end it early.
    // dump() throws on text that is not UTF-8, so the secret must be UTF-8.
    const auto lit = [](std::string_view s) { return nlohmann::json(std::string(s)).dump(); };
    // Each page gets a name of its own when it loads: the host lets one page write the store.
    return R"JS((function () {
  'use strict';
  if (window.velkHost) return;
  const secret = )JS" + lit(secret) + R"JS(;
  const cuerpoBlob = )JS" + (blob_bodies ? "true" : "false") + R"JS(;
  const bytes = new Uint8Array(16);
  crypto.getRandomValues(bytes);
  const pagina = Array.from(bytes, (b) => b.toString(16).padStart(2, '0')).join('');
  function fallo(texto, estado, tipo) {
    const e = new Error(texto);
    e.estado = estado;
    if (tipo) e.tipo = tipo;
    return e;
  }
  // A refused command names its kind in the answer: {"error": text, "tipo": kind}. An answer that
  // names none (made by something else on the way) tells nothing of what became of the call. (The
  // window's own scheme does not hand the page every header, so the body alone says which it is.)
  function rechazo(r) {
    return r.text().then((t) => {
      let cuerpo = null;
      try { cuerpo = JSON.parse(t); } catch (e) { cuerpo = null; }
      const nombrado = cuerpo !== null && typeof cuerpo === 'object' && typeof cuerpo.tipo === 'string'
        && typeof cuerpo.error === 'string';
      throw nombrado ? fallo(cuerpo.error, r.status, cuerpo.tipo) : fallo(t || ('HTTP ' + r.status), r.status);
    });
  }
  const esBytes = (v) => v instanceof Blob || v instanceof ArrayBuffer || ArrayBuffer.isView(v);
  // The arguments' JSON text and a file's bytes in one body. Over HTTP a Blob, which the browser
  // sends from the file itself; in the window one buffer of plain bytes, which reaches the
  // window's own scheme whole, where a Blob body does not.
  async function unir(cabeza, v) {
    if (cuerpoBlob) return new Blob([cabeza, v]);
    const cola = v instanceof Blob ? new Uint8Array(await v.arrayBuffer())
      : ArrayBuffer.isView(v) ? new Uint8Array(v.buffer, v.byteOffset, v.byteLength) : new Uint8Array(v);
    const todo = new Uint8Array(cabeza.length + cola.length);
    todo.set(cabeza);
    todo.set(cola, cabeza.length);
    return todo;
  }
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
    let cuerpo = Promise.resolve(body);
    if (bytes) {
      const cabeza = new TextEncoder().encode(body);
      headers[)JS" + lit(k_bytes_header) + R"JS(] = bytes[0] + ' ' + cabeza.length;
      cuerpo = unir(cabeza, bytes[1]);
    }
    headers[)JS" + lit(k_secret_header) + R"JS(] = secret;
    headers[)JS" + lit(k_command_header) + R"JS(] = String(command);
    headers[)JS" + lit(k_page_header) + R"JS(] = pagina;
    let pedido;
    const enviar = (b) => fetch()JS" + lit(k_invoke_path) + R"JS(, {
      method: 'POST', cache: 'no-store', credentials: 'same-origin', headers, body: b,
      keepalive: !!(opciones && opciones.keepalive),
    });
    try {
      // A call without bytes goes at once, in the order it was made.
      pedido = bytes ? cuerpo.then(enviar) : enviar(body);
    } catch (e) {
      return Promise.reject(fallo(String((e && e.message) || e), 0));
    }
    return pedido.then(
      (r) => (r.ok ? r.json() : rechazo(r)),
      (e) => { throw fallo('sin conexion con el host: ' + String((e && e.message) || e), 0); });
  }
  Object.defineProperty(window, 'velkHost', {
    value: Object.freeze({ invoke }), enumerable: true, configurable: false, writable: false,
  });
})();
)JS";
}

}  // namespace velk
