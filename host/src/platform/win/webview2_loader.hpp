// The WebView2 loader (WebView2Loader.dll, installed beside the program) is loaded at run time,
// not linked: serve mode runs without it, and a missing loader or runtime gets a clear message
// instead of the system's "DLL not found" dialog.
#pragma once

#include "platform/win/webview2.hpp"

#include <optional>
#include <string>

namespace velk::win {

class webview2_loader {
public:
    using create_environment_fn = HRESULT(STDMETHODCALLTYPE*)(PCWSTR browser_folder, PCWSTR user_data_folder,
                                                              ICoreWebView2EnvironmentOptions* options,
                                                              ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* done);
    using runtime_version_fn = HRESULT(STDMETHODCALLTYPE*)(PCWSTR browser_folder, LPWSTR* version);

    // The loader from the program's own folder, or nothing when it is missing or unusable.
    static std::optional<webview2_loader> load();

    // The installed runtime's version ("131.0.2903.70"), or nothing when none is installed.
    std::optional<std::string> runtime_version() const;

    create_environment_fn create_environment = nullptr;

private:
    runtime_version_fn m_runtime_version = nullptr;
};

}  // namespace velk::win
