#include "platform/win/app_window.hpp"

#include "lib/app_description.hpp"
#include "lib/download_names.hpp"
#include "lib/navigation_rules.hpp"
#include "lib/text_utils.hpp"
#include "lib/utf8_paths.hpp"
#include "lib/win/known_folders.hpp"
#include "lib/win/win_text.hpp"
#include "platform/win/dialogs.hpp"

#include <nlohmann/json.hpp>
#include <shellapi.h>
#include <shlwapi.h>

#include <cctype>
#include <memory>

namespace velk::win {

namespace {

constexpr UINT k_msg_script_dialog = WM_APP + 1;  // lParam: script_dialog_request*
constexpr UINT k_msg_flush_done = WM_APP + 2;
constexpr UINT k_msg_recreate_webview = WM_APP + 3;
constexpr UINT k_msg_resource_done = WM_APP + 4;  // lParam: pending_resource*
constexpr UINT k_msg_present = WM_APP + 5;
constexpr UINT_PTR k_flush_timer = 1;
constexpr UINT k_flush_timeout_ms = 5000;
constexpr COLORREF k_page_background = RGB(0x0A, 0x0E, 0x14);

// Awaits the document's own close routine when it has one; any failure still ends the wait.
constexpr const char* k_flush_expression =
    "(async () => { if (typeof window.__velkCerrar === 'function') {"
    " try { await window.__velkCerrar(); } catch (e) {} } return true; })()";

struct script_dialog_request {
    ComPtr<ICoreWebView2ScriptDialogOpeningEventArgs> args;
    ComPtr<ICoreWebView2Deferral> deferral;
};

// A request of the page that the router answered (perhaps on a command lane), waiting to be
// handed back to WebView2 on the window's thread.
struct pending_resource {
    ComPtr<ICoreWebView2WebResourceRequestedEventArgs> args;
    ComPtr<ICoreWebView2Deferral> deferral;
    http_response response;
};

// The request as the router takes it: method, path and query of the document's origin,
// headers in lower case, the body.
http_request to_request(ICoreWebView2WebResourceRequest* request, std::string_view path_and_query) {
    http_request r;
    co_text method;
    request->get_Method(method.put());
    r.method = narrow(method.get());
    path_and_query = path_and_query.substr(0, path_and_query.find('#'));
    const auto q = path_and_query.find('?');
    r.path = path_and_query.substr(0, q);
    if (q != std::string_view::npos) r.query = path_and_query.substr(q + 1);
    ComPtr<ICoreWebView2HttpRequestHeaders> headers;
    ComPtr<ICoreWebView2HttpHeadersCollectionIterator> it;
    if (SUCCEEDED(request->get_Headers(&headers)) && SUCCEEDED(headers->GetIterator(&it))) {
        BOOL has = FALSE;
        while (SUCCEEDED(it->get_HasCurrentHeader(&has)) && has) {
            co_text name;
            co_text value;
            if (SUCCEEDED(it->GetCurrentHeader(name.put(), value.put()))) {
                std::string key = narrow(name.get());
                for (auto& c : key) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
                r.headers[key] = narrow(value.get());
            }
            BOOL more = FALSE;
            if (FAILED(it->MoveNext(&more)) || !more) break;
        }
    }
    ComPtr<IStream> content;
    if (SUCCEEDED(request->get_Content(&content)) && content) {
        char buffer[64 * 1024];
        ULONG got = 0;
        while (SUCCEEDED(content->Read(buffer, sizeof buffer, &got)) && got > 0) r.body.append(buffer, got);
    }
    return r;
}


std::wstring origin_w() { return widen(app::webview2_origin); }

// Sizes are given in logical pixels (96 per inch) and the window follows the screen's scale.
RECT outer_rect_for(int width, int height, UINT dpi) {
    RECT rect{0, 0, MulDiv(width, static_cast<int>(dpi), 96), MulDiv(height, static_cast<int>(dpi), 96)};
    AdjustWindowRectExForDpi(&rect, WS_OVERLAPPEDWINDOW, FALSE, 0, dpi);
    return rect;
}

void open_externally(const std::wstring& uri) {
    ShellExecuteW(nullptr, L"open", uri.c_str(), nullptr, nullptr, SW_SHOWNORMAL);
}


template <typename T>
std::wstring get_uri(T* object) {
    co_text uri;
    if (FAILED(object->get_Uri(uri.put()))) return {};
    return uri.get();
}

}  // namespace

std::wstring window_class_name() { return L"VELK-" + widen(app::identifier); }

app_window::app_window(HINSTANCE instance, app_router& router, host_commands& commands, const webview2_loader& loader,
                       std::filesystem::path webview_profile)
    : m_instance(instance), m_router(router), m_commands(commands), m_loader(loader), m_profile(std::move(webview_profile)) {}

void app_window::present_from_any_thread() {
    if (m_hwnd) PostMessageW(m_hwnd, k_msg_present, 0, 0);
}

app_window::~app_window() {
    remove_printer();
    if (m_controller) m_controller->Close();
    if (m_hwnd) DestroyWindow(m_hwnd);
    if (m_background) DeleteObject(m_background);
}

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
    if (!RegisterClassExW(&wc)) return os_error_text({static_cast<int>(GetLastError()), std::system_category()});

