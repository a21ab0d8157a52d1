/*
 * Drives a window through a fixed list of steps, one at a time, and turns the answers into a text
 * and a JSON report. start resets the run and calls next, which hands the step under way to the
 * target; the answer reaches finish_step, which records it, advances the step index and calls next
 * again until the list ends. Meanwhile tick compares the clock with the limits and can end the run
 * early. The step index is the central shared state: it selects the step, tells when the run is
 * done and exposes late answers. Nothing here locks, so calls and answers belong on one thread.
 */
#include "lib/check_run.hpp"

#include "lib/atomic_file.hpp"
#include "lib/host_commands.hpp"
#include "lib/window_close.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <utility>

namespace velk {

namespace {

// A receipt on the 80 mm roll (3.15 in), as tall as a short receipt.
constexpr double k_roll_width_in = 80.0 / 25.4;
// In inches like the width, because print_to_pdf takes both sizes in inches; 8 in is about 203 mm.
constexpr double k_receipt_height_in = 8.0;
// After a step ran out of time the window is asked to close: its flush may take its limit, and
// a window that takes much longer than that is hung in its own close.
constexpr auto k_window_close_wait = k_close_limit + std::chrono::seconds(10);

// Both reports use these words, so the JSON's "resultado" holds the Spanish word too; changing one
// changes what a reader of that file must match.
const char* outcome_word(check_result::outcome o) {
    switch (o) {
        case check_result::outcome::ok: return "OK";
        case check_result::outcome::skipped: return "OMITIDO";
        case check_result::outcome::failed: return "FALLA";
        case check_result::outcome::not_run: return "NO PROBADO";
    }
    return "FALLA";
}

// For the text report only: a missing version reads "no instalado" here, while the JSON report
// writes null.
std::string web_view_text(const check_machine& m) {
    return m.web_view + " " + m.web_view_version.value_or("no instalado");
}

}  // namespace

// Reaching a limit counts as passing it. With 60 s and 300 s, a step started at 250 s is in time
// at 299 s and run_over at 300 s, though it is only 50 s old. If the next look comes at 310 s,
// both limits are reached and step_over wins, since it is tested first.
check_timing judge_check_timing(const check_limits& limits, std::chrono::steady_clock::time_point run_started,
                                std::chrono::steady_clock::time_point step_started,
                                std::chrono::steady_clock::time_point now) {
    if (now - step_started >= limits.step) return check_timing::step_over;
    if (now - run_started >= limits.whole) return check_timing::run_over;
    return check_timing::in_time;
}

// Any value but run_over gets the step's text, in_time included, so call it only once a limit has
// been reached. The default step limit gives "sin respuesta en 60 s".
std::string no_answer_text(check_timing timing, const check_limits& limits) {
    if (timing == check_timing::run_over) {
        return "sin respuesta: la comprobación entera pasó de " + std::to_string(limits.whole.count()) + " s";
    }
    return "sin respuesta en " + std::to_string(limits.step.count()) + " s";
}

// Nothing and 0 mean different things: nothing when the load fails or its answer is not a JSON
// object, 0 when the store was read but has no sales list. The close step fails on the first and
// judges the second as a count.
std::optional<std::size_t> stored_sales(host_commands& commands) {
    commands.drain();
    const auto r = commands.run("comprobacion", "store_load", "{}");
    if (!r.ok()) return std::nullopt;
    // With exceptions turned off, malformed text parses to a discarded value, which is not an
    // object, so it leaves through the next line instead of throwing.
    const auto loaded = nlohmann::json::parse(r.text(), nullptr, false);
    if (!loaded.is_object()) return std::nullopt;
    for (const auto& c : loaded.value("claves", nlohmann::json::array())) {
        if (c.value("k", "") == "raruzu_ventas" && c.contains("f")) return c["f"].size();
    }
    return 0;
}

// run_body puts this text ahead of each body, so its names are in scope there. esperar retries
// every 100 ms, takes an exception as "not there yet" and throws once its time is up; pulsar also
// waits for the button to be enabled. These waits run inside the step's own limit, and whichever
// ends first decides the text in the report. escribir calls the prototype's value setter and then
// fires an input event, so that a page framework which wraps the field's own value still notices
// the change.
const char* check_run::page_prelude() {
    return R"JS(
const dormir = (ms) => new Promise((r) => setTimeout(r, ms));
const esperar = async (f, ms, que) => {
  const fin = Date.now() + ms;
  for (;;) {
    let v = null;
    try { v = await f(); } catch (e) { v = null; }
    if (v) return v;
    if (Date.now() > fin) throw new Error('no apareció ' + que);
    await dormir(100);
  }
};
const nombreDe = (b) => (b.getAttribute('aria-label') || b.textContent || '').trim();
const boton = (re, raiz) => Array.from((raiz || document).querySelectorAll('button')).find((b) => re.test(nombreDe(b)));
const pulsar = async (re, raiz, que) => {
  const b = await esperar(() => { const x = boton(re, raiz ? raiz() : null); return x && !x.disabled ? x : null; }, 15000, que);
  b.click();
};
const escribir = (input, texto) => {
  Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value').set.call(input, texto);
  input.dispatchEvent(new Event('input', { bubbles: true }));
};
const almacen = async () => {
  const r = await window.velkHost.invoke('store_load', {});
  const out = {};
  for (const c of r.claves) out[c.k] = Array.isArray(c.f) ? c.f : c.t;
  return out;
};
const navegacion = () => document.querySelector('nav[aria-label="Navegación"]');
)JS";
}

