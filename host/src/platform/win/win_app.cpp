#include "platform/window_app.hpp"

#include "lib/app_description.hpp"
#include "lib/app_router.hpp"
#include "lib/host_commands.hpp"
#include "lib/start_failure.hpp"
#include "platform/serve_app.hpp"
#include "platform/win/app_window.hpp"
#include "platform/win/com_handler.hpp"
#include "platform/win/dialogs.hpp"
#include "platform/win/navigation.hpp"
#include "platform/win/webview2_loader.hpp"
#include "lib/win/win_text.hpp"

#include <objbase.h>

#include <cstdio>
#include <memory>
#include <mutex>

namespace velk {

namespace {

class com_apartment {
public:
    // Joining an apartment that is already set up also succeeds and also needs its own
    // CoUninitialize; only a failed call must not be paired with one, hence m_ok.
    com_apartment() : m_ok(SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED))) {}
    ~com_apartment() {
        if (m_ok) CoUninitialize();
    }
    // A copy would call CoUninitialize a second time for one CoInitializeEx.
    com_apartment(const com_apartment&) = delete;
    com_apartment& operator=(const com_apartment&) = delete;
    bool ok() const { return m_ok; }

private:
    bool m_ok;
};

// The running window as a later start's knock finds it, from the door's thread.
class window_presence final : public window_door {
public:
    void set(win::app_window* window) {
        std::lock_guard lock(m_mutex);
        m_window = window;
    }
    void present() override {
        std::lock_guard lock(m_mutex);
        // The mutex is held during the call, so set(nullptr) waits for it to finish and the window
        // cannot be destroyed in the middle.
        if (m_window) m_window->present_from_any_thread();
    }
    bool closing() const override {
        std::lock_guard lock(m_mutex);
        // No window counts as closing, both before the first set and after the last.
        return !m_window || m_window->closing_from_any_thread();
    }

private:
    mutable std::mutex m_mutex;
    win::app_window* m_window = nullptr;
};

// The window's whole run: answers why it could not start, or nothing once the user closed it.
std::optional<start_failure> run_window(const win::webview2_loader& loader, const data_layout& layout,
                                        instance_lock& lock) {
    // Declared before the router and the window, which use it, so it is destroyed after them.
    host_commands commands(layout, {.window = true});
    auto router = app_router::make(commands, document_assets(), {.serve = false});
    if (!router) return describe_start_failure(start_stage::environment, static_cast<std::uint32_t>(NTE_FAIL), "sin números aleatorios");
    data_layout::make_private_folder(layout.webview_data());
    win::app_window window(GetModuleHandleW(nullptr), *router, commands, loader, layout.webview_data());

    auto presence = std::make_shared<window_presence>();
    presence->set(&window);
    // The listener shares ownership of the presence, so a request arriving after this function has
    // returned still finds a live object, with a null window in it.
    lock.listen([presence](std::string_view request) { return window_reply(presence.get(), request); });
    std::optional<start_failure> failure;
    if (auto err = window.open()) {
        failure = describe_start_failure(start_stage::environment, static_cast<std::uint32_t>(E_FAIL), *err);
    } else {
        MSG msg;
        // GetMessageW gives 0 for WM_QUIT and -1 for an error; comparing with 0 ends the loop on
        // both.
        while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
            TranslateMessage(&msg);
            DispatchMessageW(&msg);
        }
        failure = window.failure();
    }
    // From here a later start is told the program is closing, and waits for the folder.
    presence->set(nullptr);
    // Writes already queued still reach the store (the commands' lanes drain as they go).
    commands.drain();
    return failure;
}

}  // namespace

std::optional<std::string> run_window_app(int, char**, const window_options& options, const data_layout& layout,
                                          instance_lock& lock) {
    if (options.automation) return std::string("--automation no existe en Windows");
    // Lives to the end of the function, so COM also covers the dialogs and serve mode below.
    com_apartment com;
    std::optional<start_failure> failure;
    if (!com.ok()) {
        failure = describe_start_failure(start_stage::environment, static_cast<std::uint32_t>(CO_E_NOTINITIALIZED),
                                         "no se pudo iniciar COM");
    } else {
        const auto loader = win::webview2_loader::load();
        if (!loader || !loader->runtime_version()) {
            failure = describe_start_failure(start_stage::runtime, 0, "");
        } else {
            failure = run_window(*loader, layout, lock);
        }
    }
    if (!failure) return std::nullopt;

    // The window cannot show the shop; the browser can, with the same store.
    const std::string text = failure->message + "\n\n" + std::string(k_open_in_browser_hint);
    lock.listen(nullptr);
    // The answer is the index of the chosen button, so 0 is k_open_in_browser and the order of the
    // list matters.
    if (win::choose(nullptr, text, {k_open_in_browser, k_close_button}) != 0) return failure->log_line;
    if (auto err = run_serve_mode({.port = 0, .open_in_browser = true}, layout, lock)) {
        win::show_message(nullptr, std::string(app::fatal_prefix) + *err);
        return failure->log_line + "; " + *err;
    }
    // Once serve mode has run and stopped normally, the window's failure is no longer reported.
    return std::nullopt;
}

// WebView2 restarts its own processes and tells the window; none of their failures ends the program.
int keep_window_running(int, char**, const std::function<int(int)>& run_once) { return run_once(0); }

bool show_message_box(int, char**, const std::string& text) {
    win::show_message(nullptr, text);
    return true;
}

bool open_address_in_browser(int, char**, const std::string& address) {
    // Lets another process take the foreground, so it must come before the browser is asked to
    // open.
    AllowSetForegroundWindow(ASFW_ANY);
    win::open_in_browser(win::widen(address));
    return true;
}

}  // namespace velk
