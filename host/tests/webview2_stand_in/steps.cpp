// The steps a test appends to steps.jsonl: the page's part (its navigations and requests, with
// the bridge's own headers), the runtime's (process failures, dialogs, downloads, answers to the
// program's pending calls) and the user's or the system's (closing, minimising, ending the
// session) on the program's top-level window. Each is data: {"paso": name, ...}.
#include "objects.hpp"

#include <map>

namespace velk::stand_in {

namespace {

constexpr const wchar_t* k_invoke_uri = L"https://velk.invalid/__velk/invoke";

std::wstring text_of(const json& step, const char* key, const std::string& fallback = {}) {
    return wide(step.value(key, fallback));
}

ComPtr<webview> current_view(const json& step) {
    auto view = runtime::get().find<webview>(runtime::get().current_webview());
    if (!view) runtime::get().log({{"ev", "paso_ignorado"}, {"paso", step.value("paso", "")}, {"motivo", "sin vista"}});
    return view;
}

// The value a step names in `key` (or `fallback` when it names none), from its table; nothing
// when the name is not in it.
template <class Value>
const Value* named(const std::map<std::string, Value>& names, const json& step, const char* key,
                   const std::string& fallback = {}) {
    const auto it = names.find(step.value(key, fallback));
    return it == names.end() ? nullptr : &it->second;
}

COREWEBVIEW2_WEB_RESOURCE_CONTEXT context_from(const json& step) {
    static const std::map<std::string, COREWEBVIEW2_WEB_RESOURCE_CONTEXT> contexts = {
        {"document", COREWEBVIEW2_WEB_RESOURCE_CONTEXT_DOCUMENT}, {"stylesheet", COREWEBVIEW2_WEB_RESOURCE_CONTEXT_STYLESHEET},
        {"image", COREWEBVIEW2_WEB_RESOURCE_CONTEXT_IMAGE},       {"script", COREWEBVIEW2_WEB_RESOURCE_CONTEXT_SCRIPT},
        {"font", COREWEBVIEW2_WEB_RESOURCE_CONTEXT_FONT},         {"fetch", COREWEBVIEW2_WEB_RESOURCE_CONTEXT_FETCH},
    };
    const auto* context = named(contexts, step, "contexto");
    return context ? *context : COREWEBVIEW2_WEB_RESOURCE_CONTEXT_FETCH;
}

// A request of the page: {"paso": "pedir", "id", "metodo", "uri", "cabeceras": {...}, "cuerpo",
// "contexto", "cuerpo_entero"}.
void page_request(const json& step) {
    auto view = current_view(step);
    if (!view) return;
    request_plan plan;
    plan.id = step.value("id", "");
    plan.method = text_of(step, "metodo", "GET");
    plan.uri = text_of(step, "uri");
    const json headers = step.value("cabeceras", json::object());
    for (const auto& [name, value] : headers.items()) {
        plan.headers.emplace_back(wide(name), wide(value.get<std::string>()));
    }
    plan.body = step.value("cuerpo", "");
    plan.context = context_from(step);
    plan.whole_body = step.value("cuerpo_entero", false);
    view->page_request(std::move(plan));
}

// A command of the page through the bridge, as its invoke() sends it: {"paso": "comando", "id",
// "comando", "args", optional "secreto" and "pagina" in place of the bridge's own}.
void bridge_command(const json& step) {
    auto view = current_view(step);
    if (!view) return;
    if (view->secret().empty() && !step.contains("secreto")) {
        // A document without the bridge cannot send a command at all.
        return runtime::get().log({{"ev", "paso_ignorado"}, {"paso", "comando"}, {"id", step.value("id", "")},
                                   {"motivo", "pagina sin puente"}});
    }
    request_plan plan;
    plan.id = step.value("id", "");
    plan.method = L"POST";
    plan.uri = k_invoke_uri;
    plan.headers = {{L"Content-Type", L"application/json"},
                    {L"X-Velk-Secret", text_of(step, "secreto", view->secret())},
                    {L"X-Velk-Comando", text_of(step, "comando")},
                    {L"X-Velk-Pagina", text_of(step, "pagina", view->page_name())}};
    plan.body = step.contains("args") ? step["args"].dump() : std::string("{}");
    plan.whole_body = step.value("cuerpo_entero", false);
    view->page_request(std::move(plan));
}

// {"paso": "proceso_fallo", "tipo": "navegador" | "render" | "render_sin_respuesta" | "marco" |
// "gpu" | "utilidad", "veces", "intervalo_ms"}: the runtime raises an unresponsive renderer
// again every few seconds until it answers.
void process_failed(const json& step) {
    static const std::map<std::string, COREWEBVIEW2_PROCESS_FAILED_KIND> kinds = {
        {"navegador", COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED},
        {"render", COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_EXITED},
        {"render_sin_respuesta", COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_UNRESPONSIVE},
        {"marco", COREWEBVIEW2_PROCESS_FAILED_KIND_FRAME_RENDER_PROCESS_EXITED},
        {"gpu", COREWEBVIEW2_PROCESS_FAILED_KIND_GPU_PROCESS_EXITED},
        {"utilidad", COREWEBVIEW2_PROCESS_FAILED_KIND_UTILITY_PROCESS_EXITED},
    };
    auto view = current_view(step);
    const auto* kind = named(kinds, step, "tipo");
    if (!view || !kind) return;
    if (*kind == COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED) return view->env().browser_failed();
    const int times = step.value("veces", 1);
    const unsigned interval = step.value("intervalo_ms", 500u);
    const auto id = view->id();
    for (int i = 0; i < times; ++i) {
        runtime::get().post_after(1 + i * interval, [id, kind = *kind] {
            if (auto v = runtime::get().find<webview>(id)) v->process_failed(kind);
        });
    }
}

void script_dialog(const json& step) {
    static const std::map<std::string, COREWEBVIEW2_SCRIPT_DIALOG_KIND> kinds = {
        {"alert", COREWEBVIEW2_SCRIPT_DIALOG_KIND_ALERT},
        {"confirm", COREWEBVIEW2_SCRIPT_DIALOG_KIND_CONFIRM},
        {"prompt", COREWEBVIEW2_SCRIPT_DIALOG_KIND_PROMPT},
        {"beforeunload", COREWEBVIEW2_SCRIPT_DIALOG_KIND_BEFOREUNLOAD},
    };
    auto view = current_view(step);
    if (const auto* kind = named(kinds, step, "tipo"); view && kind) {
        view->script_dialog(*kind, text_of(step, "mensaje"), text_of(step, "texto"));
    }
}

// {"paso": "responder_script" | "responder_devtools", "contiene", "resultado" (JSON text), "hr"}.
void answer_call(const json& step, bool devtools) {
    auto view = current_view(step);
    if (!view) return;
    const HRESULT hr = hr_from(step.value("hr", json()), S_OK);
    const std::wstring result = SUCCEEDED(hr) ? text_of(step, "resultado", "{}") : std::wstring();
    const std::string containing = step.value("contiene", "");
    const bool answered = devtools ? view->answer_devtools(containing, hr, result) : view->answer_script(containing, hr, result);
    if (!answered) runtime::get().log({{"ev", "nada_pendiente"}, {"paso", step.value("paso", "")}, {"contiene", containing}});
}

void answer_print(const json& step) {
    static const std::map<std::string, COREWEBVIEW2_PRINT_STATUS> statuses = {
        {"exito", COREWEBVIEW2_PRINT_STATUS_SUCCEEDED},
        {"impresora_no_disponible", COREWEBVIEW2_PRINT_STATUS_PRINTER_UNAVAILABLE},
        {"error", COREWEBVIEW2_PRINT_STATUS_OTHER_ERROR},
    };
    auto view = current_view(step);
    if (!view) return;
    const auto* status = named(statuses, step, "estado", "exito");
    if (!view->answer_print(hr_from(step.value("hr", json()), S_OK), status ? *status : COREWEBVIEW2_PRINT_STATUS_OTHER_ERROR)) {
        runtime::get().log({{"ev", "nada_pendiente"}, {"paso", "responder_impresion"}});
    }
}

// The system's end of session: WM_QUERYENDSESSION, then WM_ENDSESSION; once that returns the
// system may end the process at any moment, and with "terminar" it does.
void end_session(const json& step) {
    const HWND top = runtime::get().top_window();
    if (!IsWindow(top)) return runtime::get().log({{"ev", "paso_ignorado"}, {"paso", "fin_sesion"}, {"motivo", "sin ventana"}});
    const LRESULT agreed = SendMessageW(top, WM_QUERYENDSESSION, 0, 0);
    runtime::get().log({{"ev", "consulta_fin_sesion"}, {"respuesta", static_cast<std::int64_t>(agreed)}});
    SendMessageW(top, WM_ENDSESSION, agreed ? TRUE : FALSE, 0);
    runtime::get().log({{"ev", "fin_sesion_devuelto"}, {"termina", agreed != 0}});
    if (agreed && step.value("terminar", false)) TerminateProcess(GetCurrentProcess(), 0);
}

void to_window(const json& step, UINT msg, WPARAM wparam) {
    const HWND top = runtime::get().top_window();
    const bool posted = IsWindow(top) && PostMessageW(top, msg, wparam, 0);
    if (!posted) runtime::get().log({{"ev", "paso_ignorado"}, {"paso", step.value("paso", "")}, {"motivo", "sin ventana"}});
}

}  // namespace

void run_step(const json& step) {
    using handler = void (*)(const json&);
    static const std::map<std::string, handler> steps = {
        {"navegar", [](const json& s) { if (auto v = current_view(s)) v->navigate_from_page(text_of(s, "uri")); }},
        {"pedir", page_request},
        {"comando", bridge_command},
        {"proceso_fallo", process_failed},
        {"navegador_salio", [](const json& s) {
             if (auto v = current_view(s)) v->env().raise_browser_exited(COREWEBVIEW2_BROWSER_PROCESS_EXIT_KIND_NORMAL);
         }},
        {"ventana_nueva", [](const json& s) { if (auto v = current_view(s)) v->new_window(text_of(s, "uri")); }},
        {"descarga", [](const json& s) {
             if (auto v = current_view(s)) v->download(text_of(s, "uri"), text_of(s, "ruta_sugerida"), s.value("contenido", "{}"));
         }},
        {"dialogo", script_dialog},
        {"responder_script", [](const json& s) { answer_call(s, false); }},
        {"responder_devtools", [](const json& s) { answer_call(s, true); }},
        {"responder_impresion", answer_print},
        {"cerrar", [](const json& s) { to_window(s, WM_CLOSE, 0); }},
        {"minimizar", [](const json& s) { to_window(s, WM_SYSCOMMAND, SC_MINIMIZE); }},
        {"restaurar", [](const json& s) { to_window(s, WM_SYSCOMMAND, SC_RESTORE); }},
        {"fin_sesion", end_session},
    };
    const std::string name = step.value("paso", "");
    runtime::get().log({{"ev", "paso"}, {"paso", name}, {"id", step.value("id", "")}});
    const auto it = steps.find(name);
    if (it == steps.end()) return runtime::get().fail("paso_desconocido", {{"paso", name}});
    it->second(step);
}

}  // namespace velk::stand_in