// The order is a chain. leer expects exactly the one sale venta made, so the folder must start
// without sales; copia looks for that sale in the copy and imports it; recarga reloads the page
// over the restored store, which exportar then reads. cierre comes last because it takes the
// window away. Page and print steps need a body, since run_body joins it to a string; the other
// kinds leave it null.
const std::vector<check_run::step>& check_run::steps() {
    // Built once and kept for the life of the program, so references to a step and its body
    // pointer stay valid in answers that arrive later.
    static const std::vector<step> list = {
        {"ventana", "Abrir la ventana", step_kind::describe, nullptr, true},
        {"documento", "Cargar VELK", step_kind::page, R"JS(
await esperar(() => window.velkHost && navegacion(), 30000, 'la pantalla de inicio');
return { ok: true, detalle: document.title };
)JS", true},
        {"venta", "Vender por el puente", step_kind::page, R"JS(
await pulsar(/^Vender$/, navegacion, 'el botón «Vender»');
const buscar = await esperar(() => document.querySelector('input[aria-label="Buscar"]'), 15000, 'el buscador');
buscar.focus();
escribir(buscar, '7591234017');
buscar.dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter', bubbles: true }));
const producto = () => document.querySelector('[role="dialog"][aria-label="Zapato deportivo"]');
await esperar(producto, 15000, 'el producto de prueba');
await pulsar(/^38/, producto, 'la talla 38');
await pulsar(/^Cerrar$/, producto, 'el botón «Cerrar»');
await pulsar(/^Cobrar \$/, null, 'el botón «Cobrar»');
await esperar(() => document.body.innerText.includes('¡Venta registrada!'), 20000, '«¡Venta registrada!»');
return { ok: true, detalle: '«¡Venta registrada!» en pantalla' };
)JS", true},
        {"leer", "Leer la venta guardada", step_kind::page, R"JS(
const s = await almacen();
const ventas = s.raruzu_ventas || [];
if (ventas.length !== 1) return { ok: false, detalle: 'ventas guardadas: ' + ventas.length + ' (se esperaba 1)' };
const item = (ventas[0].items || [])[0] || {};
const zapato = (s.raruzu_productos || []).find((p) => p.id === 7);
const talla = zapato && (zapato.variants || []).find((v) => v.talla === '38');
if (item.productId !== 7 || item.talla !== '38') return { ok: false, detalle: 'la venta guardada no es la hecha: ' + JSON.stringify(item) };
if (!talla || talla.stock !== 1) return { ok: false, detalle: 'la existencia no bajó a 1: ' + JSON.stringify(talla) };
return { ok: true, detalle: 'venta ' + ventas[0].id + ' guardada y existencia rebajada' };
)JS", false},
        {"copia", "Escribir y restaurar una copia", step_kind::page, R"JS(
let nombres = [];
const fin = Date.now() + 30000;
while (!(nombres = await window.velkHost.invoke('backup_copies', {})).length) {
  if (Date.now() > fin) return { ok: false, detalle: 'no se escribió ninguna copia automática en 30 s' };
  await dormir(250);
}
const nombre = nombres[nombres.length - 1];
const copia = JSON.parse(await window.velkHost.invoke('backup_read', { name: nombre }));
const ventas = JSON.parse(copia.data.raruzu_ventas || '[]');
if (ventas.length !== 1) return { ok: false, detalle: nombre + ' tiene ' + ventas.length + ' ventas (se esperaba 1)' };
await window.velkHost.invoke('store_import', { textos: copia.data });
return { ok: true, detalle: nombre + ' escrita, leída y restaurada' };
)JS", false},
        {"recarga", "Volver a cargar tras restaurar", step_kind::reload, nullptr, true},
        {"exportar", "Preparar y descargar una exportación", step_kind::page, R"JS(
await esperar(() => window.velkHost && navegacion(), 30000, 'la pantalla tras restaurar');
const s = await almacen();
if ((s.raruzu_ventas || []).length !== 1) return { ok: false, detalle: 'tras restaurar hay ' + (s.raruzu_ventas || []).length + ' ventas' };
const r = await window.velkHost.invoke('export_prepare', { nombre: 'comprobar.json', indent: 0, cabecera: { app: 'VELK', comprobacion: true } });
const respuesta = await fetch(r.url, { credentials: 'same-origin', cache: 'no-store' });
if (!respuesta.ok) return { ok: false, detalle: 'la descarga respondió ' + respuesta.status };
const doc = JSON.parse(await respuesta.text());
const ventas = JSON.parse(doc.data.raruzu_ventas || '[]');
if (ventas.length !== 1) return { ok: false, detalle: 'la exportación tiene ' + ventas.length + ' ventas' };
return { ok: true, detalle: r.bytes + ' bytes exportados con la venta' };
)JS", false},
        // The PDF is the receipt to look at; the real path of every receipt (the page's print_page,
        // through the host, to the web view's own silent print) is asked for a printer that is not
        // there, which it must say, so no paper and no dialog comes out of the check.
        {"recibo", "Imprimir un recibo de prueba a PDF", step_kind::print, R"JS(
const lista = await window.velkHost.invoke('printer_list', {});
if (!lista.directa) return { ok: false, detalle: 'esta vista web no imprime sin diálogo: cada recibo pasaría por el diálogo de impresión' };
const nombre = 'VELK comprobación (impresora que no existe)';
try {
  const r = await window.velkHost.invoke('print_page', { printer: nombre, width_mm: 80, height_mm: 120 });
  return { ok: false, detalle: 'la impresión directa dijo haber impreso en una impresora que no existe: ' + JSON.stringify(r) };
} catch (e) {
  const texto = String((e && e.message) || e);
  if (texto.includes('no se encontró la impresora')) {
    return { ok: true, detalle: 'la impresión directa de los recibos responde (' + lista.impresoras.length + ' impresoras en el sistema)' };
  }
  return { ok: false, detalle: 'la impresión directa falló: ' + texto };
}
)JS", false},
        {"cierre", "Cerrar guardando", step_kind::close, nullptr, false},
    };
    return list;
}

