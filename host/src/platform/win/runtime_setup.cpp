// velk-webview2-setup.exe: the installer's helper that brings Microsoft Edge WebView2 Runtime to
// a PC without it (see lib/runtime_download.hpp). The installer carries it in its own temporary
// folder, never installs it, and runs it with the download's address fixed when the installer
// was built:
//
//   velk-webview2-setup.exe [--silencioso] --registro LOG URL
//       downloads URL into a private temporary folder, has Windows check the file's Authenticode
//       signature and its signer, runs it ("/silent /install", for this user) only when Microsoft
//       signed it, and answers the installer's status (0, 4, 5 or 6). Each step goes to LOG;
//       what went wrong is also shown in a message unless --silencioso.
//   velk-webview2-setup.exe --verificar FILE
//       only says, as one JSON line on stdout, what Windows answered for FILE and whether it
//       would be run (status 0) or refused (5). It never runs FILE.
//
// The file stays open without sharing for writing from the signature's check until the
// bootstrapper has ended, so what was checked is what runs.
#include "lib/runtime_download.hpp"
#include "lib/secure_random.hpp"
#include "lib/start_failure.hpp"
#include "lib/text_utils.hpp"
#include "lib/win/win_text.hpp"

#include <nlohmann/json.hpp>

#include <windows.h>

#include <shellapi.h>
#include <softpub.h>
#include <wincrypt.h>
#include <winhttp.h>
#include <wintrust.h>

#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace {

using velk::runtime_setup_status;
using velk::win::narrow;
using velk::win::widen;

constexpr const wchar_t* k_title = L"Instalación de VELK Raruzu";
// Microsoft's bootstrapper is under 2 MB; nothing larger is taken.
constexpr std::uint64_t k_max_download = 64ull * 1024 * 1024;

// Owns one Win32 handle and closes it when the scope ends. Both INVALID_HANDLE_VALUE and null
// count as empty, because CreateFileW reports failure with the first while other calls use the
// second. Copying is deleted and no move exists, so a function can return one only as a freshly
// built temporary, as open_for_checking does.
class handle {
public:
    explicit handle(HANDLE h = INVALID_HANDLE_VALUE) : m_h(h) {}
    ~handle() { reset(); }
    handle(const handle&) = delete;
    handle& operator=(const handle&) = delete;
    // Closes what is held before taking the new handle. Called with no argument it releases early,
    // which install needs before it can delete the file; the destructor then finds nothing left to
    // close.
    void reset(HANDLE h = INVALID_HANDLE_VALUE) {
        if (m_h != INVALID_HANDLE_VALUE && m_h != nullptr) CloseHandle(m_h);
        m_h = h;
    }
    HANDLE get() const { return m_h; }
    bool ok() const { return m_h != INVALID_HANDLE_VALUE && m_h != nullptr; }

private:
    HANDLE m_h;
};

// The same ownership for WinHTTP handles, which need WinHttpCloseHandle instead of CloseHandle and
// use null alone for failure. In download the request, the connection and the session are closed
// in that order, the reverse of their declaration.
class internet {
public:
    explicit internet(HINTERNET h = nullptr) : m_h(h) {}
    ~internet() {
        if (m_h) WinHttpCloseHandle(m_h);
    }
    internet(const internet&) = delete;
    internet& operator=(const internet&) = delete;
    HINTERNET get() const { return m_h; }

private:
    HINTERNET m_h;
};

// For codes set by file and process calls; failures of WinHTTP calls go through
// download_error_text instead.
std::string system_text(DWORD code) { return velk::os_error_text({static_cast<int>(code), std::system_category()}); }

