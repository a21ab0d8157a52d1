#include "platform/win/app_window.hpp"

#include "lib/app_description.hpp"
#include "lib/text_utils.hpp"
#include "lib/window_placement.hpp"
#include "lib/win/win_text.hpp"
#include "platform/win/dialogs.hpp"
#include "platform/win/navigation.hpp"
#include "platform/win/script_dialogs.hpp"

#include <nlohmann/json.hpp>
#include <shellscalingapi.h>

#include <algorithm>
#include <chrono>
#include <cstdio>

namespace velk::win {

namespace {

constexpr UINT k_msg_answers = WM_APP + 1;        // answers of the page's requests wait in the mailbox
constexpr UINT k_msg_flush_settled = WM_APP + 2;  // the page's flush settled
constexpr UINT k_msg_recreate = WM_APP + 3;       // the old browser process is gone: make a new web view
constexpr UINT k_msg_present = WM_APP + 4;
constexpr UINT k_msg_ask = WM_APP + 5;            // wParam: the failure_action to ask the owner about
constexpr UINT k_msg_dialogs = WM_APP + 6;        // a page's dialog waits to be shown
constexpr UINT k_msg_rebuild = WM_APP + 7;        // the browser process died: drop the old web view

constexpr UINT_PTR k_flush_timer = 1;
constexpr UINT_PTR k_retry_timer = 2;
constexpr UINT_PTR k_browser_exit_timer = 3;

// Making a new environment on the same profile folder too soon after its browser process died
// fails while the folder is still held: retried with growing waits, then reported.
constexpr int k_environment_attempts = 6;
constexpr UINT k_first_retry_ms = 250;
// How long the old browser process is given to say it exited before a new one is tried anyway.
constexpr UINT k_browser_exit_wait_ms = 10000;

constexpr COLORREF k_page_background = RGB(0x0A, 0x0E, 0x14);

frame_insets frame_at(UINT dpi) {
    RECT r{0, 0, 0, 0};
    AdjustWindowRectExForDpi(&r, WS_OVERLAPPEDWINDOW, FALSE, 0, dpi);
    return {-r.left, -r.top, r.right, r.bottom};
}

UINT monitor_dpi(HMONITOR monitor) {
    UINT x = 0;
    UINT y = 0;
    if (SUCCEEDED(GetDpiForMonitor(monitor, MDT_EFFECTIVE_DPI, &x, &y)) && x) return x;
    return GetDpiForSystem();
}

web_process_failure failure_of(COREWEBVIEW2_PROCESS_FAILED_KIND kind) {
    switch (kind) {
        case COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED: return web_process_failure::browser_exited;
        case COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_EXITED: return web_process_failure::render_exited;
        case COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_UNRESPONSIVE: return web_process_failure::render_unresponsive;
        default: return web_process_failure::other_exited;
    }
}

std::string system_text(HRESULT code) { return os_error_text({static_cast<int>(code), std::system_category()}); }

}  // namespace

std::wstring window_class_name() { return L"VELK-" + widen(app::identifier); }

app_window::app_window(HINSTANCE instance, app_router& router, host_commands& commands, const webview2_loader& loader,
                       std::filesystem::path webview_profile, page_hooks hooks)
    : m_instance(instance),
      m_router(router),
      m_commands(commands),
      m_loader(loader),
      m_profile(std::move(webview_profile)),
      m_hooks(std::move(hooks)) {}

app_window::~app_window() {
    tear_down_view();
    m_environment_tokens.remove_all();
    m_environment.Reset();
    if (m_hwnd) DestroyWindow(m_hwnd);
    if (m_background) DeleteObject(m_background);
}

void app_window::present_from_any_thread() {
    if (const HWND hwnd = m_hwnd) PostMessageW(hwnd, k_msg_present, 0, 0);
}

void app_window::close() {
    if (m_hwnd) PostMessageW(m_hwnd, WM_CLOSE, 0, 0);
}

void app_window::reload_document() { navigate_to_document(); }

std::optional<std::string> app_window::open() {
    m_background = CreateSolidBrush(k_page_background);
    const std::wstring class_name = window_class_name();
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = &app_window::window_proc;
    wc.hInstance = m_instance;
    wc.hIcon = LoadIconW(m_instance, MAKEINTRESOURCEW(1));
    wc.hIconSm = static_cast<HICON>(LoadImageW(m_instance, MAKEINTRESOURCEW(1), IMAGE_ICON, GetSystemMetrics(SM_CXSMICON),
                                               GetSystemMetrics(SM_CYSMICON), 0));
    wc.hCursor = LoadCursorW(nullptr, IDC_ARROW);
    wc.hbrBackground = m_background;  // the page's colour until the document's first frame
    wc.lpszClassName = class_name.c_str();
    if (!RegisterClassExW(&wc) && GetLastError() != ERROR_CLASS_ALREADY_EXISTS) {
        return os_error_text({static_cast<int>(GetLastError()), std::system_category()});
    }

    // Centred on the work area of the screen the user is looking at (where the pointer is), at
    // that screen's own scale.
    POINT cursor{};
    GetCursorPos(&cursor);
    const HMONITOR monitor = MonitorFromPoint(cursor, MONITOR_DEFAULTTOPRIMARY);
    MONITORINFO info{};
    info.cbSize = sizeof info;
    GetMonitorInfoW(monitor, &info);
    const UINT dpi = monitor_dpi(monitor);
    const screen_rect area{info.rcWork.left, info.rcWork.top, info.rcWork.right, info.rcWork.bottom};
    const screen_rect placed = place_window(app::window_width, app::window_height, dpi, frame_at(dpi), area);

    const std::wstring title = widen(app::window_title);
    m_hwnd = CreateWindowExW(0, class_name.c_str(), title.c_str(), WS_OVERLAPPEDWINDOW, placed.left, placed.top,
                             placed.width(), placed.height(), nullptr, nullptr, m_instance, this);
    if (!m_hwnd) return os_error_text({static_cast<int>(GetLastError()), std::system_category()});
    // The page says it has settled its close routine with `page_release` (WebView2 cannot await
    // the routine's promise): that ends a flush. Requests reach the host on this thread only.
    const HWND hwnd = m_hwnd;
    m_commands.on_page_release([hwnd] { PostMessageW(hwnd, k_msg_flush_settled, 0, 0); });
    // The web view starts while the window appears, as on the other systems.
    create_environment();
    ShowWindow(m_hwnd, SW_SHOWNORMAL);
    SetForegroundWindow(m_hwnd);
    return std::nullopt;
}

LRESULT CALLBACK app_window::window_proc(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam) {
    if (msg == WM_NCCREATE) {
        auto* create = reinterpret_cast<CREATESTRUCTW*>(lparam);
        SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
        static_cast<app_window*>(create->lpCreateParams)->m_hwnd = hwnd;
    }
    auto* self = reinterpret_cast<app_window*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
    if (msg == WM_NCDESTROY) SetWindowLongPtrW(hwnd, GWLP_USERDATA, 0);
    return self ? self->handle(hwnd, msg, wparam, lparam) : DefWindowProcW(hwnd, msg, wparam, lparam);
}

LRESULT app_window::handle(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam) {
    switch (msg) {
        case WM_GETMINMAXINFO: {
            const UINT dpi = GetDpiForWindow(hwnd);
            const screen_rect min = minimum_outer_size(app::window_min_width, app::window_min_height, dpi, frame_at(dpi));
            auto* info = reinterpret_cast<MINMAXINFO*>(lparam);
            info->ptMinTrackSize = {min.width(), min.height()};
            return 0;
        }
        case WM_DPICHANGED: {
            // Moved to a screen of another scale: the system proposes the rectangle at the new one.
            const auto* suggested = reinterpret_cast<const RECT*>(lparam);
            SetWindowPos(hwnd, nullptr, suggested->left, suggested->top, suggested->right - suggested->left,
                         suggested->bottom - suggested->top, SWP_NOZORDER | SWP_NOACTIVATE);
            return 0;
        }
        case WM_SIZE:
            // A minimised window hides the page, as any hidden tab: the page then takes its copy.
            set_visible(wparam != SIZE_MINIMIZED);
            if (wparam != SIZE_MINIMIZED) fit_to_window();
            return 0;
        case WM_MOVE:
        case WM_MOVING:
            if (m_controller) m_controller->NotifyParentWindowPositionChanged();
            break;
        case WM_CLOSE:
            begin_flush(flush_flow::reason::close);
            return 0;  // the window goes once the document has flushed
        case WM_QUERYENDSESSION:
            // Logging off or shutting down: the page's last writes first. Windows shows the reason
            // while VELK holds the end of the session.
            ShutdownBlockReasonCreate(hwnd, L"VELK está guardando las últimas ventas…");
            begin_flush(flush_flow::reason::session_end);
            return TRUE;
        case WM_ENDSESSION:
            if (wparam) wait_for_flush_then_drain();
            ShutdownBlockReasonDestroy(hwnd);
            return 0;
        case WM_TIMER:
            if (wparam == k_flush_timer) {
                flush_settled();
            } else if (wparam == k_retry_timer) {
                KillTimer(hwnd, k_retry_timer);
                create_environment();
            } else if (wparam == k_browser_exit_timer) {
                KillTimer(hwnd, k_browser_exit_timer);
                PostMessageW(hwnd, k_msg_recreate, 0, 0);
            }
            return 0;
        case k_msg_flush_settled:
            flush_settled();
            return 0;
        case k_msg_present:
            if (IsIconic(hwnd)) ShowWindow(hwnd, SW_RESTORE);
            SetForegroundWindow(hwnd);
            return 0;
        case k_msg_answers:
            if (m_parts && m_parts->resources) m_parts->resources->deliver();
            return 0;
        case k_msg_dialogs:
            if (m_parts && m_parts->dialogs) m_parts->dialogs->show_waiting();
            return 0;
        case k_msg_ask:
            ask_owner(static_cast<failure_action>(wparam));
            return 0;
        case k_msg_rebuild:
            rebuild_after_browser_exit();
            return 0;
        case k_msg_recreate:
            if (m_rebuilding && !m_flush.closing()) {
                KillTimer(hwnd, k_browser_exit_timer);
                m_environment_tokens.remove_all();
                m_environment.Reset();
                m_environment_attempt = 0;
                create_environment();
            }
            return 0;
        case WM_DESTROY:
            KillTimer(hwnd, k_flush_timer);
            KillTimer(hwnd, k_retry_timer);
            KillTimer(hwnd, k_browser_exit_timer);
            m_closing_flag = true;
            tear_down_view();
            m_environment_tokens.remove_all();
            m_environment.Reset();
            m_hwnd = nullptr;
            PostQuitMessage(0);
            return 0;
        default:
            break;
    }
    return DefWindowProcW(hwnd, msg, wparam, lparam);
}

void app_window::fit_to_window() {
    if (!m_controller || !m_hwnd) return;
    RECT bounds{};
    GetClientRect(m_hwnd, &bounds);
    m_controller->put_Bounds(bounds);
}

void app_window::set_visible(bool visible) {
    if (m_controller) m_controller->put_IsVisible(visible ? TRUE : FALSE);
}

// --- The web view's life ----------------------------------------------------------------------

void app_window::create_environment() {
    if (!m_hwnd) return;
    ++m_environment_attempt;
    const std::wstring profile = m_profile.wstring();
    auto done = make_handler<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler>(
        [this](HRESULT result, ICoreWebView2Environment* environment) {
            on_environment(result, environment);
            return S_OK;
        });
    const HRESULT hr = m_loader.create_environment(nullptr, profile.c_str(), nullptr, done.Get());
    if (FAILED(hr)) on_environment(hr, nullptr);
}

void app_window::on_environment(HRESULT result, ICoreWebView2Environment* environment) {
    if (!m_hwnd || m_flush.closing()) return;  // closed while the web view was starting
    if (FAILED(result) || !environment) {
        if (FAILED(result) && m_rebuilding) return retry_environment();
        return fail(start_stage::environment, FAILED(result) ? result : E_POINTER);
    }
    m_environment = environment;
    // The browser process's end, when the runtime tells it: only then is the profile folder free
    // for a new environment after a crash.
    if (ComPtr<ICoreWebView2Environment5> with_exit; SUCCEEDED(m_environment.As(&with_exit))) {
        m_environment_tokens.add(with_exit.Get(), &ICoreWebView2Environment5::add_BrowserProcessExited,
                                 &ICoreWebView2Environment5::remove_BrowserProcessExited,
                                 make_handler<ICoreWebView2BrowserProcessExitedEventHandler>(
                                     [this](ICoreWebView2Environment*, ICoreWebView2BrowserProcessExitedEventArgs*) {
                                         if (m_rebuilding && m_hwnd) PostMessageW(m_hwnd, k_msg_recreate, 0, 0);
                                         return S_OK;
                                     }));
    }
    const HRESULT hr = m_environment->CreateCoreWebView2Controller(
        m_hwnd, make_handler<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler>(
                    [this](HRESULT result, ICoreWebView2Controller* controller) {
                        on_controller(result, controller);
                        return S_OK;
                    })
                    .Get());
    if (FAILED(hr)) on_controller(hr, nullptr);
}

void app_window::retry_environment() {
    m_environment_tokens.remove_all();
    m_environment.Reset();
    if (m_environment_attempt >= k_environment_attempts) return fail(start_stage::environment, E_FAIL);
    SetTimer(m_hwnd, k_retry_timer, k_first_retry_ms << (m_environment_attempt - 1), nullptr);
}

void app_window::on_controller(HRESULT result, ICoreWebView2Controller* controller) {
    if (!m_hwnd || m_flush.closing()) {  // closed while the web view was starting
        if (controller) controller->Close();
        return;
    }
    if (FAILED(result) || !controller) {
        if (m_rebuilding && m_environment_attempt < k_environment_attempts) return retry_environment();
        return fail(start_stage::controller, FAILED(result) ? result : E_POINTER);
    }
    m_rebuilding = false;
    m_controller = controller;
    if (FAILED(m_controller->get_CoreWebView2(&m_webview)) || !m_webview) {
        m_controller->Close();
        m_controller.Reset();
        return fail(start_stage::controller, E_NOINTERFACE);
    }
    if (ComPtr<ICoreWebView2Controller2> with_colour; SUCCEEDED(m_controller.As(&with_colour))) {
        with_colour->put_DefaultBackgroundColor({255, 0x0A, 0x0E, 0x14});
    }
    configure(m_webview.Get());
    fit_to_window();
    set_visible(!IsIconic(m_hwnd));
    m_controller->MoveFocus(COREWEBVIEW2_MOVE_FOCUS_REASON_PROGRAMMATIC);
    load_document();
}

void app_window::configure(ICoreWebView2* view) {
    ComPtr<ICoreWebView2Settings> settings;
    if (SUCCEEDED(view->get_Settings(&settings)) && settings) {
        // confirm() and alert() get native Spanish dialogs; nothing else of the browser shows.
        settings->put_AreDefaultScriptDialogsEnabled(FALSE);
        settings->put_IsStatusBarEnabled(FALSE);
        settings->put_AreDevToolsEnabled(FALSE);
        settings->put_AreHostObjectsAllowed(FALSE);
        settings->put_IsWebMessageEnabled(FALSE);  // the bridge speaks HTTP to the router
        settings->put_AreDefaultContextMenusEnabled(FALSE);
        settings->put_IsZoomControlEnabled(FALSE);
        // A till is not a browser: no F5, Ctrl+P, Alt+←, Ctrl+± of its own (the page still gets
        // those keys for its own shortcuts), no autofill or saved passwords, no pinch zoom or
        // swipe back. Each setting exists from some runtime on; older ones simply lack it.
        if (ComPtr<ICoreWebView2Settings3> s3; SUCCEEDED(settings.As(&s3))) s3->put_AreBrowserAcceleratorKeysEnabled(FALSE);
        if (ComPtr<ICoreWebView2Settings4> s4; SUCCEEDED(settings.As(&s4))) {
            s4->put_IsPasswordAutosaveEnabled(FALSE);
            s4->put_IsGeneralAutofillEnabled(FALSE);
        }
        if (ComPtr<ICoreWebView2Settings5> s5; SUCCEEDED(settings.As(&s5))) s5->put_IsPinchZoomEnabled(FALSE);
        if (ComPtr<ICoreWebView2Settings6> s6; SUCCEEDED(settings.As(&s6))) s6->put_IsSwipeNavigationEnabled(FALSE);
    }

    ++m_view_number;
    m_parts = std::make_unique<view_parts>();
    auto& parts = *m_parts;
    parts.resources = std::make_unique<resource_handler>(m_router, m_hwnd, k_msg_answers);
    parts.resources->attach(view, m_environment.Get(), parts.tokens);
    parts.dialogs = std::make_shared<script_dialogs>(m_hwnd, k_msg_dialogs);
    parts.dialogs->attach(view, parts.tokens);
    attach_navigation_rules(view, parts.tokens);
    parts.downloads.attach(view, parts.tokens);
    parts.tokens.add(view, &ICoreWebView2::add_ProcessFailed, &ICoreWebView2::remove_ProcessFailed,
                     make_handler<ICoreWebView2ProcessFailedEventHandler>(
                         [this](ICoreWebView2*, ICoreWebView2ProcessFailedEventArgs* args) { return on_process_failed(args); }));
    parts.tokens.add(view, &ICoreWebView2::add_NavigationCompleted, &ICoreWebView2::remove_NavigationCompleted,
                     make_handler<ICoreWebView2NavigationCompletedEventHandler>(
                         [this](ICoreWebView2*, ICoreWebView2NavigationCompletedEventArgs* args) {
                             BOOL ok = FALSE;
                             args->get_IsSuccess(&ok);
                             if (m_hooks.on_loaded) m_hooks.on_loaded(ok == TRUE);
                             return S_OK;
                         }));
    // The receipt printer serves the commands while a web view that can print by itself is up.
    // Commands run on this thread (the page's requests arrive here), so the printer is never
    // swapped under a command that is using it. Without one the page prints through the dialog.
    parts.printer = webview2_printer::make(view, m_environment.Get());
    m_commands.set_printer(parts.printer.get());
}

void app_window::load_document() {
    // The bridge exists before any of the document's scripts run, on the document's origin only.
    // WebView2 puts the script in place asynchronously and runs it only in documents created
    // after that: the document is loaded from its completion.
    const std::wstring bridge = widen("if (window.location.origin === '" + std::string(app::webview2_origin) + "') {" +
                                      m_router.page_script() + "}");
    const std::uint64_t view = m_view_number;
    const HRESULT hr = m_webview->AddScriptToExecuteOnDocumentCreated(
        bridge.c_str(), make_handler<ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler>(
                            [this, view](HRESULT error, LPCWSTR) {
                                on_bridge(view, error);
                                return S_OK;
                            })
                            .Get());
    if (FAILED(hr)) on_bridge(view, hr);
}

void app_window::on_bridge(std::uint64_t view, HRESULT result) {
    // The web view it was for went meanwhile (its browser process died), or the window is closing.
    if (!m_hwnd || !m_parts || view != m_view_number || m_flush.closing()) return;
    // A page without its bridge would keep the sales in the web view's own storage, out of the
    // store and its copies: the window does not start on it.
    if (FAILED(result)) return fail(start_stage::bridge, result);
    m_parts->bridge_ready = true;
    navigate_to_document();
}

void app_window::navigate_to_document() {
    if (!m_webview || !m_parts || !m_parts->bridge_ready) return;
    m_webview->Navigate(widen(app::webview2_entry_url).c_str());
}

void app_window::tear_down_view() {
    m_commands.set_printer(nullptr);
    if (m_parts) {
        // Unsubscribed first: no event reaches a part that is going.
        m_parts->tokens.remove_all();
        m_parts->downloads.stop_watching();
        if (m_parts->dialogs) m_parts->dialogs->finish_all();
        if (m_parts->resources) m_parts->resources->finish_all();
        m_parts->printer.reset();
    }
    if (m_controller) m_controller->Close();
    m_parts.reset();
    m_webview.Reset();
    m_controller.Reset();
}

void app_window::rebuild_after_browser_exit() {
    if (!m_hwnd || m_flush.closing()) return;
    tear_down_view();
    m_rebuilding = true;
    m_environment_attempt = 0;
    ComPtr<ICoreWebView2Environment5> with_exit;
    if (m_environment && SUCCEEDED(m_environment.As(&with_exit))) {
        // The runtime says when the old browser process has let go of the profile folder.
        SetTimer(m_hwnd, k_browser_exit_timer, k_browser_exit_wait_ms, nullptr);
        return;
    }
    // An old runtime that cannot tell: tried again with growing waits.
    m_environment_tokens.remove_all();
    m_environment.Reset();
    retry_environment();
}

void app_window::fail(start_stage stage, HRESULT code) {
    m_failure = describe_start_failure(stage, static_cast<std::uint32_t>(code), system_text(code));
    std::fprintf(stderr, "VELK: %s\n", m_failure->log_line.c_str());
    if (m_hwnd) DestroyWindow(m_hwnd);
}

// --- A failed web process --------------------------------------------------------------------

HRESULT app_window::on_process_failed(ICoreWebView2ProcessFailedEventArgs* args) {
    COREWEBVIEW2_PROCESS_FAILED_KIND kind{};
    if (FAILED(args->get_ProcessFailedKind(&kind))) return S_OK;
    const auto action = m_policy.on_failure(failure_of(kind), std::chrono::steady_clock::now());
    // Acted on from the window's own loop, not inside WebView2's event.
    if (action != failure_action::nothing && m_hwnd) PostMessageW(m_hwnd, action == failure_action::rebuild ? k_msg_rebuild : k_msg_ask,
                                                                  static_cast<WPARAM>(action), 0);
    return S_OK;
}

void app_window::act_on(failure_action action) {
    if (action != failure_action::reload || !m_webview) return;
    // Before the bridge is in place no document was shown: its completion loads the first one.
    if (!m_parts || !m_parts->bridge_ready) return;
    // The store lives in the host: loading the document again loses nothing stored, and the
    // page, told of the restart, says so to the cashier.
    m_commands.note_page_restart();
    navigate_to_document();
}

void app_window::ask_owner(failure_action question) {
    if (question == failure_action::reload) return act_on(question);
    if (question != failure_action::ask_unresponsive && question != failure_action::ask_crashing) return;
    const std::string text(question == failure_action::ask_unresponsive ? k_unresponsive_question : k_crashing_question);
    const int chosen = choose(m_hwnd, text, {k_wait_button, k_reload_button});
    const bool reload = chosen == 1;
    m_policy.on_answer(reload, std::chrono::steady_clock::now());
    if (reload) act_on(failure_action::reload);
}

// --- Closing and the session's end ---------------------------------------------------------------

void app_window::begin_flush(flush_flow::reason why) {
    if (why == flush_flow::reason::close) m_closing_flag = true;
    if (!m_flush.begin(why)) return;
    if (!m_webview) {
        flush_settled();
        return;
    }
    SetTimer(m_hwnd, k_flush_timer, static_cast<UINT>(std::chrono::milliseconds(k_close_limit).count()), nullptr);
    // The page runs its close routine and then sends `page_release`; the host's listener posts
    // the settling message when it arrives.
    const HWND hwnd = m_hwnd;
    const HRESULT hr = m_webview->ExecuteScript(
        widen(close_routine_then_release_script()).c_str(),
        make_handler<ICoreWebView2ExecuteScriptCompletedHandler>([hwnd](HRESULT error, LPCWSTR result) {
            // The script failed, or the page has no bridge to answer through: nothing will come.
            if (FAILED(error) || !result || std::wstring_view(result) == L"false") {
                PostMessageW(hwnd, k_msg_flush_settled, 0, 0);
            }
            return S_OK;
        }).Get());
    if (FAILED(hr)) flush_settled();
}

void app_window::flush_settled() {
    if (!m_hwnd) return;
    KillTimer(m_hwnd, k_flush_timer);
    if (m_flush.settle()) DestroyWindow(m_hwnd);
}

void app_window::wait_for_flush_then_drain() {
    // The process may be ended at any moment after this message returns: the page's flush and
    // the writes it sent must reach the disk before.
    const auto deadline = std::chrono::steady_clock::now() + k_close_limit;
    while (m_flush.flushing()) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) break;
        MsgWaitForMultipleObjects(0, nullptr, FALSE, static_cast<DWORD>(left.count()), QS_ALLINPUT);
        MSG msg;
        while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
            if (msg.message == WM_QUIT) {
                PostQuitMessage(static_cast<int>(msg.wParam));
                break;
            }
            TranslateMessage(&msg);
            DispatchMessageW(&msg);
        }
    }
    m_commands.drain();
}