// The target is held by reference and must outlive the run. Nothing is asked of it until start.
check_run::check_run(check_target& target, std::filesystem::path folder,
                     std::function<std::optional<std::size_t>()> stored_sales, check_setup how)
    : m_target(target), m_folder(std::move(folder)), m_stored_sales(std::move(stored_sales)), m_setup(std::move(how)) {}

// All state is set before next(), because a target may answer inside the call and carry the run
// through several steps before start returns.
void check_run::start(std::function<void()> finished) {
    m_finished = std::move(finished);
    m_step = 0;
    m_results.clear();
    m_page_usable = true;
    m_cut_short = false;
    m_started = true;
    m_run_started = m_setup.now();
    next();
}

// Remembers the step index at the time of asking and drops the answer if the run has moved on. If
// venta (index 2) times out, stop_here leaves the index at 9, so its late answer finds 2 != 9 and
// does nothing; a second answer to a finished step is dropped the same way. The wrapper holds a
// plain `this`, so this object must outlive every pending answer. The deduced return type requires
// this definition to stand before the methods that use it.
template <class F>
auto check_run::for_this_step(F f) {
    return [this, step = m_step, f = std::move(f)](auto&&... args) {
        if (m_step != step) return;  // that step already ran out of time
        f(std::forward<decltype(args)>(args)...);
    };
}

// Adds one result per step, in list order, which is what lets passed() compare the two sizes.
void check_run::finish_step(check_result::outcome outcome, std::string detail) {
    const auto& s = steps()[m_step];
    m_results.push_back({s.id, s.title, outcome, std::move(detail)});
    // Only a failure of a needed step blocks the page. If venta fails, the steps from leer to
    // recibo are not run; if leer fails, copia still goes ahead.
    if (outcome == check_result::outcome::failed && s.needed) m_page_usable = false;
    // Advance before next(), which would otherwise start the same step again. This also makes the
    // finished step's wrapped answers stale.
    ++m_step;
    next();
}