// WinHTTP's own errors have their texts in winhttp.dll.
std::string download_error_text(DWORD code) {
    wchar_t* buffer = nullptr;
    // Looks in winhttp.dll's message table first and then in the system's, so ordinary Windows
    // codes get a text too. FormatMessageW allocates the buffer itself, hence the LocalFree below.
    const DWORD n = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_HMODULE | FORMAT_MESSAGE_FROM_SYSTEM |
                                       FORMAT_MESSAGE_IGNORE_INSERTS,
                                   GetModuleHandleW(L"winhttp.dll"), code, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
    std::wstring text = n && buffer ? std::wstring(buffer, n) : std::wstring();
    if (buffer) LocalFree(buffer);
    // System messages end in a full stop and a line break; both are cut so the code can follow in
    // parentheses on the same line.
    while (!text.empty() && (text.back() == L'\r' || text.back() == L'\n' || text.back() == L' ' || text.back() == L'.')) {
        text.pop_back();
    }
    const std::string code_text = "código " + velk::hex_code(code);
    return text.empty() ? code_text : narrow(text) + " (" + code_text + ")";
}

// Appends timestamped lines to the installer's log. The file is opened and closed again for each
// line, so everything written so far is there even if the process ends abruptly, and others can
// read it between steps. Failing to write is ignored: logging does not change the outcome of the
// setup.
class setup_log {
public:
    explicit setup_log(std::wstring path) : m_path(std::move(path)) {}
    void line(const std::string& text) const {
        // No --registro was given, so nothing is logged.
        if (m_path.empty()) return;
        SYSTEMTIME t{};
        GetLocalTime(&t);
        // The stamp takes 20 characters, as in "2001-02-03 04:05:06 ", plus the terminator.
        char stamp[32];
        std::snprintf(stamp, sizeof stamp, "%04u-%02u-%02u %02u:%02u:%02u ", t.wYear, t.wMonth, t.wDay, t.wHour, t.wMinute,
                      t.wSecond);
        const std::string out = stamp + text + "\r\n";
        // FILE_APPEND_DATA without general write access makes each write land at the end of the
        // file, and OPEN_ALWAYS creates it at the first line.
        handle file(CreateFileW(m_path.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ, nullptr, OPEN_ALWAYS,
                                FILE_ATTRIBUTE_NORMAL, nullptr));
        DWORD written = 0;
        if (file.ok()) WriteFile(file.get(), out.data(), static_cast<DWORD>(out.size()), &written, nullptr);
    }

private:
    std::wstring m_path;
};

// The proxy the user's settings name, where this Windows can find it (8.1 and later); else
// WinHTTP's own setting.
HINTERNET open_session() {
    // The last argument, 0, asks for a synchronous session: download relies on each WinHTTP call
    // returning only once it has finished or failed. The caller owns the handle, which is null if
    // both attempts fail.
    if (HINTERNET s = WinHttpOpen(L"VELK Raruzu", WINHTTP_ACCESS_TYPE_AUTOMATIC_PROXY, WINHTTP_NO_PROXY_NAME,
                                  WINHTTP_NO_PROXY_BYPASS, 0)) {
        return s;
    }
    return WinHttpOpen(L"VELK Raruzu", WINHTTP_ACCESS_TYPE_DEFAULT_PROXY, WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS, 0);
}

