// The default browser of the Windows window's tests: registered for http and https in the
// test's Wine prefix, it appends each address it is asked to open, one a line, to urls.txt in
// the folder the test gave the program (VELK_STAND_IN_DIR, inherited), else beside itself.
#include "append_line.hpp"

#include <windows.h>
#include <shellapi.h>

#include <string>

int main() {
    int argc = 0;
    wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
    if (!argv || argc < 2) return 2;
    wchar_t folder[MAX_PATH];
    std::wstring file;
    const DWORD n = GetEnvironmentVariableW(L"VELK_STAND_IN_DIR", folder, MAX_PATH);
    if (n > 0 && n < MAX_PATH) {
        file = folder;
    } else {
        GetModuleFileNameW(nullptr, folder, MAX_PATH);
        file = folder;
        file.erase(file.find_last_of(L'\\') + 1);
    }
    if (!file.empty() && file.back() != L'\\') file += L'\\';
    file += L"urls.txt";
    const std::wstring url = argv[1];
    LocalFree(argv);
    return velk::stand_in::append_line(file, url) ? 0 : 1;
}
