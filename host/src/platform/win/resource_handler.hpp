// Serves https://velk.invalid/: every request of the document (its files, the commands, prepared
// exports) reaches WebView2's WebResourceRequested and is answered through the platform-free
// router. No request may ever fall through to the network: each one gets an answer, a 500 made
// in memory when the real one cannot be built.
//
// WebView2's objects belong to the window's thread. Commands answer later, from a command lane,
// so the lanes are given only an id; their answers (plain data) wait in a mailbox, the window's
// thread is woken, and there each answer meets its request again by id.
#pragma once

#include "lib/app_router.hpp"
#include "platform/win/com_handler.hpp"
#include "platform/win/event_tokens.hpp"
#include "platform/win/webview2.hpp"

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <utility>

namespace velk::win {

class resource_handler {
public:
    // `wake` is posted to `window` when answers wait in the mailbox.
    resource_handler(app_router& router, HWND window, UINT wake);
    ~resource_handler();
    resource_handler(const resource_handler&) = delete;
    resource_handler& operator=(const resource_handler&) = delete;

    // Starts serving the document's origin in `view`; the subscription is kept in `tokens`.
    HRESULT attach(ICoreWebView2* view, ICoreWebView2Environment* environment, event_tokens& tokens);
    // On the window's thread, when woken: the answers that came back go to WebView2.
    void deliver();
    // Before the web view goes: every request still waiting is answered (503) and completed.
    void finish_all();

private:
    struct pending {
        ComPtr<ICoreWebView2WebResourceRequestedEventArgs> args;
        ComPtr<ICoreWebView2Deferral> deferral;
    };
    // Answers from the lanes, by request id; shared with the lanes' callbacks, which may outlive
    // this handler (they then find it closed).
    struct mailbox {
        std::mutex mutex;
        std::deque<std::pair<std::uint64_t, http_response>> answers;
        HWND window;
        UINT wake;
        bool open = true;
        void put(std::uint64_t id, http_response r);
    };

    HRESULT on_request(ICoreWebView2WebResourceRequestedEventArgs* args);
    void answer(pending& p, http_response r);

    app_router& m_router;
    ComPtr<ICoreWebView2Environment> m_environment;
    std::shared_ptr<mailbox> m_mailbox;
    std::map<std::uint64_t, pending> m_pending;
    std::uint64_t m_last_id = 0;
};

}  // namespace velk::win