// Downloads `url` into `file`: answers "" or the cause.
std::string download(const std::wstring& url, const std::filesystem::path& file) {
    URL_COMPONENTS parts{};
    parts.dwStructSize = sizeof parts;
    // A length of -1 with a null pointer asks WinHttpCrackUrl to point into `url` itself instead
    // of copying. Those parts are not null-terminated, so the strings below are built from pointer
    // and length.
    parts.dwSchemeLength = parts.dwHostNameLength = parts.dwUrlPathLength = parts.dwExtraInfoLength = static_cast<DWORD>(-1);
    if (!WinHttpCrackUrl(url.c_str(), 0, 0, &parts)) return download_error_text(GetLastError());
    const std::wstring host(parts.lpszHostName, parts.dwHostNameLength);
    std::wstring path(parts.lpszUrlPath, parts.dwUrlPathLength);
    // The query is split off from the path and has to be put back for the request: "/a/b" and
    // "?x=1" become "/a/b?x=1".
    path.append(parts.lpszExtraInfo, parts.dwExtraInfoLength);

    internet session(open_session());
    if (!session.get()) return download_error_text(GetLastError());
    // Milliseconds for resolving, connecting, sending and receiving. They limit single operations,
    // not the whole download, so a slow but steady transfer may take longer.
    WinHttpSetTimeouts(session.get(), 30000, 30000, 30000, 60000);
    internet connection(WinHttpConnect(session.get(), host.c_str(), parts.nPort, 0));
    if (!connection.get()) return download_error_text(GetLastError());
    internet request(WinHttpOpenRequest(connection.get(), L"GET", path.c_str(), nullptr, WINHTTP_NO_REFERER,
                                        WINHTTP_DEFAULT_ACCEPT_TYPES,
                                        parts.nScheme == INTERNET_SCHEME_HTTPS ? WINHTTP_FLAG_SECURE : 0));
    if (!request.get()) return download_error_text(GetLastError());
    if (!WinHttpSendRequest(request.get(), WINHTTP_NO_ADDITIONAL_HEADERS, 0, WINHTTP_NO_REQUEST_DATA, 0, 0, 0) ||
        !WinHttpReceiveResponse(request.get(), nullptr)) {
        return download_error_text(GetLastError());
    }
    DWORD status = 0;
    DWORD size = sizeof status;
    if (!WinHttpQueryHeaders(request.get(), WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER, WINHTTP_HEADER_NAME_BY_INDEX,
                             &status, &size, WINHTTP_NO_HEADER_INDEX)) {
        return download_error_text(GetLastError());
    }
    // WinHTTP follows ordinary redirects by itself, so this is the status of the final answer.
    // Anything but 200 is refused before a file is created, so an error page is not saved as the
    // program.
    if (status != 200) return "el servidor respondió " + std::to_string(status);

    // CREATE_NEW fails rather than overwrite an existing file, and share mode 0 keeps everyone
    // else out while it is written. The handle closes when this function returns, which must
    // happen before open_for_checking can open the file.
    handle out(CreateFileW(file.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!out.ok()) return system_text(GetLastError());
    std::vector<char> buffer(64 * 1024);
    std::uint64_t total = 0;
    for (;;) {
        DWORD got = 0;
        if (!WinHttpReadData(request.get(), buffer.data(), static_cast<DWORD>(buffer.size()), &got)) {
            return download_error_text(GetLastError());
        }
        // A successful read of zero bytes is the end of the answer.
        if (got == 0) break;
        total += got;
        // Checked before the chunk is written, so the file on disk does not pass the limit:
        // exactly 67108864 bytes are accepted, one more is refused, and the shift by 20 turns the
        // limit into the 64 of the message. A partial file is left for install to remove.
        if (total > k_max_download) return "el archivo pasa de " + std::to_string(k_max_download >> 20) + " MB";
        DWORD written = 0;
        if (!WriteFile(out.get(), buffer.data(), got, &written, nullptr) || written != got) return system_text(GetLastError());
    }
    if (!FlushFileBuffers(out.get())) return system_text(GetLastError());
    return total == 0 ? "el servidor no mandó nada" : "";
}

// Reads one attribute of the certificate's subject, chosen by `oid`. The length counts the
// terminator, so 1 means the attribute is absent and gives an empty string. "Microsoft
// Corporation" yields 22, and the name is cut back to 21 characters.
std::string cert_name(PCCERT_CONTEXT cert, const char* oid) {
    const DWORD n = CertGetNameStringW(cert, CERT_NAME_ATTR_TYPE, 0, const_cast<char*>(oid), nullptr, 0);
    if (n <= 1) return {};
    std::wstring name(n, L'\0');
    CertGetNameStringW(cert, CERT_NAME_ATTR_TYPE, 0, const_cast<char*>(oid), name.data(), n);
    name.resize(n - 1);
    return narrow(name);
}

struct signature_check {
    // What WinVerifyTrust returned, where 0 means the signature was accepted. The initial 0 is
    // therefore no neutral value: check_signature overwrites it before handing the struct out.
    std::uint32_t code = 0;
    velk::signer_names signer;
};

// Windows' own check of the file's Authenticode signature (the file read through `file`, which
// the caller keeps open), and the names of the certificate that signed it, from the same check.
signature_check check_signature(const std::filesystem::path& path, HANDLE file) {
    WINTRUST_FILE_INFO info{};
    info.cbStruct = sizeof info;
    info.pcwszFilePath = path.c_str();
    info.hFile = file;
    WINTRUST_DATA data{};
    data.cbStruct = sizeof data;
    data.dwUIChoice = WTD_UI_NONE;
    // Revocation is checked for the whole chain except the root, which may need the network; the
    // answer's code covers that check as well.
    data.fdwRevocationChecks = WTD_REVOKE_WHOLECHAIN;
    data.dwUnionChoice = WTD_CHOICE_FILE;
    data.pFile = &info;
    // VERIFY leaves its working state allocated in hWVTStateData so the signer can be read from
    // the very check that gave the code. It must be paired with the CLOSE below.
    data.dwStateAction = WTD_STATEACTION_VERIFY;
    data.dwProvFlags = WTD_REVOCATION_CHECK_CHAIN_EXCLUDE_ROOT;
    GUID action = WINTRUST_ACTION_GENERIC_VERIFY_V2;
    signature_check out;
    out.code = static_cast<std::uint32_t>(WinVerifyTrust(static_cast<HWND>(INVALID_HANDLE_VALUE), &action, &data));
    // Read whatever the code was, so a refused file's signer can still be logged. Index 0 is the
    // first signer, and certificate 0 of its chain is the signing one. Without a signature the
    // names stay empty.
    if (CRYPT_PROVIDER_DATA* provider = WTHelperProvDataFromStateData(data.hWVTStateData)) {
        if (CRYPT_PROVIDER_SGNR* signer = WTHelperGetProvSignerFromChain(provider, 0, FALSE, 0)) {
            if (CRYPT_PROVIDER_CERT* cert = WTHelperGetProvCertFromChain(signer, 0); cert && cert->pCert) {
                out.signer = {cert_name(cert->pCert, szOID_COMMON_NAME), cert_name(cert->pCert, szOID_ORGANIZATION_NAME)};
            }
        }
    }
    // Frees the provider state, and with it the signer and certificate pointers taken above; the
    // names had to be copied out before this. The result of this second call is not part of the
    // answer.
    data.dwStateAction = WTD_STATEACTION_CLOSE;
    WinVerifyTrust(static_cast<HWND>(INVALID_HANDLE_VALUE), &action, &data);
    return out;
}

// Deletion is not shared either, so the file can be neither replaced nor removed while the handle
// is open. Starting the program still works, since that only needs to read it. Whoever deletes the
// file must release this handle first.
handle open_for_checking(const std::filesystem::path& path) {
    // Readers only, from here until the bootstrapper is done: nobody rewrites what was checked.
    return handle(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL,
                              nullptr));
}

