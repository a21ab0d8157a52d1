#include "platform/window_app.hpp"

#include "lib/app_description.hpp"
#include "lib/command_handler.hpp"
#include "lib/platform_folders.hpp"
#include "lib/utf8_paths.hpp"
#include "platform/win/app_window.hpp"
#include "platform/win/dialogs.hpp"
#include "platform/win/instance_lock.hpp"
#include "platform/win/webview2_loader.hpp"

#include <objbase.h>

namespace velk {

namespace {

// The window of the program that holds this data folder, brought to the front. Answers false
// when that program has no window (serve mode).
bool bring_running_window_forward() {
    const HWND running = FindWindowW(win::window_class_name().c_str(), nullptr);
    if (!running) return false;
    if (IsIconic(running)) ShowWindow(running, SW_RESTORE);
    // The program just started is the foreground one, so it may hand the foreground on.
    SetForegroundWindow(running);
    return true;
}

class com_apartment {
public:
    com_apartment() : m_ok(SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED))) {}
    ~com_apartment() {
        if (m_ok) CoUninitialize();
    }
    com_apartment(const com_apartment&) = delete;
    com_apartment& operator=(const com_apartment&) = delete;
    bool ok() const { return m_ok; }

private:
    bool m_ok;
};

}  // namespace

std::optional<std::string> run_window_app(int, char**, const window_options& options) {
    if (options.automation) return std::string("--automation no existe en Windows");
    const auto base = known_folders{}.roaming_data_dir();
    if (!base) return std::string("unknown path");
    const auto app_data = *base / path_from_utf8(app::identifier);

    com_apartment com;
    if (!com.ok()) return std::string("no se pudo iniciar COM");
    const auto loader = win::webview2_loader::load();
    if (!loader || !loader->runtime_version()) {
        win::show_message(nullptr, win::k_missing_runtime_message);
        return std::string("falta Microsoft Edge WebView2 Runtime");
    }

    auto lock = win::instance_lock::acquire(app_data);
    if (auto* err = std::get_if<std::string>(&lock)) {
        if (*err == win::k_already_open && bring_running_window_forward()) return std::nullopt;
        win::show_message(nullptr, *err == win::k_already_open
                                       ? std::string(win::k_already_open) + " (en modo servidor). Ciérrelo antes de abrir la ventana."
                                       : *err);
        return *err;
    }

    const known_folders folders;
    command_handler handler(folders, std::string(app::identifier));
    win::app_window window(GetModuleHandleW(nullptr), handler, *loader, app_data / "webview");
    if (auto err = window.open()) return err;

    MSG msg;
    while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
    }
    return window.failure();
}

}  // namespace velk
