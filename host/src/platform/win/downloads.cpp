/*
 * Decides where each download is saved and keeps that path reserved until the download ends. The
 * starting event leads to on_download_starting, which picks a free path, hands it to WebView2 and
 * subscribes to the operation's state; the state handler then releases the path. Both handlers
 * capture this, so both subscriptions must be gone before the object is: stop_watching removes the
 * state handlers, the caller's tokens the starting one.
 */
#include "platform/win/downloads.hpp"

#include "lib/download_names.hpp"
#include "lib/utf8_paths.hpp"
#include "lib/win/known_folders.hpp"

#include <filesystem>

namespace velk::win {

HRESULT download_handler::attach(ICoreWebView2* view, event_tokens& tokens) {
    ComPtr<ICoreWebView2_4> with_downloads;
    if (FAILED(view->QueryInterface(IID_PPV_ARGS(&with_downloads)))) return S_OK;  // an old runtime: its own panel
    return tokens.add(with_downloads.Get(), &ICoreWebView2_4::add_DownloadStarting,
                      &ICoreWebView2_4::remove_DownloadStarting,
                      make_handler<ICoreWebView2DownloadStartingEventHandler>(
                          [this](ICoreWebView2*, ICoreWebView2DownloadStartingEventArgs* args) {
                              return on_download_starting(args);
                          }));
}

void download_handler::stop_watching() {
    // Removal comes before the clear, which drops this object's references to the operations the
    // tokens belong to.
    for (auto& [path, w] : m_running) w.operation->remove_StateChanged(w.token);
    m_running.clear();
    m_reserved.clear();
}

HRESULT download_handler::on_download_starting(ICoreWebView2DownloadStartingEventArgs* args) {
    co_text suggested;
    args->get_ResultFilePath(suggested.put());
    auto folder = known_folder(FOLDERID_Downloads);
    // With neither folder known this gives C:\Downloads.
    if (!folder) folder = known_folder(FOLDERID_Profile).value_or(std::filesystem::path(L"C:\\")) / L"Downloads";
    std::error_code ec;
    std::filesystem::create_directories(*folder, ec);
    // Only the last component of the suggested path counts: D:\x\a.csv gives a.csv. A failed read
    // leaves an empty name for clean_download_name.
    const auto suggested_name = path_to_utf8(std::filesystem::path(suggested.get()).filename()).value_or("");
    const std::string name = unique_download_name(clean_download_name(suggested_name), [&](const std::string& candidate) {
        const auto path = *folder / path_from_utf8(candidate);
        // An error from exists counts as a free name and does not throw.
        return m_reserved.count(path.wstring()) > 0 || std::filesystem::exists(path, ec);
    });
    const std::wstring path = (*folder / path_from_utf8(name)).wstring();
    m_reserved.insert(path);
    args->put_ResultFilePath(path.c_str());
    args->put_Handled(TRUE);  // saved where decided, without the browser's download panel

    ComPtr<ICoreWebView2DownloadOperation> operation;
    if (FAILED(args->get_DownloadOperation(&operation)) || !operation) {
        // Without an operation no state event would come to free the path.
        m_reserved.erase(path);
        return S_OK;
    }
    EventRegistrationToken token{};
    const HRESULT hr = operation->add_StateChanged(
        make_handler<ICoreWebView2StateChangedEventHandler>([this, path](ICoreWebView2DownloadOperation* op, IUnknown*) {
            COREWEBVIEW2_DOWNLOAD_STATE state{};
            op->get_State(&state);
            // Completed and interrupted downloads both go on to release the path.
            if (state == COREWEBVIEW2_DOWNLOAD_STATE_IN_PROGRESS) return S_OK;
            m_reserved.erase(path);
            if (const auto it = m_running.find(path); it != m_running.end()) {
                // Kept alive until the removal returns: it may hold the last reference.
                auto done = std::move(it->second);
                m_running.erase(it);
                done.operation->remove_StateChanged(done.token);
            }
            return S_OK;
        }).Get(),
        &token);
    // The entry holds the operation and its token, which the removal needs later.
    if (SUCCEEDED(hr)) m_running[path] = {operation, token};
    else m_reserved.erase(path);
    return S_OK;
}

}  // namespace velk::win
