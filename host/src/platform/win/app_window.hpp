// The window `main` on Windows: a top-level window holding a WebView2 controller with the
// document. Every decision (asset lookup, command routing, download names, navigation rules)
// is the shared core's; this class only wires WebView2's events to it.
#pragma once

#include "lib/app_router.hpp"
#include "lib/host_commands.hpp"
#include "platform/win/com_handler.hpp"
#include "platform/win/printing.hpp"
#include "platform/win/webview2.hpp"
#include "platform/win/webview2_loader.hpp"

#include <filesystem>
#include <memory>
#include <set>
#include <string>

namespace velk::win {

// The window class names the application identifier, so a second start of the same
// installation finds the running window (and only that one).
std::wstring window_class_name();

class app_window {
public:
    app_window(HINSTANCE instance, app_router& router, host_commands& commands, const webview2_loader& loader,
               std::filesystem::path webview_profile);
    ~app_window();
    app_window(const app_window&) = delete;
    app_window& operator=(const app_window&) = delete;

    // Creates and shows the window and starts the web view. Answers an error text or nothing.
    std::optional<std::string> open();
    // Why the window ended without the user closing it (the web view could not start).
    const std::optional<std::string>& failure() const { return m_failure; }
    // Brings the window to the front; may be called from any thread.
    void present_from_any_thread();

private:
    static LRESULT CALLBACK window_proc(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam);
    LRESULT handle(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam);

    void create_webview();
    // Tells the user what to install and ends the window.
    void fail_to_start();
    HRESULT on_controller(ICoreWebView2Controller* controller);
    void wire_events();
    // The receipt printer serves the commands while a web view that can print by itself is up.
    void install_printer();
    void remove_printer();
    void fit_to_window();
    void begin_close();
    void finish_close();

    HRESULT on_resource_requested(ICoreWebView2WebResourceRequestedEventArgs* args);
    HRESULT on_navigation_starting(ICoreWebView2NavigationStartingEventArgs* args);
    HRESULT on_new_window(ICoreWebView2NewWindowRequestedEventArgs* args);
    HRESULT on_script_dialog(ICoreWebView2ScriptDialogOpeningEventArgs* args);
    HRESULT on_download_starting(ICoreWebView2DownloadStartingEventArgs* args);
    HRESULT on_process_failed(ICoreWebView2ProcessFailedEventArgs* args);
    void show_script_dialog(ICoreWebView2ScriptDialogOpeningEventArgs* args);

    HINSTANCE m_instance;
    app_router& m_router;
    host_commands& m_commands;
    const webview2_loader& m_loader;
    std::filesystem::path m_profile;
    HWND m_hwnd = nullptr;
    HBRUSH m_background = nullptr;
    ComPtr<ICoreWebView2Environment> m_environment;
    ComPtr<ICoreWebView2Controller> m_controller;
    ComPtr<ICoreWebView2> m_webview;
    std::unique_ptr<webview2_printer> m_printer;
    bool m_closing = false;
    std::optional<std::string> m_failure;
    // Paths chosen for downloads still running: the file appears on disk only later, and two
    // downloads of the same name must not pick the same path.
    std::set<std::wstring> m_reserved_downloads;
};

}  // namespace velk::win