// Goes through the same check_signature and decide_bootstrapper as install, so its answer matches
// what a real run would decide for that file.
int verify_only(const std::wstring& file) {
    const std::filesystem::path path(file);
    handle opened = open_for_checking(path);
    nlohmann::json out = {{"archivo", narrow(file)}};
    // Stays in force when the file cannot be opened: what could not be checked counts as refused.
    int status = static_cast<int>(runtime_setup_status::refused);
    if (!opened.ok()) {
        out["error"] = system_text(GetLastError());
    } else {
        const auto checked = check_signature(path, opened.get());
        const auto decision = velk::decide_bootstrapper(checked.code, checked.signer);
        out["codigo"] = velk::hex_code(checked.code);
        out["firmante"] = {{"nombre", checked.signer.common_name}, {"organizacion", checked.signer.organization}};
        out["ejecutar"] = decision.run;
        out["mensaje"] = decision.message;
        status = static_cast<int>(decision.status);
    }
    // The `replace` handler turns invalid UTF-8 into a replacement character, where the default
    // would throw and no JSON line would come out.
    const std::string line = out.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fflush(stdout);
    return status;
}

// Makes a new folder with a random name under the user's temporary folder, or answers nothing when
// none can be made.
std::optional<std::filesystem::path> private_folder() {
    wchar_t temp[MAX_PATH + 1];
    const DWORD n = GetTempPathW(MAX_PATH + 1, temp);
    if (n == 0 || n > MAX_PATH) return std::nullopt;
    for (int attempt = 0; attempt < 8; ++attempt) {
        const auto suffix = velk::random_hex(8);
        if (!suffix) return std::nullopt;
        auto folder = std::filesystem::path(std::wstring(temp, n)) / widen("velk-webview2-" + *suffix);
        // CreateDirectoryW fails on a name that already exists, so the folder returned is one this
        // call created, not one found there. Any failure tries another suffix, up to eight times.
        if (CreateDirectoryW(folder.c_str(), nullptr)) return folder;
    }
    return std::nullopt;
}