    // Centred on the work area of the screen the user is looking at (where the pointer is).
    POINT cursor{};
    GetCursorPos(&cursor);
    MONITORINFO monitor{};
    monitor.cbSize = sizeof monitor;
    GetMonitorInfoW(MonitorFromPoint(cursor, MONITOR_DEFAULTTOPRIMARY), &monitor);
    const UINT dpi = GetDpiForSystem();
    const RECT outer = outer_rect_for(app::window_width, app::window_height, dpi);
    const int width = outer.right - outer.left;
    const int height = outer.bottom - outer.top;
    const RECT& area = monitor.rcWork;
    const int x = area.left + std::max(0L, ((area.right - area.left) - width) / 2);
    const int y = area.top + std::max(0L, ((area.bottom - area.top) - height) / 2);

    const std::wstring title = widen(app::window_title);
    m_hwnd = CreateWindowExW(0, class_name.c_str(), title.c_str(), WS_OVERLAPPEDWINDOW, x, y, width, height, nullptr,
                             nullptr, m_instance, this);
    if (!m_hwnd) return os_error_text({static_cast<int>(GetLastError()), std::system_category()});
    // The web view starts while the window appears, as on the other systems.
    create_webview();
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
            const RECT min = outer_rect_for(app::window_min_width, app::window_min_height, GetDpiForWindow(m_hwnd));
            auto* info = reinterpret_cast<MINMAXINFO*>(lparam);
            info->ptMinTrackSize = {min.right - min.left, min.bottom - min.top};
            return 0;
        }
        case WM_DPICHANGED: {
            const auto* suggested = reinterpret_cast<const RECT*>(lparam);
            SetWindowPos(m_hwnd, nullptr, suggested->left, suggested->top, suggested->right - suggested->left,
                         suggested->bottom - suggested->top, SWP_NOZORDER | SWP_NOACTIVATE);
            return 0;
        }
        case WM_SIZE:
            fit_to_window();
            break;
        case WM_MOVE:
            if (m_controller) m_controller->NotifyParentWindowPositionChanged();
            break;
        case WM_SETFOCUS:
            if (m_controller) m_controller->MoveFocus(COREWEBVIEW2_MOVE_FOCUS_REASON_PROGRAMMATIC);
            return 0;
        case WM_CLOSE:
            begin_close();
            return 0;  // the window goes once the document has flushed
        case WM_TIMER:
            if (wparam == k_flush_timer) finish_close();
            return 0;
        case k_msg_flush_done:
            finish_close();
            return 0;
        case k_msg_present:
            if (IsIconic(hwnd)) ShowWindow(hwnd, SW_RESTORE);
            SetForegroundWindow(hwnd);
            return 0;
        case k_msg_resource_done: {
            std::unique_ptr<pending_resource> done(reinterpret_cast<pending_resource*>(lparam));
            auto& r = done->response;
            r.take_file_body();
            std::wstring headers;
            if (!r.content_type.empty()) headers += L"Content-Type: " + widen(r.content_type) + L"\r\n";
            for (const auto& [name, value] : r.headers) headers += widen(name) + L": " + widen(value) + L"\r\n";
            ComPtr<IStream> stream;
            stream.Attach(SHCreateMemStream(reinterpret_cast<const BYTE*>(r.body.data()), static_cast<UINT>(r.body.size())));
            ComPtr<ICoreWebView2WebResourceResponse> response;
            if (m_environment &&
                SUCCEEDED(m_environment->CreateWebResourceResponse(stream.Get(), r.status, L"", headers.c_str(), &response))) {
                done->args->put_Response(response.Get());
            }
            done->deferral->Complete();
            return 0;
        }
        case k_msg_recreate_webview:
            if (!m_closing && !m_controller) create_webview();
            return 0;
        case k_msg_script_dialog: {
            std::unique_ptr<script_dialog_request> request(reinterpret_cast<script_dialog_request*>(lparam));
            show_script_dialog(request->args.Get());
            request->deferral->Complete();
            return 0;
        }
        case WM_DESTROY:
            remove_printer();
            if (m_controller) m_controller->Close();
            m_controller.Reset();
            m_webview.Reset();
            m_hwnd = nullptr;
            PostQuitMessage(0);
            return 0;
        default:
            break;
    }
    return DefWindowProcW(hwnd, msg, wparam, lparam);
}

