#include "platform/window_app.hpp"

#include "lib/app_description.hpp"
#include "lib/app_router.hpp"
#include "lib/host_commands.hpp"
#include "platform/win/app_window.hpp"
#include "platform/win/dialogs.hpp"
#include "platform/win/webview2_loader.hpp"

#include <objbase.h>

#include <atomic>
#include <memory>

namespace velk {

namespace {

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

std::optional<std::string> run_window_app(int, char**, const window_options& options, const data_layout& layout,
                                          instance_lock& lock) {
    if (options.automation) return std::string("--automation no existe en Windows");
    com_apartment com;
    if (!com.ok()) return std::string("no se pudo iniciar COM");
    const auto loader = win::webview2_loader::load();
    if (!loader || !loader->runtime_version()) {
        win::show_message(nullptr, win::k_missing_runtime_message);
        return std::string("falta Microsoft Edge WebView2 Runtime");
    }

    host_commands commands(layout, {.window = true});
    auto router = app_router::make(commands, document_assets(), {.serve = false});
    if (!router) return std::string("no se pudo generar el secreto de sesion");
    data_layout::make_private_folder(layout.webview_data());
    win::app_window window(GetModuleHandleW(nullptr), *router, commands, *loader, layout.webview_data());

    // A later start of the program on the same data folder brings this window forward. The
    // answer comes on the lock's own thread, possibly after the window is gone.
    auto target = std::make_shared<std::atomic<win::app_window*>>(&window);
    lock.listen([target](std::string_view) {
        if (auto* w = target->load()) w->present_from_any_thread();
        return std::string(k_answer_window);
    });
    auto failure = window.open();
    if (!failure) {
        MSG msg;
        while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
            TranslateMessage(&msg);
            DispatchMessageW(&msg);
        }
        failure = window.failure();
    }
    target->store(nullptr);
    // Writes already queued still reach the store before the process ends.
    commands.drain();
    return failure;
}

bool show_already_open_message(int, char**, const std::string& text) {
    win::show_message(nullptr, text);
    return true;
}

}  // namespace velk
