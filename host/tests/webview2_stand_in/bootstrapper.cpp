// A stand-in for Microsoft's WebView2 bootstrapper, for the installer's tests: served to the
// installer in place of the real download. When it is run it says so, appending its command line
// to the file VELK_STAND_IN_MARCA names, so a test sees whether the installer ran it. It ends
// with the status VELK_STAND_IN_SALIDA gives (0 by default) and, on 0, registers a runtime for
// the user as the real one does.
#include "append_line.hpp"

#include <windows.h>

#include <string>

namespace {

std::wstring variable(const wchar_t* name) {
    wchar_t value[MAX_PATH];
    const DWORD n = GetEnvironmentVariableW(name, value, MAX_PATH);
    return n > 0 && n < MAX_PATH ? std::wstring(value, n) : std::wstring();
}

}  // namespace

int main() {
    const std::wstring mark = variable(L"VELK_STAND_IN_MARCA");
    if (!mark.empty()) velk::stand_in::append_line(mark, GetCommandLineW());
    const std::wstring status = variable(L"VELK_STAND_IN_SALIDA");
    const int code = status.empty() ? 0 : _wtoi(status.c_str());
    if (code == 0) {
        HKEY key = nullptr;
        if (RegCreateKeyExW(HKEY_CURRENT_USER, L"Software\\Microsoft\\EdgeUpdate\\Clients\\{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}",
                            0, nullptr, 0, KEY_SET_VALUE, nullptr, &key, nullptr) == ERROR_SUCCESS) {
            const wchar_t version[] = L"131.0.2903.70";
            RegSetValueExW(key, L"pv", 0, REG_SZ, reinterpret_cast<const BYTE*>(version), sizeof version);
            RegCloseKey(key);
        }
    }
    return code;
}