void app_window::fail_to_start() {
    m_failure = "no se pudo iniciar Microsoft Edge WebView2";
    show_message(m_hwnd, k_missing_runtime_message);
    if (m_hwnd) DestroyWindow(m_hwnd);
}

void app_window::fit_to_window() {
    if (!m_controller || !m_hwnd) return;
    RECT bounds{};
    GetClientRect(m_hwnd, &bounds);
    m_controller->put_Bounds(bounds);
}

void app_window::create_webview() {
    const std::wstring profile = m_profile.wstring();
    auto on_environment = make_handler<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler>(
        [this](HRESULT result, ICoreWebView2Environment* environment) -> HRESULT {
            if (!m_hwnd) return S_OK;  // closed while the web view was starting
            if (FAILED(result) || !environment) {
                fail_to_start();
                return S_OK;
            }
            m_environment = environment;
            return environment->CreateCoreWebView2Controller(
                m_hwnd, make_handler<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler>(
                            [this](HRESULT result, ICoreWebView2Controller* controller) -> HRESULT {
                                if (FAILED(result) || !controller) {
                                    if (m_hwnd) fail_to_start();
                                    return S_OK;
                                }
                                return on_controller(controller);
                            })
                            .Get());
        });
    const HRESULT hr = m_loader.create_environment(nullptr, profile.c_str(), nullptr, on_environment.Get());
    if (FAILED(hr)) fail_to_start();
}

HRESULT app_window::on_controller(ICoreWebView2Controller* controller) {
    if (!m_hwnd) {  // closed while the web view was starting
        controller->Close();
        return S_OK;
    }
    m_controller = controller;
    m_controller->get_CoreWebView2(&m_webview);
    if (ComPtr<ICoreWebView2Controller2> with_colour; SUCCEEDED(m_controller.As(&with_colour))) {
        with_colour->put_DefaultBackgroundColor({255, 0x0A, 0x0E, 0x14});
    }
    ComPtr<ICoreWebView2Settings> settings;
    m_webview->get_Settings(&settings);
    // confirm() and alert() get native Spanish dialogs; nothing else of the browser shows.
    settings->put_AreDefaultScriptDialogsEnabled(FALSE);
    settings->put_IsStatusBarEnabled(FALSE);
    settings->put_AreDevToolsEnabled(FALSE);
    settings->put_AreHostObjectsAllowed(FALSE);
    settings->put_IsWebMessageEnabled(FALSE);  // the bridge speaks HTTP to the router
    wire_events();
    install_printer();

    const std::wstring filter = origin_w() + L"/*";
    m_webview->AddWebResourceRequestedFilter(filter.c_str(), COREWEBVIEW2_WEB_RESOURCE_CONTEXT_ALL);
    const std::wstring bridge = widen("if (window.location.origin === '" + std::string(app::webview2_origin) + "') {" +
                                      m_router.page_script() + "}");
    m_webview->AddScriptToExecuteOnDocumentCreated(bridge.c_str(), nullptr);
    fit_to_window();
    m_controller->MoveFocus(COREWEBVIEW2_MOVE_FOCUS_REASON_PROGRAMMATIC);
    return m_webview->Navigate(widen(app::webview2_entry_url).c_str());
}