// The version an installed runtime registered, for the machine or for this user.
std::optional<std::string> installed_runtime_version() {
    const std::wstring client = widen(velk::k_webview2_client_key);
    const struct {
        // 64-bit Windows keeps the machine-wide entry under WOW6432Node and 32-bit Windows
        // directly under SOFTWARE; an installation for one user is under HKEY_CURRENT_USER. The
        // first place with a usable version wins.
        HKEY root;
        std::wstring key;
    } places[] = {{HKEY_LOCAL_MACHINE, L"SOFTWARE\\WOW6432Node\\" + client},
                  {HKEY_LOCAL_MACHINE, L"SOFTWARE\\" + client},
                  {HKEY_CURRENT_USER, L"Software\\" + client}};
    for (const auto& place : places) {
        wchar_t version[64];
        // In bytes, as the registry counts: 128 here. A missing value, one of another type or one
        // too long for the buffer just moves the search to the next place.
        DWORD size = sizeof version;
        if (RegGetValueW(place.root, place.key.c_str(), L"pv", RRF_RT_REG_SZ, nullptr, version, &size) != ERROR_SUCCESS) {
            continue;
        }
        const std::string text = narrow(version);
        if (!text.empty() && text != "0.0.0.0") return text;
    }
    return std::nullopt;
}

