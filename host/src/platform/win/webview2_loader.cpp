/*
 * Finds the folder of the running executable, loads the WebView2 loader DLL from there and looks
 * up two of its functions. load answers an object only when both pointers were found, so
 * runtime_version can call its own without a check.
 */
#include "platform/win/webview2_loader.hpp"

#include "lib/win/win_text.hpp"
#include "platform/win/com_handler.hpp"

#include <filesystem>
#include <vector>

namespace velk::win {

namespace {

std::filesystem::path program_folder() {
    std::vector<wchar_t> buffer(MAX_PATH);
    for (;;) {
        const DWORD n = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
        if (n == 0) return {};
        // A path that does not fit is cut and n equals the buffer's size, so only a smaller n is a
        // whole path; otherwise the buffer grows from 260 to 520, then 1040.
        if (n < buffer.size()) return std::filesystem::path(std::wstring(buffer.data(), n)).parent_path();
        buffer.resize(buffer.size() * 2);
    }
}

}  // namespace

std::optional<webview2_loader> webview2_loader::load() {
    // Only the copy beside the program: never one found along the search path.
    const auto dll = program_folder() / L"WebView2Loader.dll";
    const HMODULE module = LoadLibraryExW(dll.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
    if (!module) return std::nullopt;
    webview2_loader loader;
    loader.create_environment = reinterpret_cast<create_environment_fn>(
        reinterpret_cast<void*>(GetProcAddress(module, "CreateCoreWebView2EnvironmentWithOptions")));
    loader.m_runtime_version = reinterpret_cast<runtime_version_fn>(
        reinterpret_cast<void*>(GetProcAddress(module, "GetAvailableCoreWebView2BrowserVersionString")));
    if (!loader.create_environment || !loader.m_runtime_version) return std::nullopt;
    // The module stays loaded, which keeps both pointers valid in copies of this object.
    return loader;
}

std::optional<std::string> webview2_loader::runtime_version() const {
    co_text version;
    // A success with an empty string also counts as no runtime.
    if (FAILED(m_runtime_version(nullptr, version.put())) || !version.get()[0]) return std::nullopt;
    return narrow(version.get());
}

}  // namespace velk::win