// Fills the results up to the full list. Stopping at copia (index 4) records it with `outcome` and
// `detail`, then recarga, exportar, recibo and cierre as not run, and leaves done() true. It does
// not call m_finished: tick does that itself, and abandon leaves it to its caller.
void check_run::stop_here(check_result::outcome outcome, const std::string& detail) {
    for (bool first = true; m_step < steps().size(); first = false, ++m_step) {
        const auto& s = steps()[m_step];
        m_results.push_back({s.id, s.title, first ? outcome : check_result::outcome::not_run, first ? detail : ""});
    }
}

bool check_run::tick() {
    const auto now = m_setup.now();
    // Must come before the done() test: a run cut short is already done, and that test would end
    // the wait for the window.
    if (m_cut_short) {
        // m_window_left makes the true answer come only once, however often tick is called
        // afterwards.
        if (m_window_left || now - m_cut_at < k_window_close_wait) return false;
        m_window_left = true;
        return true;
    }
    if (!m_started || done()) return false;
    const auto timing = judge_check_timing(m_setup.limits, m_run_started, m_step_started, now);
    if (timing == check_timing::in_time) return false;
    // The flag, the time and the results are all in place before m_finished runs, so the callback
    // can already ask cut_short() and write the reports.
    m_cut_short = true;
    m_cut_at = now;
    stop_here(check_result::outcome::failed, no_answer_text(timing, m_setup.limits));
    if (m_finished) m_finished();
    return false;
}

// The body sits in a try block, so a throw, such as esperar giving up, becomes an ordinary {ok:
// false, detalle} answer with the error's message. `done` is called for no answer, for an answer
// that is not an object and for a proper one; an object without "ok" counts as failed.
void check_run::run_body(const char* body, page_answer done) {
    const std::string script = std::string(page_prelude()) + "try {" + body +
                               "} catch (e) { return { ok: false, detalle: String((e && e.message) || e) }; }";
    m_target.run_in_page(script, for_this_step([done](std::optional<std::string> json, std::string error) {
        if (!json) return done(false, error.empty() ? "la página no respondió" : error);
        const auto value = nlohmann::json::parse(*json, nullptr, false);
        if (!value.is_object()) return done(false, "respuesta inesperada de la página: " + *json);
        done(value.value("ok", false), value.value("detalle", std::string()));
    }));
}

void check_run::next() {
    if (m_step >= steps().size()) {
        if (m_finished) m_finished();
        return;
    }
    // The step's clock starts before the target is asked, so time spent inside that call counts
    // too.
    m_step_started = m_setup.now();
    const auto& s = steps()[m_step];
    using O = check_result::outcome;
    switch (s.kind) {
        case step_kind::describe:
            return m_target.describe(for_this_step([this](bool ok, std::string detail) {
                finish_step(ok ? O::ok : O::failed, std::move(detail));
            }));
        // These three kinds need a working page. When it is usable they leave the switch and are
        // told apart below it; otherwise finish_step records them as not run and moves on.
        case step_kind::page:
        case step_kind::reload:
        case step_kind::print:
            if (!m_page_usable) return finish_step(O::not_run, "no se pudo probar: falló un paso anterior");
            break;
        // Does not look at m_page_usable: the window is closed and the store counted even after
        // the page steps failed.
        case step_kind::close:
            return m_target.close_window(for_this_step([this] {
                // Counted only after the window has answered that it is gone, so the number
                // includes what the page flushed while closing.
                const auto sales = m_stored_sales();
                if (!sales) return finish_step(O::failed, "no se pudo abrir el almacén tras cerrar");
                // One sale is demanded only if venta was OK. If venta failed and the store holds 0
                // sales, this step still passes and reports "0 venta(s)".
                const bool sold = std::any_of(m_results.begin(), m_results.end(),
                                              [](const check_result& r) { return r.id == "venta" && r.result == O::ok; });
                if (sold && *sales != 1) {
                    return finish_step(O::failed, "tras cerrar, el almacén tiene " + std::to_string(*sales) + " ventas");
                }
                finish_step(O::ok, "ventana cerrada; el almacén en disco tiene " + std::to_string(*sales) + " venta(s)");
            }));
    }
    // An empty error means the document loaded, not that its screen is ready; the exportar body
    // waits for that itself.
    if (s.kind == step_kind::reload) {
        return m_target.reload_page(for_this_step([this](std::string error) {
            finish_step(error.empty() ? O::ok : O::failed, error.empty() ? "documento cargado de nuevo" : error);
        }));
    }
    if (s.kind == step_kind::print) {
        // The PDF first (a window that cannot print to a file leaves the step out), then the
        // real print path, in the page.
        const auto pdf = m_folder / "recibo-de-prueba.pdf";
        return m_target.print_to_pdf(pdf, k_roll_width_in, k_receipt_height_in,
                                     for_this_step([this, pdf, body = s.body](check_target::pdf_printed printed) {
            // Ends the whole step, so the page's direct print is not tried either.
            if (printed.skipped) return finish_step(O::skipped, printed.error);
            std::error_code ec;
            // The error_code form does not throw when the file is missing. A missing or empty file
            // fails the PDF even if the target reported no error.
            const auto size = std::filesystem::file_size(pdf, ec);
            std::string error = printed.error;
            if (error.empty() && (ec || size == 0)) error = "el PDF no quedó escrito";
            std::string written = error.empty() ? pdf.filename().string() + " (" + std::to_string(size) + " bytes)" : error;
            if (!printed.route.empty()) written += " " + printed.route;
            // Runs even when the PDF failed, so the report tells about both halves; the step is OK
            // only if both are. The step index has not moved, so this answer is guarded for the
            // same step, and both halves share one step limit.
            run_body(body, [this, written, pdf_ok = error.empty()](bool ok, std::string detail) {
                finish_step(pdf_ok && ok ? O::ok : O::failed, written + "; " + detail);
            });
        }));
    }
    run_body(s.body, [this](bool ok, std::string detail) { finish_step(ok ? O::ok : O::failed, std::move(detail)); });
}

