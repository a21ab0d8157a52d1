// The window `main` on Windows: a top-level window holding a WebView2 controller with the
// document. Every decision (asset lookup, command routing, answers' heads, navigation rules,
// download names, what a failed process leads to, the close flush, where the window opens) is the
// shared core's; this class wires WebView2's events and the window's messages to it.
//
// Every WebView2 object is created, used and released on the window's thread. The web view can
// be lost and made again in the same window (its browser process died); the parts that belong to
// one web view live in `view_parts` and go with it, their event subscriptions removed first.
#pragma once

#include "lib/app_router.hpp"
#include "lib/host_commands.hpp"
#include "lib/start_failure.hpp"
#include "lib/web_process.hpp"
#include "lib/window_close.hpp"
#include "platform/win/com_handler.hpp"
#include "platform/win/downloads.hpp"
#include "platform/win/event_tokens.hpp"
#include "platform/win/printing.hpp"
#include "platform/win/resource_handler.hpp"
#include "platform/win/script_dialogs.hpp"
#include "platform/win/webview2.hpp"
#include "platform/win/webview2_loader.hpp"

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace velk::win {

// The window class names the application identifier, so a second start of the same
// installation finds the running window (and only that one).
std::wstring window_class_name();

class app_window {
public:
    // What a program built around the window may ask of it once the document is up (the
    // one-command check of a real PC uses these; the shop does not).
    struct page_hooks {
        // The document finished loading (true) or failed to (false).
        std::function<void(bool loaded)> on_loaded;
    };

    app_window(HINSTANCE instance, app_router& router, host_commands& commands, const webview2_loader& loader,
               std::filesystem::path webview_profile, page_hooks hooks = {});
    ~app_window();
    app_window(const app_window&) = delete;
    app_window& operator=(const app_window&) = delete;

    // Creates and shows the window and starts the web view. Answers an error text or nothing.
    std::optional<std::string> open();
    // Why the window ended without the user closing it (the web view could not start).
    const std::optional<start_failure>& failure() const { return m_failure; }
    HWND handle() const { return m_hwnd; }
    // Brings the window to the front; may be called from any thread.
    void present_from_any_thread();
    // Whether the window is on its way out (flushing to close, or gone); from any thread.
    bool closing_from_any_thread() const { return m_closing_flag.load(); }

    // Runs `expression` in the page and awaits it (a promise is awaited); `done` gets its value as
    // JSON, or nothing with the error text. On the window's thread.
    using evaluated_fn = std::function<void(std::optional<std::string> json, std::string error)>;
    void evaluate(const std::string& expression, evaluated_fn done);
    // Prints the page to a PDF file with `paper` (inches); `done` gets the error text or "".
    void print_to_pdf(const std::filesystem::path& file, double width_in, double height_in,
                      std::function<void(std::string error)> done);
    // Asks the window to close as the user would (with the page's flush).
    void close();
    // Loads the document again (as a restore does).
    void reload_document();

private:
    struct view_parts {
        event_tokens tokens;
        std::unique_ptr<resource_handler> resources;
        std::shared_ptr<script_dialogs> dialogs;
        download_handler downloads;
        std::unique_ptr<webview2_printer> printer;
        // WebView2 has put the bridge's script in place: documents loaded from now on get it.
        bool bridge_ready = false;
    };

    static LRESULT CALLBACK window_proc(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam);
    LRESULT handle(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam);

    // The web view's life: environment, controller, the document; lost and made again.
    void create_environment();
    void on_environment(HRESULT result, ICoreWebView2Environment* environment);
    void on_controller(HRESULT result, ICoreWebView2Controller* controller);
    void configure(ICoreWebView2* view);
    // Puts the bridge's script in place, then loads the document (never before: a document
    // without its bridge has no way to the store).
    void load_document();
    void on_bridge(std::uint64_t view, HRESULT result);
    // Loads the document in the web view once its bridge is in place; until then nothing (the
    // bridge's completion loads it).
    void navigate_to_document();
    void tear_down_view();
    void rebuild_after_browser_exit();
    void retry_environment();
    void fail(start_stage stage, HRESULT code);

    HRESULT on_process_failed(ICoreWebView2ProcessFailedEventArgs* args);
    void act_on(failure_action action);
    void ask_owner(failure_action question);

    // Closing and the session's end: the page's flush, at most k_close_limit.
    void begin_flush(flush_flow::reason why);
    void flush_settled();
    void wait_for_flush_then_drain();

    void fit_to_window();
    void set_visible(bool visible);

    HINSTANCE m_instance;
    app_router& m_router;
    host_commands& m_commands;
    const webview2_loader& m_loader;
    std::filesystem::path m_profile;
    page_hooks m_hooks;
    HWND m_hwnd = nullptr;
    HBRUSH m_background = nullptr;

    ComPtr<ICoreWebView2Environment> m_environment;
    event_tokens m_environment_tokens;
    ComPtr<ICoreWebView2Controller> m_controller;
    ComPtr<ICoreWebView2> m_webview;
    std::unique_ptr<view_parts> m_parts;
    std::uint64_t m_view_number = 0;  // counts the web views made, so a late completion finds its own

    web_process_policy m_policy;
    bool m_rebuilding = false;
    int m_environment_attempt = 0;
    flush_flow m_flush;
    std::atomic<bool> m_closing_flag{false};
    std::optional<start_failure> m_failure;
};

}  // namespace velk::win
