#include "runtime.hpp"

#include "webview2_stubs.hpp"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>
#include <utility>

namespace velk::stand_in {

namespace {

constexpr UINT k_msg_work = WM_APP + 1;   // lParam: std::function<void()>*
constexpr UINT k_msg_probe = WM_APP + 2;  // dispatched only if a handler runs a nested loop
constexpr unsigned k_step_poll_ms = 20;

// The first call returns the size with the terminating zero, the second the length without it. For
// a value of 4 characters that is 5 and then 4, so the resize drops the extra zero. An unset
// variable gives an empty string.
std::wstring environment_variable(const wchar_t* name) {
    const DWORD size = GetEnvironmentVariableW(name, nullptr, 0);
    if (size == 0) return {};
    std::wstring value(size, L'\0');
    value.resize(GetEnvironmentVariableW(name, value.data(), size));
    return value;
}

// A file that cannot be opened reads as empty, so callers cannot tell it from an empty one.
std::string read_file(const std::wstring& path) {
    std::ifstream in(std::filesystem::path(path), std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Anything but an object means no failure is configured. `veces` defaults to -1, which
// take_failure() reads as every attempt.
std::optional<creation_failure> failure_from(const json& value) {
    if (!value.is_object()) return std::nullopt;
    creation_failure f;
    f.hr = hr_from(value.value("hr", json()), E_FAIL);
    f.times = value.value("veces", -1);
    f.returned = value.value("via", std::string("completado")) == "retorno";
    return f;
}

}  // namespace

// The memory comes from the COM allocator because the receiver of an out string releases it with
// CoTaskMemFree. Empty text still gives a buffer, holding just the terminator; null means the
// allocation failed.
LPWSTR co_string(std::wstring_view text) {
    auto* out = static_cast<LPWSTR>(CoTaskMemAlloc((text.size() + 1) * sizeof(wchar_t)));
    if (!out) return nullptr;
    text.copy(out, text.size());
    out[text.size()] = L'\0';
    return out;
}

// The text takes 11 bytes with its terminator; E_FAIL gives "0x80004005".
std::string hr_text(HRESULT hr) {
    char text[16];
    snprintf(text, sizeof text, "0x%08lX", static_cast<unsigned long>(hr));
    return text;
}

// Accepts a number, one of the names below or a number written as text, in that order; anything
// else gives the fallback.
HRESULT hr_from(const json& value, HRESULT fallback) {
    // Read as 64 bits first because failure codes exceed a signed 32-bit value: 2147500037 is
    // 0x80004005 and becomes E_FAIL when narrowed.
    if (value.is_number()) return static_cast<HRESULT>(value.get<std::int64_t>());
    if (!value.is_string()) return fallback;
    const auto text = value.get<std::string>();
    static const std::map<std::string, HRESULT> names = {
        {"S_OK", S_OK},
        {"E_FAIL", E_FAIL},
        {"E_ABORT", E_ABORT},
        {"E_ACCESSDENIED", E_ACCESSDENIED},
        {"E_OUTOFMEMORY", E_OUTOFMEMORY},
        {"E_UNEXPECTED", E_UNEXPECTED},
        {"E_INVALIDARG", E_INVALIDARG},
        {"E_NOINTERFACE", E_NOINTERFACE},
        {"ERROR_INVALID_STATE", HRESULT_FROM_WIN32(ERROR_INVALID_STATE)},
        {"ERROR_FILE_NOT_FOUND", HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND)},
    };
    if (const auto it = names.find(text); it != names.end()) return it->second;
    try {
        // Base 0 lets the prefix decide, so "0x80070005" is read as hexadecimal. Text that is no
        // number, or too large a one, throws and ends in the fallback.
        return static_cast<HRESULT>(std::stoul(text, nullptr, 0));
    } catch (const std::exception&) {
        return fallback;
    }
}

runtime& runtime::get() {
    // Never destroyed: the report is written while the process detaches the DLL, and objects the
    // program leaked may still point here.
    static runtime* instance = new runtime();
    return *instance;
}

// Runs inside the initialisation of the static in get(), so nothing called from here may call
// get() again.
runtime::runtime() {
    m_folder = environment_variable(L"VELK_STAND_IN_DIR");
    if (m_folder.empty()) return;
    if (m_folder.back() != L'\\' && m_folder.back() != L'/') m_folder += L'\\';
    // Opened before the configuration is read, so that errors in it can be logged. With append
    // access each write lands at the end, and an existing log is continued.
    m_log = CreateFileW((m_folder + L"events.jsonl").c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE,
                        nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    const std::string text = read_file(m_folder + L"config.json");
    // Having no configuration is normal and leaves the defaults in place.
    if (text.empty()) return;
    // With exceptions turned off, bad syntax gives a value that is not an object, which the next
    // check reports.
    const json c = json::parse(text, nullptr, false);
    if (!c.is_object()) {
        fail("configuracion", {{"texto", text}});
        return;
    }
    // Three cases: no key keeps the default version, a string replaces it, and any other value,
    // such as null, leaves no version at all.
    if (c.contains("version")) {
        m_config.version = c["version"].is_string() ? std::optional(wide(c["version"].get<std::string>())) : std::nullopt;
    }
    m_config.environment = failure_from(c.value("entorno", json()));
    m_config.controller = failure_from(c.value("controlador", json()));
    if (const auto r = c.value("respuesta_falla", json()); r.is_object()) {
        m_config.failing_response_uri = wide(r.value("uri", std::string()));
        m_config.failing_response_hr = hr_from(r.value("hr", json()), E_OUTOFMEMORY);
    }
    m_config.browser_exit_ms = c.value("salida_navegador_ms", 1500u);
    if (const auto late = c.value("scripts_tarde_ms", json()); late.is_number_unsigned()) m_config.late_scripts_ms = late.get<unsigned>();
    if (c.contains("script_falla")) m_config.failing_script_hr = hr_from(c["script_falla"], E_FAIL);
    for (const auto& name : c.value("sin_interfaces", json::array())) {
        const std::string text = name.is_string() ? name.get<std::string>() : name.dump();
        const bool known = std::any_of(std::begin(k_interface_names), std::end(k_interface_names),
                                       [&](const char* n) { return text == n; });
        // An unknown name is reported so that a misspelling does not pass unnoticed; it is still
        // added to the set.
        if (!known) fail("configuracion", {{"interfaz_desconocida", text}});
        m_config.withheld_interfaces.insert(text);
    }
    if (const auto p = c.value("impresora_admite", json()); p.is_object()) {
        if (p.contains("ancho_max")) m_config.printer_max_width_in = p.value("ancho_max", 0.0);
        if (p.contains("alto_max")) m_config.printer_max_height_in = p.value("alto_max", 0.0);
    }
}

void runtime::interface_withheld(const char* name, const char* because) {
    {
        std::lock_guard lock(m_mutex);
        // Each interface is logged once, with the reason given the first time. The lock is
        // released before log() takes its own.
        if (!m_withheld_reported.insert(name).second) return;
    }
    log({{"ev", "interfaz_negada"}, {"interfaz", name}, {"por", because}});
}

// The lock is held from numbering to writing, so lines reach the file in the order of `n`. The
// caller's fields are merged last and would replace `n` or `t` if they used those names.
void runtime::log(json line) {
    std::lock_guard lock(m_log_mutex);
    json out = {{"n", ++m_line}, {"t", GetTickCount64() - m_start}};
    out.update(line);
    if (m_log == INVALID_HANDLE_VALUE) return;
    // Texts of the program (bodies, paths) may hold anything: never fail on bad UTF-8.
    const std::string text = out.dump(-1, ' ', false, json::error_handler_t::replace) + "\n";
    DWORD written = 0;
    WriteFile(m_log, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
}

// A failure is an ordinary log line marked by the key `fallo`.
void runtime::fail(const std::string& kind, json details) {
    json line = {{"fallo", kind}};
    line.update(details);
    log(std::move(line));
}

// Until a thread has been bound, any thread is accepted.
bool runtime::on_window_thread() const { return m_window_thread == 0 || GetCurrentThreadId() == m_window_thread; }

// The first caller's thread becomes the window's thread for good; a later call from another thread
// is logged as a failure and changes nothing.
void runtime::bind_window_thread() {
    const DWORD thread = GetCurrentThreadId();
    if (m_window_thread != 0) {
        if (thread != m_window_thread) {
            fail("hilo", {{"metodo", "CreateCoreWebView2EnvironmentWithOptions"}, {"hilo", thread}, {"hilo_ventana", m_window_thread}});
        }
        return;
    }
    m_window_thread = thread;
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = &runtime::dispatch_proc;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.lpszClassName = L"velk-webview2-stand-in";
    RegisterClassExW(&wc);
    // A message-only window is never shown. It belongs to this thread, so posted work runs
    // whenever the program's own message loop dispatches.
    m_dispatcher = CreateWindowExW(0, wc.lpszClassName, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, wc.hInstance, nullptr);
    if (m_folder.empty()) return;
    // The reader only reads the file and posts each step: it never touches an object.
    std::thread([this] { read_steps(); }).detach();
}

// Follows a growing file until the process ends. The file is opened afresh on each round and may
// not exist yet; `offset` counts the bytes already taken, so lines must only be appended.
void runtime::read_steps() {
    const std::wstring path = m_folder + L"steps.jsonl";
    LARGE_INTEGER offset{};
    std::string partial;
    // A fixed buffer: the thread allocates only when a step arrives, so a process that ends
    // while it polls finds the heap free for the final report.
    static char chunk[64 * 1024];
    for (;;) {
        HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                  OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (file != INVALID_HANDLE_VALUE) {
            DWORD got = 0;
            SetFilePointerEx(file, offset, nullptr, FILE_BEGIN);
            while (ReadFile(file, chunk, sizeof chunk, &got, nullptr) && got > 0) {
                offset.QuadPart += got;
                partial.append(chunk, got);
            }
            CloseHandle(file);
        }
        // Only whole lines are posted. If a read ends in the middle of a step, the first part
        // stays in `partial` until its newline arrives.
        for (auto end = partial.find('\n'); end != std::string::npos; end = partial.find('\n')) {
            std::string line = partial.substr(0, end);
            partial.erase(0, end + 1);
            if (line.find_first_not_of(" \r\t") == std::string::npos) continue;
            post([line = std::move(line)] {
                const json step = json::parse(line, nullptr, false);
                if (!step.is_object()) return runtime::get().fail("paso_invalido", {{"texto", line}});
                run_step(step);
            });
        }
        Sleep(k_step_poll_ms);
    }
}

// May be called from any thread. The message carries just a pointer: once posted, the work belongs
// to dispatch(); if there is no window or posting fails, it is deleted here without having run.
void runtime::post(std::function<void()> work) {
    auto* boxed = new std::function<void()>(std::move(work));
    if (!m_dispatcher || !PostMessageW(m_dispatcher, k_msg_work, 0, reinterpret_cast<LPARAM>(boxed))) delete boxed;
}

void runtime::post_after(unsigned ms, std::function<void()> work) {
    // Timers are set from the window's thread only (steps and handlers run there).
    const UINT_PTR id = m_next_timer++;
    m_timers.emplace(id, std::move(work));
    SetTimer(m_dispatcher, id, ms, nullptr);
}

LRESULT CALLBACK runtime::dispatch_proc(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam) {
    auto& rt = runtime::get();
    switch (msg) {
        case k_msg_work:
            rt.dispatch(reinterpret_cast<std::function<void()>*>(lparam));
            return 0;
        case k_msg_probe:
            // The scope posts this probe when a handler starts. If the handler returns without
            // pumping messages, its name is off the stack by the time the probe arrives; finding
            // one means a nested loop, reported once per handler name.
            if (!rt.m_callbacks.empty() && rt.m_nested_reported.insert(rt.m_callbacks.back()).second) {
                rt.fail("bucle_anidado", {{"manejador", rt.m_callbacks.back()}});
            }
            return 0;
        case WM_TIMER: {
            // Windows timers repeat, so this one is stopped at its first tick.
            KillTimer(hwnd, wparam);
            const auto it = rt.m_timers.find(wparam);
            if (it == rt.m_timers.end()) return 0;
            auto* work = new std::function<void()>(std::move(it->second));
            // Removed before it runs, because the work may add timers itself.
            rt.m_timers.erase(it);
            rt.dispatch(work);
            return 0;
        }
        default:
            return DefWindowProcW(hwnd, msg, wparam, lparam);
    }
}

// Owns `work` on both paths. Work that is held back moves to a new timer and comes here again
// about 20 ms later, until no handler is running.
void runtime::dispatch(std::function<void()>* work) {
    if (!m_callbacks.empty()) {
        // A handler of the program is still running a loop of its own: the real runtime holds
        // its events until the handler returns, and so does this one.
        const UINT_PTR id = m_next_timer++;
        m_timers.emplace(id, std::move(*work));
        delete work;
        SetTimer(m_dispatcher, id, 20, nullptr);
        return;
    }
    std::unique_ptr<std::function<void()>> owned(work);
    try {
        (*owned)();
    } catch (const std::exception& e) {
        // A step the stand-in cannot play must not take the program down with it.
        fail("error_del_stand_in", {{"que", e.what()}});
    }
}

// Names the running handler for as long as the scope lives. Scopes must end in reverse order,
// since the destructor removes the last name whichever it is.
runtime::callback_scope::callback_scope(std::string what) {
    auto& rt = runtime::get();
    rt.m_callbacks.push_back(std::move(what));
    PostMessageW(rt.m_dispatcher, k_msg_probe, 0, 0);
}

runtime::callback_scope::~callback_scope() { runtime::get().m_callbacks.pop_back(); }

// Keeps a bare pointer without a reference, which report() follows later; an object must therefore
// call died() before it goes.
void runtime::born(object_base* object) {
    std::lock_guard lock(m_mutex);
    m_objects.emplace(object->id(), object);
}

void runtime::died(object_base* object) {
    std::lock_guard lock(m_mutex);
    m_objects.erase(object->id());
}

// Numbers are shared by all events, so no two registrations have the same token.
std::int64_t runtime::token_added(const std::string& event) {
    std::lock_guard lock(m_mutex);
    const auto token = m_next_token++;
    m_tokens.emplace(token, event);
    return token;
}

// False for a token that was never given out or was already removed.
bool runtime::token_removed(std::int64_t token) {
    std::lock_guard lock(m_mutex);
    return m_tokens.erase(token) > 0;
}

// Counts by event name, over all tokens or just those in `only`. Events with none left do not
// appear.
std::map<std::string, int> runtime::tokens_left(const std::set<std::int64_t>* only) const {
    std::lock_guard lock(m_mutex);
    std::map<std::string, int> left;
    for (const auto& [token, event] : m_tokens) {
        if (!only || only->count(token)) ++left[event];
    }
    return left;
}

void runtime::deferral_open(std::uint64_t id, std::uint64_t webview, std::string what) {
    std::lock_guard lock(m_mutex);
    m_deferrals.emplace(id, open_deferral{webview, std::move(what)});
}

// True if the deferral had already been listed as open before it was completed; an unknown id
// gives false.
bool runtime::deferral_closed(std::uint64_t id) {
    std::lock_guard lock(m_mutex);
    const auto it = m_deferrals.find(id);
    if (it == m_deferrals.end()) return false;
    const bool reported = it->second.reported;
    m_deferrals.erase(it);
    return reported;
}

// An id of 0 selects every web view. Listing also marks the deferrals as reported, which changes
// what deferral_closed() returns for them.
std::vector<std::string> runtime::report_open_deferrals(std::uint64_t webview) {
    std::lock_guard lock(m_mutex);
    std::vector<std::string> open;
    for (auto& [id, d] : m_deferrals) {
        if (webview != 0 && d.webview != webview) continue;
        open.push_back(d.what);
        d.reported = true;
    }
    return open;
}

bool runtime::folder_busy(const std::wstring& folder) const {
    std::lock_guard lock(m_mutex);
    return m_busy_folders.count(folder) > 0;
}

void runtime::set_folder_busy(const std::wstring& folder, bool busy) {
    std::lock_guard lock(m_mutex);
    if (busy) m_busy_folders.insert(folder);
    else m_busy_folders.erase(folder);
}

// Each call counts as an attempt, even with no failure configured. With `times` at 2, attempts 0
// and 1 fail and the next succeeds; a negative value fails them all.
creation_failure runtime::take_failure(bool environment) {
    const auto& configured = environment ? m_config.environment : m_config.controller;
    int& count = environment ? m_environment_creations : m_controller_creations;
    const int attempt = count++;
    if (!configured || (configured->times >= 0 && attempt >= configured->times)) return {S_OK, 0, false};
    return *configured;
}

// Arms the failure at the first exact match of the configured address and never again;
// response_must_fail() then reads and clears it, so a single response fails.
void runtime::arm_response_failure(const std::wstring& uri) {
    if (m_response_failure_taken || !m_config.failing_response_uri || *m_config.failing_response_uri != uri) return;
    m_response_failure_taken = true;
    m_response_failure_armed = true;
}

bool runtime::response_must_fail() { return std::exchange(m_response_failure_armed, false); }

void runtime::set_current(std::uint64_t webview, HWND top) {
    m_current_webview = webview;
    m_top = top;
}

void runtime::environment_count(int delta) {
    m_environments += delta;
    // Runs each time the count comes back to zero, so a program that creates environments again
    // gets another report.
    if (delta < 0 && m_environments == 0) report("entorno_liberado");
}

void runtime::report(const char* why) {
    json live = json::object();
    {
        // Held only while the objects are visited: tokens_left() and report_open_deferrals() below
        // take the same mutex themselves.
        std::lock_guard lock(m_mutex);
        std::map<std::string, int> by_kind;
        for (const auto& [id, object] : m_objects) ++by_kind[object->kind()];
        for (const auto& [kind, n] : by_kind) live[kind] = n;
    }
    json tokens = json::object();
    for (const auto& [event, n] : tokens_left()) tokens[event] = n;
    json deferrals = report_open_deferrals(0);
    const bool final = std::string_view(why) == "fin";
    log({{"ev", "informe"}, {"motivo", why}, {"objetos_vivos", live}, {"tokens_sin_quitar", tokens},
         {"diferidos_sin_completar", deferrals}});
    // Before the end, open items may still be released, so they are logged but not counted as
    // failures.
    if (!final) return;
    if (!live.empty()) fail("objetos_vivos", {{"objetos", live}});
    if (!tokens.empty()) fail("tokens_sin_quitar", {{"eventos", tokens}});
    if (!deferrals.empty()) fail("diferidos_sin_completar", {{"diferidos", deferrals}});
}

}  // namespace velk::stand_in