// Does nothing once the run is done, so a window that goes away after the last step leaves the
// results as they are. cut_short() stays as it was and `finished` is not called.
void check_run::abandon(const std::string& reason) {
    if (done()) return;
    stop_here(check_result::outcome::failed, reason);
}

// An unfinished run never passes, since its results are fewer than the steps. A skipped step does
// not count against it: a window that cannot print to a file can still pass.
bool check_run::passed() const {
    if (m_results.size() != steps().size()) return false;
    return std::none_of(m_results.begin(), m_results.end(), [](const check_result& r) {
        return r.result == check_result::outcome::failed || r.result == check_result::outcome::not_run;
    });
}

// Can be called at any time, but before the last step is recorded the verdict line is the failing
// one, because passed() is still false.
std::string check_run::report_text() const {
    const auto& m = m_setup.machine;
    std::string text = "Comprobación de VELK en esta PC\n" + m.program + " · " + m.system + " · " + web_view_text(m) + "\n\n";
    for (std::size_t i = 0; i < m_results.size(); ++i) {
        const auto& r = m_results[i];
        text += std::to_string(i + 1) + ". " + r.title + ": " + outcome_word(r.result);
        if (!r.detail.empty()) text += " (" + r.detail + ")";
        text += "\n";
    }
    text += passed() ? "\nResultado: todo funciona.\n" : "\nResultado: hay pasos con FALLA; envíe este informe a quien le da soporte.\n";
    return text;
}

std::string check_run::report_json() const {
    nlohmann::json steps_json = nlohmann::json::array();
    for (const auto& r : m_results) {
        steps_json.push_back({{"id", r.id}, {"titulo", r.title}, {"resultado", outcome_word(r.result)}, {"detalle", r.detail}});
    }
    const auto& m = m_setup.machine;
    // The explicit empty json value is written as null, so the "version" key is present even when
    // no version is known.
    const nlohmann::json web_view = {{"nombre", m.web_view},
                                     {"version", m.web_view_version ? nlohmann::json(*m.web_view_version) : nlohmann::json()}};
    // dump throws on text that is not valid UTF-8, so titles, details and machine names must be
    // UTF-8.
    return nlohmann::json{{"ok", passed()},
                          {"programa", m.program},
                          {"sistema", m.system},
                          {"vista_web", web_view},
                          {"pasos", steps_json}}
        .dump(2);
}

// Writes what the results hold at the moment of the call, so call it once the run has finished.
// The text goes first and the JSON second, as two separate writes.
std::filesystem::path check_run::write_reports() const {
    const auto text_path = m_folder / "informe.txt";
    write_file_atomically(text_path, report_text());
    write_file_atomically(m_folder / "informe.json", report_json());
    return text_path;
}

}  // namespace velk
