// Downloads (the page's exports and reports, made into Blobs by the page) land in the user's
// Downloads folder under the page's suggested name, numbered " (1)" instead of overwriting, and
// without the browser's download panel.
#pragma once

#include "platform/win/event_tokens.hpp"
#include "platform/win/webview2.hpp"

#include <map>
#include <set>
#include <string>

namespace velk::win {

class download_handler {
public:
    download_handler() = default;
    download_handler(const download_handler&) = delete;
    download_handler& operator=(const download_handler&) = delete;
    ~download_handler() { stop_watching(); }

    // Subscribes to `view`'s DownloadStarting when its runtime has it.
    HRESULT attach(ICoreWebView2* view, event_tokens& tokens);
    // Before the web view goes: the downloads still running are no longer watched.
    void stop_watching();

private:
    HRESULT on_download_starting(ICoreWebView2DownloadStartingEventArgs* args);

    // Paths chosen for downloads still running: the file appears on disk only later, and two
    // downloads of the same name must not pick the same path.
    std::set<std::wstring> m_reserved;
    struct watched {
        ComPtr<ICoreWebView2DownloadOperation> operation;
        EventRegistrationToken token;
    };
    std::map<std::wstring, watched> m_running;
};

}  // namespace velk::win