// Runs the steps in order: private folder, download, signature, bootstrapper, registry. Each
// failure after the folder exists releases the file, deletes the folder and then goes through
// `fail`.
int install(const std::wstring& url, const setup_log& log, bool silent) {
    // The log is finished before the message appears, because MessageBoxW blocks until the user
    // closes it.
    const auto fail = [&](runtime_setup_status status, const std::string& message) {
        log.line(message);
        log.line("fin: estado " + std::to_string(static_cast<int>(status)));
        if (!silent) MessageBoxW(nullptr, widen(message).c_str(), k_title, MB_OK | MB_ICONEXCLAMATION | MB_SETFOREGROUND);
        return static_cast<int>(status);
    };
    const auto folder = private_folder();
    if (!folder) return fail(runtime_setup_status::download_failed, velk::download_failed_text("no hay carpeta temporal"));
    const auto file = *folder / widen(velk::k_webview2_bootstrapper_name);
    // Uses the error_code overload so that a leftover that cannot be deleted neither throws nor
    // changes the status. `opened` has to be closed before this, or Windows refuses to delete the
    // file.
    const auto clean = [&] {
        std::error_code ec;
        std::filesystem::remove_all(*folder, ec);
    };

    log.line("descargando " + narrow(url));
    if (auto err = download(url, file); !err.empty()) {
        clean();
        return fail(runtime_setup_status::download_failed, velk::download_failed_text(err));
    }
    handle opened = open_for_checking(file);
    if (!opened.ok()) {
        // The error is fetched before clean(), whose own system calls could overwrite it.
        const auto err = system_text(GetLastError());
        clean();
        return fail(runtime_setup_status::download_failed, velk::download_failed_text(err));
    }
    const auto checked = check_signature(file, opened.get());
    log.line("firma: " + velk::hex_code(checked.code) + ", firmante «" + checked.signer.common_name + "» («" +
             checked.signer.organization + "»)");
    const auto decision = velk::decide_bootstrapper(checked.code, checked.signer);
    if (!decision.run) {
        opened.reset();
        clean();
        return fail(decision.status, decision.message);
    }

    log.line("firmado por Microsoft: se ejecuta " + std::string(velk::k_webview2_bootstrapper_name) + " " +
             std::string(velk::k_webview2_bootstrapper_args));
    // The path is quoted because the temporary folder may contain spaces. CreateProcessW may write
    // into the command line, so it gets a mutable buffer; passing the path separately as well
    // fixes which file runs, without guessing it from the text.
    std::wstring command = L"\"" + file.wstring() + L"\" " + widen(velk::k_webview2_bootstrapper_args);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    if (!CreateProcessW(file.c_str(), command.data(), nullptr, nullptr, FALSE, 0, nullptr, folder->c_str(), &startup,
                        &process)) {
        const DWORD err = GetLastError();
        opened.reset();
        clean();
        return fail(runtime_setup_status::bootstrapper_failed, velk::bootstrapper_failed_text(err));
    }
    handle thread(process.hThread);
    handle child(process.hProcess);
    // Waits without a limit: the file must stay open and in place for as long as the bootstrapper
    // runs.
    WaitForSingleObject(child.get(), INFINITE);
    // Starts as a failure, so an exit code that cannot be read is not taken for success.
    DWORD exit_code = 1;
    GetExitCodeProcess(child.get(), &exit_code);
    opened.reset();
    clean();
    log.line("el instalador de Microsoft terminó con el código " + velk::hex_code(exit_code));
    if (exit_code != 0) return fail(runtime_setup_status::bootstrapper_failed, velk::bootstrapper_failed_text(exit_code));
    // Exit code 0 is not enough: success is reported only when the registry shows a runtime.
    const auto version = installed_runtime_version();
    if (!version) return fail(runtime_setup_status::bootstrapper_failed, velk::runtime_still_missing_text());
    log.line("Microsoft Edge WebView2 Runtime " + *version + " instalado");
    log.line("fin: estado 0");
    return static_cast<int>(runtime_setup_status::installed);
}

}  // namespace

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
    int argc = 0;
    wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
    // A command line that cannot be used is also answered with this status, below. These cases
    // return before install, so they leave no log line and show no message.
    if (!argv) return static_cast<int>(runtime_setup_status::download_failed);
    std::vector<std::wstring> args(argv + 1, argv + argc);
    LocalFree(argv);

    // Recognised only as the first of exactly two arguments, and handled before the options of a
    // real installation.
    if (args.size() == 2 && args[0] == L"--verificar") return verify_only(args[1]);
    bool silent = false;
    std::wstring log_path;
    std::wstring url;
    for (std::size_t i = 0; i < args.size(); ++i) {
        if (args[i] == L"--silencioso") {
            silent = true;
        } else if (args[i] == L"--registro" && i + 1 < args.size()) {
            // Takes the next argument as its value and skips it: with "--registro LOG URL", LOG is
            // consumed here and the loop goes on at URL. The options may come in any order around
            // the address; a second address ends the program.
            log_path = args[++i];
        } else if (url.empty()) {
            url = args[i];
        } else {
            return static_cast<int>(runtime_setup_status::download_failed);
        }
    }
    if (url.empty()) return static_cast<int>(runtime_setup_status::download_failed);
    return install(url, setup_log(log_path), silent);
}
