// confirm() and alert() of the page as the program's own Spanish dialogs. WebView2 asks for them
// inside its event; the dialog is shown from the window's own message loop instead (a modal
// dialog inside the event would run a loop within WebView2's frames), and the page waits on the
// event's deferral until the answer. Requests still waiting when the web view goes are completed
// unanswered, so none is left open.
#pragma once

#include "platform/win/event_tokens.hpp"
#include "platform/win/webview2.hpp"

#include <deque>
#include <memory>

namespace velk::win {

// Held by a shared pointer: a dialog on screen keeps its handler alive even if the web view is
// lost meanwhile.
class script_dialogs : public std::enable_shared_from_this<script_dialogs> {
public:
    // `show` is posted to `window` when a dialog waits to be shown.
    script_dialogs(HWND window, UINT show) : m_window(window), m_show(show) {}
    script_dialogs(const script_dialogs&) = delete;
    script_dialogs& operator=(const script_dialogs&) = delete;
    ~script_dialogs() { finish_all(); }

    HRESULT attach(ICoreWebView2* view, event_tokens& tokens);
    // On the window's thread, when posted: shows the waiting dialogs one by one.
    void show_waiting();
    void finish_all();

private:
    struct request {
        ComPtr<ICoreWebView2ScriptDialogOpeningEventArgs> args;
        ComPtr<ICoreWebView2Deferral> deferral;
    };
    HRESULT on_opening(ICoreWebView2ScriptDialogOpeningEventArgs* args);

    HWND m_window;
    UINT m_show;
    std::deque<request> m_waiting;
    bool m_showing = false;
};

}  // namespace velk::win