// --- The check's needs ------------------------------------------------------------------------

void app_window::evaluate(const std::string& expression, evaluated_fn done) {
    if (!m_webview) return done(std::nullopt, "la vista no está abierta");
    const std::string params =
        nlohmann::json{{"expression", expression}, {"awaitPromise", true}, {"returnByValue", true}}.dump();
    const HRESULT hr = m_webview->CallDevToolsProtocolMethod(
        L"Runtime.evaluate", widen(params).c_str(),
        make_handler<ICoreWebView2CallDevToolsProtocolMethodCompletedHandler>([done](HRESULT error, LPCWSTR result) {
            if (FAILED(error)) {
                done(std::nullopt, system_text(error));
                return S_OK;
            }
            const auto answer = nlohmann::json::parse(narrow(result ? result : L"{}"), nullptr, false);
            if (answer.is_discarded() || !answer.is_object()) {
                done(std::nullopt, "respuesta ilegible");
            } else if (answer.contains("exceptionDetails")) {
                done(std::nullopt, answer["exceptionDetails"].value("text", std::string("excepción")) + " " +
                                       answer["exceptionDetails"].dump());
            } else {
                done(answer["result"].value("value", nlohmann::json()).dump(), "");
            }
            return S_OK;
        }).Get());
    if (FAILED(hr)) done(std::nullopt, system_text(hr));
}