void app_window::wire_events() {
    EventRegistrationToken token{};
    m_webview->add_WebResourceRequested(
        make_handler<ICoreWebView2WebResourceRequestedEventHandler>(
            [this](ICoreWebView2*, ICoreWebView2WebResourceRequestedEventArgs* args) { return on_resource_requested(args); })
            .Get(),
        &token);
    m_webview->add_NavigationStarting(
        make_handler<ICoreWebView2NavigationStartingEventHandler>(
            [this](ICoreWebView2*, ICoreWebView2NavigationStartingEventArgs* args) { return on_navigation_starting(args); })
            .Get(),
        &token);
    m_webview->add_NewWindowRequested(
        make_handler<ICoreWebView2NewWindowRequestedEventHandler>(
            [this](ICoreWebView2*, ICoreWebView2NewWindowRequestedEventArgs* args) { return on_new_window(args); })
            .Get(),
        &token);
    m_webview->add_ScriptDialogOpening(
        make_handler<ICoreWebView2ScriptDialogOpeningEventHandler>(
            [this](ICoreWebView2*, ICoreWebView2ScriptDialogOpeningEventArgs* args) { return on_script_dialog(args); })
            .Get(),
        &token);
    m_webview->add_ProcessFailed(
        make_handler<ICoreWebView2ProcessFailedEventHandler>(
            [this](ICoreWebView2*, ICoreWebView2ProcessFailedEventArgs* args) { return on_process_failed(args); })
            .Get(),
        &token);
    if (ComPtr<ICoreWebView2_4> with_downloads; SUCCEEDED(m_webview.As(&with_downloads))) {
        with_downloads->add_DownloadStarting(
            make_handler<ICoreWebView2DownloadStartingEventHandler>(
                [this](ICoreWebView2*, ICoreWebView2DownloadStartingEventArgs* args) { return on_download_starting(args); })
                .Get(),
            &token);
    }
    // The handlers live as long as the web view: it is closed, never unwired, before this
    // object goes.
}

void app_window::install_printer() {
    // Commands run on this thread (the page's requests arrive here), so the printer is never
    // swapped under a command that is using it. Without one the page prints through the dialog.
    m_printer = webview2_printer::make(m_webview.Get(), m_environment.Get());
    m_commands.set_printer(m_printer.get());
}

void app_window::remove_printer() {
    m_commands.set_printer(nullptr);
    m_printer.reset();
}

HRESULT app_window::on_resource_requested(ICoreWebView2WebResourceRequestedEventArgs* args) {
    ComPtr<ICoreWebView2WebResourceRequest> request;
    args->get_Request(&request);
    const std::string uri = narrow(get_uri(request.Get()));
    if (!is_document_uri(uri, app::webview2_origin)) return S_OK;  // not ours: the filter let it through
    auto pending = std::make_shared<pending_resource>();
    pending->args = args;
    if (FAILED(args->GetDeferral(&pending->deferral))) return E_FAIL;
    // Commands answer later, from their lane; WebView2 is only touched again on this thread.
    const HWND hwnd = m_hwnd;
    m_router.handle(to_request(request.Get(), std::string_view(uri).substr(app::webview2_origin.size())),
                    [hwnd, pending](http_response response) {
                        auto* done = new pending_resource{pending->args, pending->deferral, std::move(response)};
                        if (!PostMessageW(hwnd, k_msg_resource_done, 0, reinterpret_cast<LPARAM>(done))) delete done;
                    });
    return S_OK;
}

HRESULT app_window::on_navigation_starting(ICoreWebView2NavigationStartingEventArgs* args) {
    const std::wstring uri = get_uri(args);
    switch (decide_navigation(narrow(uri), app::webview2_origin)) {
        case navigation_decision::allow:
            return S_OK;
        case navigation_decision::open_in_browser:
            open_externally(uri);
            break;
        case navigation_decision::refuse:
            break;
    }
    return args->put_Cancel(TRUE);
}

HRESULT app_window::on_new_window(ICoreWebView2NewWindowRequestedEventArgs* args) {
    // No second window ever opens inside the application: web addresses go to the browser.
    const std::wstring uri = get_uri(args);
    if (is_web_link(narrow(uri))) open_externally(uri);
    return args->put_Handled(TRUE);
}

HRESULT app_window::on_script_dialog(ICoreWebView2ScriptDialogOpeningEventArgs* args) {
    // Shown from the window's own message loop, not inside WebView2's event.
    auto request = std::make_unique<script_dialog_request>();
    request->args = args;
    if (FAILED(args->GetDeferral(&request->deferral))) return E_FAIL;
    if (PostMessageW(m_hwnd, k_msg_script_dialog, 0, reinterpret_cast<LPARAM>(request.get()))) request.release();
    return S_OK;
}

void app_window::show_script_dialog(ICoreWebView2ScriptDialogOpeningEventArgs* args) {
    COREWEBVIEW2_SCRIPT_DIALOG_KIND kind{};
    args->get_Kind(&kind);
    co_text message;
    args->get_Message(message.put());
    switch (kind) {
        case COREWEBVIEW2_SCRIPT_DIALOG_KIND_ALERT:
            show_message(m_hwnd, narrow(message.get()));
            break;
        case COREWEBVIEW2_SCRIPT_DIALOG_KIND_CONFIRM:
            if (ask(m_hwnd, narrow(message.get()))) args->Accept();
            break;
        case COREWEBVIEW2_SCRIPT_DIALOG_KIND_BEFOREUNLOAD:
            args->Accept();  // leaving the page asks nothing: the document saves on its own
            break;
        case COREWEBVIEW2_SCRIPT_DIALOG_KIND_PROMPT:
        default:
            break;  // the document asks for no typed answers; a prompt answers null
    }
}

