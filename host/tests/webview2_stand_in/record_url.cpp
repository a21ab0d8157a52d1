// The default browser of the Windows window's tests: registered for http and https in the
// test's Wine prefix, it appends each address it is asked to open, one a line, to urls.txt in
// the folder the test gave the program (VELK_STAND_IN_DIR, inherited), else beside itself.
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
    const int size = WideCharToMultiByte(CP_UTF8, 0, url.c_str(), static_cast<int>(url.size()), nullptr, 0, nullptr, nullptr);
    std::string line(static_cast<std::size_t>(size), '\0');
    WideCharToMultiByte(CP_UTF8, 0, url.c_str(), static_cast<int>(url.size()), line.data(), size, nullptr, nullptr);
    line += '\n';
    const HANDLE out = CreateFileW(file.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_ALWAYS,
                                   FILE_ATTRIBUTE_NORMAL, nullptr);
    if (out == INVALID_HANDLE_VALUE) return 1;
    DWORD written = 0;
    WriteFile(out, line.data(), static_cast<DWORD>(line.size()), &written, nullptr);
    CloseHandle(out);
    LocalFree(argv);
    return 0;
}