void app_window::print_to_pdf(const std::filesystem::path& file, double width_in, double height_in,
                              std::function<void(std::string error)> done) {
    ComPtr<ICoreWebView2_7> printing;
    ComPtr<ICoreWebView2Environment6> with_settings;
    if (!m_webview || FAILED(m_webview.As(&printing)) || !m_environment || FAILED(m_environment.As(&with_settings))) {
        return done("este WebView2 no imprime a PDF");
    }
    ComPtr<ICoreWebView2PrintSettings> settings;
    if (FAILED(with_settings->CreatePrintSettings(&settings)) || !settings) return done("no se pudo preparar la impresión");
    settings->put_PageWidth(width_in);
    settings->put_PageHeight(height_in);
    settings->put_MarginTop(0);
    settings->put_MarginBottom(0);
    settings->put_MarginLeft(0);
    settings->put_MarginRight(0);
    settings->put_ShouldPrintBackgrounds(TRUE);
    settings->put_ShouldPrintHeaderAndFooter(FALSE);
    const HRESULT hr = printing->PrintToPdf(
        file.c_str(), settings.Get(),
        make_handler<ICoreWebView2PrintToPdfCompletedHandler>([done](HRESULT error, BOOL ok) {
            done(FAILED(error) ? system_text(error) : (ok ? std::string() : std::string("WebView2 no escribió el PDF")));
            return S_OK;
        }).Get());
    if (FAILED(hr)) done(system_text(hr));
}

}  // namespace velk::win