HRESULT app_window::on_download_starting(ICoreWebView2DownloadStartingEventArgs* args) {
    co_text suggested;
    args->get_ResultFilePath(suggested.put());
    auto folder = known_folder(FOLDERID_Downloads);
    if (!folder) folder = known_folder(FOLDERID_Profile).value_or(std::filesystem::path(L"C:\\")) / L"Downloads";
    std::error_code ec;
    std::filesystem::create_directories(*folder, ec);
    const auto suggested_name = path_to_utf8(std::filesystem::path(suggested.get()).filename()).value_or("");
    const std::string name = unique_download_name(clean_download_name(suggested_name), [&](const std::string& candidate) {
        const auto path = *folder / path_from_utf8(candidate);
        return m_reserved_downloads.count(path.wstring()) > 0 || std::filesystem::exists(path, ec);
    });
    const std::wstring path = (*folder / path_from_utf8(name)).wstring();
    m_reserved_downloads.insert(path);
    args->put_ResultFilePath(path.c_str());
    args->put_Handled(TRUE);  // saved where decided, without the browser's download panel

    ComPtr<ICoreWebView2DownloadOperation> operation;
    if (SUCCEEDED(args->get_DownloadOperation(&operation)) && operation) {
        auto token = std::make_shared<EventRegistrationToken>();
        operation->add_StateChanged(
            make_handler<ICoreWebView2StateChangedEventHandler>(
                [this, path, token](ICoreWebView2DownloadOperation* op, IUnknown*) -> HRESULT {
                    COREWEBVIEW2_DOWNLOAD_STATE state{};
                    op->get_State(&state);
                    if (state != COREWEBVIEW2_DOWNLOAD_STATE_IN_PROGRESS) {
                        m_reserved_downloads.erase(path);
                        op->remove_StateChanged(*token);
                    }
                    return S_OK;
                })
                .Get(),
            token.get());
    }
    return S_OK;
}

HRESULT app_window::on_process_failed(ICoreWebView2ProcessFailedEventArgs* args) {
    COREWEBVIEW2_PROCESS_FAILED_KIND kind{};
    args->get_ProcessFailedKind(&kind);
    switch (kind) {
        case COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_EXITED:
        case COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_UNRESPONSIVE:
            // The store lives in the host: loading the document again loses nothing stored, and
            // the page, told of the restart, says so to the cashier.
            m_commands.note_page_restart();
            if (m_webview) m_webview->Navigate(widen(app::webview2_entry_url).c_str());
            break;
        case COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED:
            // The whole web view is gone: a new one is made in the same window, once this
            // event (which belongs to the old one) has returned.
            remove_printer();
            if (m_controller) m_controller->Close();
            m_controller.Reset();
            m_webview.Reset();
            m_environment.Reset();
            if (m_hwnd) PostMessageW(m_hwnd, k_msg_recreate_webview, 0, 0);
            break;
        default:
            break;  // a helper process (GPU, utility) restarts by itself
    }
    return S_OK;
}

void app_window::begin_close() {
    if (m_closing) return;
    m_closing = true;
    if (!m_webview) {
        finish_close();
        return;
    }
    SetTimer(m_hwnd, k_flush_timer, k_flush_timeout_ms, nullptr);
    const std::string params =
        nlohmann::json{{"expression", k_flush_expression}, {"awaitPromise", true}, {"returnByValue", true}}.dump();
    const HWND hwnd = m_hwnd;
    const HRESULT hr = m_webview->CallDevToolsProtocolMethod(
        L"Runtime.evaluate", widen(params).c_str(),
        make_handler<ICoreWebView2CallDevToolsProtocolMethodCompletedHandler>([hwnd](HRESULT, LPCWSTR) -> HRESULT {
            // Posted, not called: the window may already be gone when the answer comes.
            PostMessageW(hwnd, k_msg_flush_done, 0, 0);
            return S_OK;
        }).Get());
    if (FAILED(hr)) finish_close();
}

void app_window::finish_close() {
    if (!m_hwnd) return;
    KillTimer(m_hwnd, k_flush_timer);
    DestroyWindow(m_hwnd);
}

}  // namespace velk::win
